#pragma once

// The gateway in the test's own process, on 127.0.0.1 and a free port, with scripted clients.

#include "ScriptedClient.h"
#include "TcpGateway.h"

#include <QTest>

#include <memory>

inline gateway::GatewayConfig quietConfig()
{
    gateway::GatewayConfig config;
    config.keepAliveSeconds = 0;
    config.motd = {"motd-end"};   // the last line of every login
    config.quota = false;         // scripts here send lines in bursts; tst_floodquota tests the quota
    return config;
}

// Listens on a loopback port a saved profile can hold (the setup's port field goes up to 9999),
// one that no other test program of the run is likely to pick; 0 when none was free.
inline quint16 listenOnLowPort(gateway::TcpGateway& gateway)
{
    const int start = static_cast<int>(QCoreApplication::applicationPid() % 7000);
    for (int i = 0; i < 7000; ++i) {
        const auto port = static_cast<quint16>(2000 + (start + i) % 7000);
        if (gateway.listen(QHostAddress(QHostAddress::LocalHost), port))
            return port;
    }
    return 0;
}

class InProcessGateway {
public:
    explicit InProcessGateway(gateway::GatewayConfig config = quietConfig())
        : m_config(std::move(config)), m_gateway(std::make_unique<gateway::TcpGateway>(m_config))
    {
        m_listening = m_gateway->listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_gateway->port(); }
    gateway::TcpGateway& gateway() { return *m_gateway; }

    // The gateway shuts down (every connection ends) and a new one, knowing nothing of the
    // old one's users and channels, listens on the same port.
    bool restart()
    {
        const quint16 oldPort = port();
        bool finished = false;
        QObject waiter;   // no dangling handler if the shutdown never finishes
        QObject::connect(m_gateway.get(), &gateway::TcpGateway::finished, &waiter, [&finished] { finished = true; });
        m_gateway->shutdown();
        if (!QTest::qWaitFor([&finished] { return finished; }, ScriptedClient::Timeout))
            return false;
        m_gateway = std::make_unique<gateway::TcpGateway>(m_config);
        m_listening = m_gateway->listen(QHostAddress(QHostAddress::LocalHost), oldPort);
        return m_listening;
    }

    std::unique_ptr<ScriptedClient> connect()
    {
        auto client = std::make_unique<ScriptedClient>(port());
        client->waitConnected();
        return client;
    }

    // A client logged in and past its message of the day; its login lines are consumed.
    std::unique_ptr<ScriptedClient> logIn(const QByteArray& name, const QByteArray& password = "pw")
    {
        auto client = connect();
        client->login(name, password);
        client->waitForLine("1018 INFO \"motd-end\"");
        return client;
    }

private:
    gateway::GatewayConfig m_config;
    std::unique_ptr<gateway::TcpGateway> m_gateway;
    bool m_listening = false;
};

// Waits until `client` has received `line` at any time.
inline bool received(ScriptedClient& client, const QByteArray& line)
{
    return QTest::qWaitFor([&] { return client.allLines().contains(line); }, ScriptedClient::Timeout);
}
