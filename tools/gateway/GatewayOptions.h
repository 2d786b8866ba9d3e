#pragma once

#include "TcpGateway.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace gateway {

struct GatewayOptions {
    GatewayConfig config;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 6112;
    bool api = false;          // --api-port given: serve the chat API too
    quint16 apiPort = 0;
    bool showHelp = false;
    QString helpText;
    QString error;   // empty when the command line is good
};

// Reads the command line (arguments[0] is the program). Refuses a listen address that is not
// loopback unless --public is given: the gateway has no real accounts and is for this machine.
GatewayOptions parseOptions(const QStringList& arguments);

// "127.0.0.1:6112", "[::1]:6112".
QString endpointText(const QHostAddress& address, quint16 port);

} // namespace gateway
