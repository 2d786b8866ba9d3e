/*
 * Accepts WebSocket connections, over TLS when a certificate file is configured, and wraps each
 * accepted socket in an ApiPeer tied to the shared ChatServer. m_peers lists the live peers:
 * acceptPending() adds to it, remove() takes a peer out, and its size enforces the connection
 * limit. After shutdown() new sockets are refused, and idle() is emitted once the list is empty.
 */
#include "ApiGateway.h"

#include "ApiPeer.h"
#include "ChatServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>

#include <algorithm>

namespace gateway {

namespace {

// Reads a PEM file; empty when it cannot be read.
QByteArray readPem(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    return file.readAll();
}

} // namespace

ApiGateway::ApiGateway(ChatServer& server, ApiConfig config, QObject* parent)
    : QObject(parent),
      m_server(server),
      m_config(std::move(config)),
      m_ws(QStringLiteral("korvane-gateway"),
           m_config.certificateFile.isEmpty() ? QWebSocketServer::NonSecureMode : QWebSocketServer::SecureMode)
{
    // The socket mode is fixed above from certificateFile, but the PEM files are not read until
    // listen().
    connect(&m_ws, &QWebSocketServer::newConnection, this, &ApiGateway::acceptPending);
}

ApiGateway::~ApiGateway()
{
    // Peers still listed are deleted at once, without going through remove(), so neither
    // m_server.disconnect() nor idle() is called here.
    for (ApiPeer* peer : m_peers) {
        peer->detach();
        delete peer;
    }
    m_peers.clear();
}

bool ApiGateway::listen(const QHostAddress& address, quint16 port)
{
    if (secure()) {
        const QByteArray certificate = readPem(m_config.certificateFile, m_error);
        if (certificate.isEmpty())
            return false;
        const QByteArray key = readPem(m_config.keyFile, m_error);
        if (key.isEmpty())
            return false;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate, QSsl::Pem);
        if (chain.isEmpty()) {
            m_error = QStringLiteral("%1 holds no PEM certificate").arg(m_config.certificateFile);
            return false;
        }
        // A PEM key is parsed for one algorithm at a time, and a mismatch gives a null key. An RSA
        // file therefore fails here and loads on the second try. No passphrase is passed.
        QSslKey privateKey(key, QSsl::Ec, QSsl::Pem);
        if (privateKey.isNull())
            privateKey = QSslKey(key, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull()) {
            m_error = QStringLiteral("%1 holds no PEM private key (EC or RSA, unencrypted)").arg(m_config.keyFile);
            return false;
        }
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(privateKey);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_ws.setSslConfiguration(ssl);
    }
    if (!m_ws.listen(address, port)) {
        m_error = m_ws.errorString();
        return false;
    }
    return true;
}

QString ApiGateway::url() const
{
    const QHostAddress address = m_ws.serverAddress();
    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port 8080
    // gives [::1]:8080.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                               : address.toString();
    return (secure() ? QStringLiteral("wss://") : QStringLiteral("ws://")) + host + u':' + QString::number(port())
           + QStringLiteral("/v1/rpc/chat");
}

std::string ApiGateway::nameForKey(std::string_view key) const
{
    const auto found = m_config.keys.find(std::string(key));
    // An empty name means the key is unknown.
    return found == m_config.keys.end() ? std::string() : found->second;
}

void ApiGateway::acceptPending()
{
    // Drains the queue, as several sockets may be waiting. With maxConnections at 2 and two peers
    // listed, a third socket is aborted and never becomes a peer.
    while (QWebSocket* socket = m_ws.nextPendingConnection()) {
        if (m_shuttingDown || m_peers.size() >= m_config.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* peer = new ApiPeer(socket, *this, m_server);
        peer->setParent(this);
        m_peers.push_back(peer);
    }
}

void ApiGateway::remove(ApiPeer* peer)
{
    const auto found = std::find(m_peers.begin(), m_peers.end(), peer);
    if (found == m_peers.end())
        return;
    // Erased before the calls below, so a repeated or nested remove() for this peer returns early.
    m_peers.erase(found);
    m_server.disconnect(peer);
    peer->detach();
    // Deletion waits for the event loop, so a peer may still be on the call stack here.
    peer->deleteLater();
    if (m_shuttingDown && m_peers.empty())
        emit idle();
}

void ApiGateway::shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_ws.close();
    for (ApiPeer* peer : m_peers)
        peer->close();
    // With no peers, no remove() will follow to emit idle(), so it is queued and arrives after
    // shutdown() has returned.
    if (m_peers.empty())
        QMetaObject::invokeMethod(this, &ApiGateway::idle, Qt::QueuedConnection);
}

void ApiGateway::dropAll()
{
    // Iterates over a copy, so a remove() during drop() cannot invalidate the loop.
    for (ApiPeer* peer : std::vector<ApiPeer*>(m_peers))
        peer->drop();
}

} // namespace gateway
