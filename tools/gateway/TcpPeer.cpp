#include "TcpPeer.h"

#include "TcpGateway.h"
#include "Wire.h"

#include <QTcpSocket>

namespace gateway {

TcpPeer::TcpPeer(QTcpSocket* socket, TcpGateway& gateway, int keepAliveSeconds,
                 std::size_t outputLimit, int stallAfterSeconds)
    : m_socket(socket), m_gateway(gateway), m_outputLimit(outputLimit)
{
    if (stallAfterSeconds > 0)
        QTimer::singleShot(stallAfterSeconds * 1000, this, &TcpPeer::stall);
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpPeer::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpPeer::finish);
    if (keepAliveSeconds > 0) {
        m_keepAlive.setInterval(keepAliveSeconds * 1000);
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { send(wire::keepAlive()); });
        m_keepAlive.start();
    }
}

TcpPeer::~TcpPeer() = default;

void TcpPeer::send(std::string_view bytes)
{
    if (m_closed || m_stalled || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (static_cast<std::size_t>(m_socket->bytesToWrite()) + bytes.size() > m_outputLimit) {
        // A reader this far behind is not reading: drop it rather than hold its lines forever.
        // The chat server may be walking a channel's members right now, so leave it later.
        m_closed = true;
        QMetaObject::invokeMethod(this, &TcpPeer::drop, Qt::QueuedConnection);
        return;
    }
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void TcpPeer::close()
{
    // Deferred: the chat server is in the middle of handling this client's line.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_socket->disconnectFromHost();
            // A client that never reads would hold the closing connection open for ever.
            QTimer::singleShot(10000, this, [this] { drop(); });
        },
        Qt::QueuedConnection);
}

void TcpPeer::readAvailable()
{
    char buffer[16384];
    while (!m_closed && !m_stalled) {
        const qint64 got = m_socket->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        m_gateway.m_server.receive(this, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

void TcpPeer::drop()
{
    finish();
    m_socket->abort();
}

void TcpPeer::finish()
{
    if (m_removed)
        return;
    m_removed = true;
    m_closed = true;
    m_keepAlive.stop();
    m_gateway.remove(this);
}

void TcpPeer::stall()
{
    m_stalled = true;
    m_keepAlive.stop();
}

void TcpPeer::detach()
{
    m_removed = true;
    m_closed = true;
    m_keepAlive.stop();
    m_socket->disconnect(this);
    m_socket->abort();
}

} // namespace gateway
