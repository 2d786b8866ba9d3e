#pragma once

// Runs the built korvane-gateway as a separate process on 127.0.0.1 and a free port, for tests
// that need a real gateway. Link the CMake target korvane_gateway_fixture to get this header and
// KORVANE_GATEWAY_PATH.
//
//   GatewayProcess gateway({"--keepalive", "1"});
//   QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
//   socket.connectToHost("127.0.0.1", gateway.port());
//
// The destructor kills the process if it still runs.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>

#ifndef KORVANE_GATEWAY_PATH
#error "KORVANE_GATEWAY_PATH must name the korvane-gateway binary (link korvane_gateway_fixture)"
#endif

class GatewayProcess {
public:
    // Starts `korvane-gateway --listen 127.0.0.1:0 <extraArguments>` and waits for its start line.
    explicit GatewayProcess(const QStringList& extraArguments = {}, int startTimeoutMs = 30000)
    {
        m_process.setProgram(QStringLiteral(KORVANE_GATEWAY_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                               + extraArguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(startTimeoutMs)) {
            m_error = QStringLiteral("korvane-gateway did not start: ") + m_process.errorString();
            return;
        }
        const QDeadlineTimer deadline(startTimeoutMs);
        QByteArray output;
        while (!output.contains('\n') && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))
                && m_process.state() != QProcess::Running)
                break;
            output += m_process.readAllStandardOutput();
        }
        m_startLine = QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();
        m_afterStartLine = output.mid(output.indexOf('\n') + 1);
        const auto match = QRegularExpression(QStringLiteral("^korvane-gateway listening on .*:(\\d+)$"))
                               .match(m_startLine);
        if (!match.hasMatch()) {
            m_error = QStringLiteral("no start line from korvane-gateway; got \"%1\", stderr \"%2\"")
                          .arg(m_startLine, QString::fromLocal8Bit(m_process.readAllStandardError()));
            return;
        }
        m_port = static_cast<quint16>(match.captured(1).toUInt());
    }

    ~GatewayProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    bool isReady() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString startLine() const { return m_startLine; }
    // What the program wrote after its start line, as far as it was read with it.
    QByteArray afterStartLine() const { return m_afterStartLine; }
    QString errorString() const { return m_error; }
    QProcess& process() { return m_process; }

    // Asks the gateway to end (SIGTERM) and waits; true when it ended by itself with status 0.
    bool terminate(int timeoutMs = 20000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(timeoutMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QString m_startLine;
    QByteArray m_afterStartLine;
    QString m_error;
    quint16 m_port = 0;
};
