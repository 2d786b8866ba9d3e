#pragma once

#include "ApiWire.h"
#include "LineQuota.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QWebSocketServer>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

class ApiPeer;
class ChatServer;

struct ApiConfig {
    std::map<std::string, std::string> keys;   // API key -> the name its bot logs in as
    int rateCount = 0;                         // at most this many chat requests ...
    int rateSeconds = 0;                       // ... in this many seconds; 0: no limit
    apiwire::Form form = apiwire::Form::Wire;
    QString certificateFile;                   // both set: TLS (wss://)
    QString keyFile;
    std::size_t outputLimit = 1024 * 1024;     // bytes waiting for a slow reader before it is dropped
    std::size_t maxConnections = 1000;
    Clock clock = steadyClockMs;               // what the rate limit reads
};

// The chat API on a WebSocket: one ApiPeer per connection, in the same chat server (and so the
// same channels) as the line side.
class ApiGateway : public QObject {
    Q_OBJECT
public:
    ApiGateway(ChatServer& server, ApiConfig config, QObject* parent = nullptr);
    ~ApiGateway() override;

    // Loads the certificate and key when TLS is asked for, then listens. False with
    // errorString() when either fails.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_ws.serverPort(); }
    bool secure() const { return !m_config.certificateFile.isEmpty(); }
    QString errorString() const { return m_error; }
    // "ws://127.0.0.1:6113/v1/rpc/chat": where a client connects.
    QString url() const;

    const ApiConfig& config() const { return m_config; }
    std::size_t connectionCount() const { return m_peers.size(); }
    // The name an API key logs in as; empty for a key not given.
    std::string nameForKey(std::string_view key) const;

    // Stops listening and closes every connection; idle() once none is left.
    void shutdown();
    // Drops every connection at once.
    void dropAll();

signals:
    void idle();

private:
    friend class ApiPeer;
    void acceptPending();
    void remove(ApiPeer* peer);

    ChatServer& m_server;
    ApiConfig m_config;
    QWebSocketServer m_ws;
    std::vector<ApiPeer*> m_peers;
    QString m_error;
    bool m_shuttingDown = false;
};

} // namespace gateway
