#pragma once

// A raw-socket client for driving a chat gateway line by line in tests: it sends exactly the
// bytes it is given and keeps every line received, in order.

#include <QByteArray>
#include <QList>
#include <QTcpSocket>
#include <QTest>

class ScriptedClient {
public:
    static constexpr int Timeout = 20000;

    explicit ScriptedClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { readAvailable(); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                               Timeout);
    }

    void send(const QByteArray& bytes) { m_socket.write(bytes); }

    // The login as the client sends it: one write, LF CR after each of the two lines.
    void login(const QByteArray& name, const QByteArray& password)
    {
        send("\x03\x04" + name + "\n\r" + password + "\n\r");
    }

    // Waits until `line` has arrived among the lines not yet consumed; consumes up to it.
    bool waitForLine(const QByteArray& line, int timeout = Timeout)
    {
        return QTest::qWaitFor([&] { return consumeThrough([&](const QByteArray& l) { return l == line; }); },
                               timeout);
    }

    bool waitForLineStarting(const QByteArray& prefix, int timeout = Timeout)
    {
        return QTest::qWaitFor(
            [&] { return consumeThrough([&](const QByteArray& l) { return l.startsWith(prefix); }); },
            timeout);
    }

    // A round trip through the gateway: everything it sent this client before answering
    // "/whoami" has arrived by then. Returns the lines that came before the answer and consumes
    // them with it; the gateway handles each connection's lines in order, so nothing that the
    // script caused earlier can still be on its way.
    QList<QByteArray> sync()
    {
        send("/whoami\r\n");
        const qsizetype from = m_cursor;
        if (!waitForLineStarting("1018 INFO \"You are "))
            return {QByteArray("<no answer to /whoami>")};
        return m_lines.mid(from, m_cursor - 1 - from);
    }

    // Lines not consumed yet, consumed now.
    QList<QByteArray> take()
    {
        const QList<QByteArray> rest = m_lines.mid(m_cursor);
        m_cursor = m_lines.size();
        return rest;
    }

    const QList<QByteArray>& allLines() const { return m_lines; }
    QByteArray partial() const { return m_partial; }

    bool waitDisconnected(int timeout = Timeout)
    {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeout);
    }

    QTcpSocket& socket() { return m_socket; }

private:
    void readAvailable()
    {
        m_partial += m_socket.readAll();
        qsizetype end;
        while ((end = m_partial.indexOf("\r\n")) >= 0) {
            m_lines.append(m_partial.left(end));
            m_partial.remove(0, end + 2);
        }
    }

    template <typename Match> bool consumeThrough(Match match)
    {
        for (qsizetype i = m_cursor; i < m_lines.size(); ++i) {
            if (match(m_lines[i])) {
                m_cursor = i + 1;
                return true;
            }
        }
        return false;
    }

    QTcpSocket m_socket;
    QByteArray m_partial;
    QList<QByteArray> m_lines;
    qsizetype m_cursor = 0;
};
