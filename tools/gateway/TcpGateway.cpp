/*
 * Accepts chat clients on a TCP socket, wraps each in a TcpPeer and registers it with the one chat
 * server that the demo cast and the chat API also use. Incoming bytes go from peer to server
 * directly, and a peer that ends comes back through remove(). Shutdown waits until peers and API
 * connections are gone, with a grace timer to drop stragglers, before finished() is emitted.
 */
#include "TcpGateway.h"

#include "DemoCast.h"
#include "TcpPeer.h"

#include <QTcpSocket>

#include <algorithm>

namespace gateway {

TcpGateway::TcpGateway(GatewayConfig config, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_server(ServerConfig{.motd = m_config.motd, .quota = m_config.quota, .clock = m_config.clock,
                            .admins = m_config.admins, .refuseSecondLogin = m_config.refuseSecondLogin})
{
    connect(&m_tcp, &QTcpServer::newConnection, this, &TcpGateway::acceptPending);
    m_grace.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        // Walks a copy, because remove() erases from m_peers while this loop runs.
        for (TcpPeer* peer : std::vector<TcpPeer*>(m_peers))
            remove(peer);
        if (m_api)
            m_api->dropAll();
        checkFinished();
    });
    if (m_config.demo)
        m_demo = std::make_unique<DemoCast>(m_server, m_config.demoPace);
}

TcpGateway::~TcpGateway()
{
    m_demo.reset();
    m_api.reset();
    // detach() cuts the socket's signals before aborting it, so no peer calls back into remove()
    // during this walk.
    for (TcpPeer* peer : m_peers) {
        peer->detach();
        delete peer;
    }
    m_peers.clear();
}

bool TcpGateway::listen(const QHostAddress& address, quint16 port)
{
    if (!m_tcp.listen(address, port))
        return false;
    if (m_demo)
        m_demo->start();
    return true;
}

bool TcpGateway::listenApi(const QHostAddress& address, quint16 port)
{
    auto api = std::make_unique<ApiGateway>(m_server, m_config.api);
    if (!api->listen(address, port)) {
        // The text is copied out because the failed object dies on return.
        m_apiError = api->errorString();
        return false;
    }
    m_apiError.clear();
    m_api = std::move(api);
    connect(m_api.get(), &ApiGateway::idle, this, &TcpGateway::checkFinished);
    return true;
}

void TcpGateway::acceptPending()
{
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        if (m_shuttingDown || m_peers.size() >= m_config.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* peer = new TcpPeer(socket, *this, m_config.keepAliveSeconds, m_config.outputLimit,
                                 m_config.stallAfterSeconds);
        peer->setParent(this);   // a peer still waiting for its deferred delete dies with us
        m_peers.push_back(peer);
        m_server.connect(peer);
    }
}

void TcpGateway::remove(TcpPeer* peer)
{
    const auto found = std::find(m_peers.begin(), m_peers.end(), peer);
    if (found == m_peers.end())
        return;
    // Erasing first makes a repeated call return above. Deletion is deferred, since the peer's own
    // finish() may still be on the stack.
    m_peers.erase(found);
    m_server.disconnect(peer);
    peer->detach();
    peer->deleteLater();
    checkFinished();
}

void TcpGateway::shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_tcp.close();
    m_demo.reset();
    m_server.broadcast("The gateway is shutting down.");
    // close() only queues its work, so m_peers does not change during this loop.
    for (TcpPeer* peer : m_peers)
        peer->close();
    if (m_api)
        m_api->shutdown();
    m_grace.start(2000);
    checkFinished();
}

void TcpGateway::checkFinished()
{
    if (m_shuttingDown && m_peers.empty() && (!m_api || m_api->connectionCount() == 0) && !m_finishSent) {
        m_finishSent = true;
        m_grace.stop();
        QMetaObject::invokeMethod(this, &TcpGateway::finished, Qt::QueuedConnection);
    }
}

void TcpGateway::stallConnections()
{
    for (TcpPeer* peer : m_peers)
        peer->stall();
}

} // namespace gateway
