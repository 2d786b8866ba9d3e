#pragma once

// The local gateway in the test's own process with its chat API side on a free loopback port,
// over ws:// or (with the test certificates) wss://. KORVANE_TEST_CERTS names their folder.

#include "ApiGateway.h"
#include "ApiWire.h"
#include "InProcessGateway.h"

#include <QSslCertificate>

// The bot the key "k-good=with" logs in as.
inline const char* const ApiBotName = "korbot";

inline QList<QSslCertificate> TestCa() { return QSslCertificate::fromPath(QStringLiteral(KORVANE_TEST_CERTS "/ca.pem")); }

class ApiGatewayFixture {
 public:
  explicit ApiGatewayFixture(gateway::GatewayConfig Config) : FGateway(std::move(Config)) {
    FApi = FGateway.isListening() && FGateway.gateway().listenApi(QHostAddress(QHostAddress::LocalHost), 0);
  }
  bool Ready() const { return FApi; }
  QString Url() { return FGateway.gateway().api()->url(); }
  InProcessGateway& Gateway() { return FGateway; }

 private:
  InProcessGateway FGateway;
  bool FApi = false;
};

// Keys for ApiBotName and for "otherbot"; the bot is an administrator, so that its bans are
// carried out.
inline gateway::GatewayConfig ApiConfig(gateway::apiwire::Form Form, bool Tls, const char* Certificate = "localhost") {
  gateway::GatewayConfig config = quietConfig();
  config.api.keys = {{"k-good=with", ApiBotName}, {"k-other", "otherbot"}};
  config.api.form = Form;
  config.admins = {ApiBotName};
  if (Tls) {
    config.api.certificateFile = QStringLiteral(KORVANE_TEST_CERTS "/") + Certificate + ".pem";
    config.api.keyFile = QStringLiteral(KORVANE_TEST_CERTS "/") + Certificate + ".key";
  }
  return config;
}
