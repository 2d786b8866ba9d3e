#pragma once

#include "ApiGateway.h"
#include "ChatServer.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <cstddef>
#include <memory>
#include <vector>

class QTcpSocket;

namespace gateway {

class DemoCast;
class TcpPeer;

struct GatewayConfig {
    int keepAliveSeconds = 30;                 // 0: no keep-alive lines
    int stallAfterSeconds = 0;                 // each connection stops answering (without
                                               // closing) this long after it came; 0: never
    std::vector<std::string> motd = defaultMotd();
    std::size_t outputLimit = 1024 * 1024;     // bytes waiting for a slow reader before it is dropped
    std::size_t maxConnections = 1000;
    bool demo = false;
    double demoPace = 1.0;                     // scales the demo's pauses
    bool quota = true;                         // the flood quota on every real user's chat lines
    Clock clock = steadyClockMs;               // what the flood quota reads (LineQuota.h): a test
                                               // may give a fake clock, shared with a client
    std::vector<std::string> admins;           // account names of the administrators
    bool refuseSecondLogin = false;            // "Login failed." to an account still connected
    ApiConfig api;                             // the chat API side, when listenApi is called
};

// The chat server on a listening TCP socket: one TcpPeer per client connection.
class TcpGateway : public QObject {
    Q_OBJECT
public:
    explicit TcpGateway(GatewayConfig config, QObject* parent = nullptr);
    ~TcpGateway() override;

    bool listen(const QHostAddress& address, quint16 port);
    // Serves the chat API too, in the same channels (config.api). False with errorString().
    bool listenApi(const QHostAddress& address, quint16 port);
    // The API side; nullptr until listenApi has succeeded.
    ApiGateway* api() const { return m_api.get(); }
    QHostAddress address() const { return m_tcp.serverAddress(); }
    quint16 port() const { return m_tcp.serverPort(); }
    QString errorString() const { return m_apiError.isEmpty() ? m_tcp.errorString() : m_apiError; }

    ChatServer& server() { return m_server; }
    std::size_t connectionCount() const { return m_peers.size(); }

    // Every open connection stops answering without closing (see TcpPeer::stall).
    void stallConnections();

    // Stops listening, tells every user, closes every connection; emits finished() once all are
    // gone (or after a short grace period for clients that do not close their end).
    void shutdown();

signals:
    void finished();

private:
    friend class TcpPeer;
    void acceptPending();
    void remove(TcpPeer* peer);
    void checkFinished();

    GatewayConfig m_config;
    QTcpServer m_tcp;
    ChatServer m_server;
    std::vector<TcpPeer*> m_peers;
    std::unique_ptr<DemoCast> m_demo;
    std::unique_ptr<ApiGateway> m_api;
    QString m_apiError;
    QTimer m_grace;
    bool m_shuttingDown = false;
    bool m_finishSent = false;
};

} // namespace gateway
