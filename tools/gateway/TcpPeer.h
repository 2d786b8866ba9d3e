#pragma once

#include "Peer.h"

#include <QObject>
#include <QTimer>

#include <cstddef>

class QTcpSocket;

namespace gateway {

class TcpGateway;

// One client's socket: bytes in go to the chat server, lines out are queued on the socket,
// and the keep-alive line goes out every few seconds from the moment of connecting.
class TcpPeer : public QObject, public Peer {
    Q_OBJECT
public:
    TcpPeer(QTcpSocket* socket, TcpGateway& gateway, int keepAliveSeconds, std::size_t outputLimit,
            int stallAfterSeconds = 0);
    ~TcpPeer() override;

    void send(std::string_view bytes) override;
    void close() override;

    // Immediately forget the socket: used when the whole gateway goes away.
    void detach();
    // Stops answering without closing: nothing more is read or sent, no keep-alive either, and
    // the connection stays open (a gateway that hangs, or a link that died without a word).
    void stall();

private:
    void readAvailable();
    void drop();
    void finish();

    QTcpSocket* m_socket;
    TcpGateway& m_gateway;
    QTimer m_keepAlive;
    std::size_t m_outputLimit;
    bool m_closed = false;    // no more bytes either way
    bool m_removed = false;   // gone from the chat server
    bool m_stalled = false;   // stall(): deaf and mute, still connected
};

} // namespace gateway
