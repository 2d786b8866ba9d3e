#pragma once

// A slow link on loopback: one TCP connection passed through to a target port, every byte held
// in each direction for a base delay plus a random jitter, on a clock the test moves. Bytes that
// arrive at the same moment of the clock travel together with one delay; the stream keeps its
// order, so a chunk never leaves before the one ahead of it (a less delayed chunk bunches up
// behind a more delayed one). The jitter comes from a seeded generator: a run repeats itself.
// Nothing leaves on its own: the test calls release() after moving the clock.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>

class DelayProxy {
public:
    using Clock = std::function<std::int64_t()>;
    enum Leg { Up, Down };   // Up: from the client to the target; Down: back

    DelayProxy(quint16 target, Clock clock, std::uint32_t seed)
        : m_target(target), m_clock(std::move(clock)), m_legs{LegState(seed, 0), LegState(seed, 1)}
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_context, [this] { accept(); });
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // Bytes arriving from now on are held baseMs plus 0 to jitterMs more (uniform).
    void setDelay(std::int64_t baseMs, std::int64_t jitterMs)
    {
        m_baseMs = baseMs;
        m_jitterMs = jitterMs;
    }

    // Passes on every chunk whose time has come on the clock, and the close behind them.
    void release()
    {
        const std::int64_t now = m_clock();
        for (Leg leg : {Up, Down}) {
            LegState& l = m_legs[leg];
            QTcpSocket* to = socketTo(leg);
            // Bytes for a side that has closed and gone are lost, as on any link.
            if (to && m_legs[leg == Up ? Down : Up].closed && to->state() == QAbstractSocket::UnconnectedState)
                l.held.clear();
            while (to && to->state() == QAbstractSocket::ConnectedState && !l.held.empty()
                   && l.held.front().releaseAt <= now) {
                Chunk chunk = std::move(l.held.front());
                l.held.pop_front();
                if (chunk.end) {
                    to->disconnectFromHost();
                    break;
                }
                if (leg == Down && m_firstAnswerAt < 0)
                    m_firstAnswerAt = now;
                to->write(chunk.bytes);
                l.passed += chunk.bytes;
            }
        }
    }

    // Everything that has come in on a leg, and what of it has been passed on.
    const QByteArray& arrived(Leg leg) const { return m_legs[leg].arrived; }
    const QByteArray& passed(Leg leg) const { return m_legs[leg].passed; }
    // The side a leg comes from has closed its end.
    bool closedFrom(Leg leg) const { return m_legs[leg].closed; }
    // Bytes or a close still held on either leg.
    bool holding() const { return !m_legs[Up].held.empty() || !m_legs[Down].held.empty(); }
    // When the target's first bytes were passed to the client; -1 before.
    std::int64_t firstAnswerAt() const { return m_firstAnswerAt; }
    // The longest a chunk has been held on a leg, bunching included.
    std::int64_t longestHold(Leg leg) const { return m_legs[leg].longestHold; }

private:
    struct Chunk {
        std::int64_t releaseAt;
        QByteArray bytes;
        bool end = false;   // the sending side closed here
    };
    struct LegState {
        LegState(std::uint32_t seed, std::uint32_t leg) : random(seed * 2 + leg) {}
        std::mt19937 random;
        std::deque<Chunk> held;
        std::int64_t lastArrival = std::numeric_limits<std::int64_t>::min();
        std::int64_t lastDelay = 0;
        std::int64_t lastRelease = std::numeric_limits<std::int64_t>::min();
        std::int64_t longestHold = 0;
        QByteArray arrived, passed;
        bool closed = false;
    };

    QTcpSocket* socketFrom(Leg leg) const { return leg == Up ? m_client : m_upstream.get(); }
    QTcpSocket* socketTo(Leg leg) const { return leg == Up ? m_upstream.get() : m_client; }

    void accept()
    {
        QTcpSocket* socket = m_server.nextPendingConnection();
        if (m_client) {   // one connection only
            socket->abort();
            return;
        }
        m_client = socket;
        m_upstream = std::make_unique<QTcpSocket>();
        for (Leg leg : {Up, Down}) {
            QTcpSocket* from = socketFrom(leg);
            QObject::connect(from, &QTcpSocket::readyRead, &m_context, [this, leg] { take(leg, false); });
            QObject::connect(from, &QTcpSocket::disconnected, &m_context, [this, leg] { take(leg, true); });
        }
        QObject::connect(m_upstream.get(), &QTcpSocket::connected, &m_context, [this] { release(); });
        m_upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), m_target);
    }

    void take(Leg leg, bool end)
    {
        LegState& l = m_legs[leg];
        const QByteArray bytes = socketFrom(leg)->readAll();
        if (bytes.isEmpty() && (!end || l.closed))
            return;
        const std::int64_t now = m_clock();
        if (now != l.lastArrival) {
            const std::int64_t jitter =
                m_jitterMs > 0 ? static_cast<std::int64_t>(l.random() % static_cast<std::uint32_t>(m_jitterMs + 1)) : 0;
            l.lastDelay = m_baseMs + jitter;
            l.lastArrival = now;
        }
        l.lastRelease = std::max(l.lastRelease, now + l.lastDelay);
        l.longestHold = std::max(l.longestHold, l.lastRelease - now);
        if (!bytes.isEmpty()) {
            l.arrived += bytes;
            l.held.push_back({l.lastRelease, bytes});
        }
        if (end) {
            l.closed = true;
            l.held.push_back({l.lastRelease, {}, true});
        }
        release();
    }

    quint16 m_target;
    Clock m_clock;
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;             // owned by m_server
    std::unique_ptr<QTcpSocket> m_upstream;     // to the target
    LegState m_legs[2];
    std::int64_t m_baseMs = 0;
    std::int64_t m_jitterMs = 0;
    std::int64_t m_firstAnswerAt = -1;
    QObject m_context;   // gone first: no signal of a closing socket reaches the rest
};
