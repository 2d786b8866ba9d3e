// The chat client against the local gateway refusing a second login of an account that is
// still connected, as PvPGN does: a link that dies half-open leaves the old session on the
// gateway, the client's silence watch gives up on it, and every reconnect meets "Login failed."
// until the gateway lets the old session go; then it logs in under its own name again. A first
// login refused for a wrong password stays final. The client's clock is the test's.

#include "BattleChat.h"
#include "InProcessGateway.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int Wait = 20000;

// Passes each connection through to the gateway, until Cut: from then on the connections made so
// far pass nothing either way and stay open at both ends, as a link whose router died leaves
// them. Drop closes them on the gateway's side, as its own timeout would in the end.
class CuttableLink {
 public:
  explicit CuttableLink(quint16 Target) : FTarget(Target) {
    QObject::connect(&FServer, &QTcpServer::newConnection, &FContext, [this] { Accept(); });
    FServer.listen(QHostAddress(QHostAddress::LocalHost), 0);
  }
  quint16 Port() const { return FServer.serverPort(); }
  void Cut() {
    for (auto& leg : FLegs) leg->Cut = true;
  }
  void Drop() {
    for (auto& leg : FLegs)
      if (leg->Cut) leg->Up->abort();
  }

 private:
  struct Leg {
    QTcpSocket* Down = nullptr;  // the client's, owned by the server
    std::unique_ptr<QTcpSocket> Up = std::make_unique<QTcpSocket>();
    QByteArray Early;  // what the client sent before the gateway answered the connect
    bool Cut = false;
  };
  void Accept() {
    while (QTcpSocket* down = FServer.nextPendingConnection()) {
      auto leg = std::make_unique<Leg>();
      Leg* l = leg.get();
      l->Down = down;
      QObject::connect(down, &QTcpSocket::readyRead, &FContext, [l] {
        const QByteArray bytes = l->Down->readAll();
        if (l->Cut) return;
        if (l->Up->state() == QAbstractSocket::ConnectedState)
          l->Up->write(bytes);
        else
          l->Early += bytes;
      });
      QObject::connect(l->Up.get(), &QTcpSocket::connected, &FContext, [l] { l->Up->write(std::exchange(l->Early, {})); });
      QObject::connect(l->Up.get(), &QTcpSocket::readyRead, &FContext, [l] {
        const QByteArray bytes = l->Up->readAll();
        if (!l->Cut) l->Down->write(bytes);
      });
      QObject::connect(down, &QTcpSocket::disconnected, &FContext, [l] {
        if (!l->Cut) l->Up->disconnectFromHost();
      });
      QObject::connect(l->Up.get(), &QTcpSocket::disconnected, &FContext, [l] {
        if (!l->Cut) l->Down->disconnectFromHost();
      });
      l->Up->connectToHost(QHostAddress(QHostAddress::LocalHost), FTarget);
      FLegs.push_back(std::move(leg));
    }
  }

  quint16 FTarget;
  QTcpServer FServer;
  std::vector<std::unique_ptr<Leg>> FLegs;
  QObject FContext;  // gone first: no signal of a closing socket reaches the rest
};

}  // namespace

class tst_Relogin : public QObject {
  Q_OBJECT
 private slots:
  void oldSessionHeld();
  void wrongPasswordFinal();
};

void tst_Relogin::oldSessionHeld() {
  gateway::GatewayConfig config = quietConfig();
  config.refuseSecondLogin = true;
  InProcessGateway gw(config);
  QVERIFY(gw.isListening());
  auto bob = gw.logIn("bob");
  CuttableLink link(gw.port());

  std::int64_t now = 5'000'000;
  TBattleChat chat(nullptr);
  chat.SetClock([&now] { return now; });
  chat.SetRandom([] { return 0.5; });
  chat.SetReconnectAutomatically(true);
  QStringList names;
  chat.OnUniqueName = [&](TObject*, std::string, std::string, std::string, std::string T) {
    names << QString::fromStdString(T);
  };
  QStringList refusals;
  chat.OnDisconnect = [&](TObject*) { refusals << LinkEndName(chat.LinkEnd()); };
  chat.SetUserName("alice");
  chat.SetPassword("pw");
  chat.SetServer("127.0.0.1");
  chat.SetPort(link.Port());
  const auto advance = [&](std::int64_t By) {
    now += By;
    chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
  };
  QCOMPARE(chat.Connect(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Chat"), Wait);
  QCOMPARE(names, QStringList{"alice"});

  // The link dies without a word: the gateway keeps alice, the client hears nothing.
  link.Cut();
  advance(TSilenceWatch::QuietMs);
  advance(TSilenceWatch::AnswerMs);
  QVERIFY(chat.LinkEnd() == TLinkEnd::Silent);
  QVERIFY(chat.LinkState() == TLinkState::WaitingToReconnect);
  refusals.clear();

  // Each reconnect while the old session is held: "Login failed.", tried again on the schedule.
  for (const std::int64_t next : {10000, 20000}) {
    advance(chat.ReconnectDelay());
    QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
    QVERIFY(chat.LinkEnd() == TLinkEnd::RefusedForNow);
    QCOMPARE(chat.ReconnectDelay(), next);
  }
  QCOMPARE(refusals, (QStringList{"Refused for now", "Refused for now"}));
  QVERIFY(!bob->allLines().contains("1003 LEAVE alice 0010"));

  // The gateway lets the old session go; the next try is alice again, not alice#2.
  link.Drop();
  QVERIFY(received(*bob, "1003 LEAVE alice 0010"));
  advance(chat.ReconnectDelay());
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::Connected, Wait);
  QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Chat"), Wait);
  QCOMPARE(names, (QStringList{"alice", "alice"}));
  QTRY_COMPARE_WITH_TIMEOUT(bob->allLines().count("1002 JOIN alice 0010 [CHAT]"), 2, Wait);
  chat.Disconnect();
}

// A password the gateway never accepted from this client: the person typed it wrong.
void tst_Relogin::wrongPasswordFinal() {
  gateway::GatewayConfig config = quietConfig();
  config.refuseSecondLogin = true;
  InProcessGateway gw(config);
  QVERIFY(gw.isListening());
  gw.logIn("carol", "right")->socket().abort();
  QTRY_COMPARE_WITH_TIMEOUT(gw.gateway().connectionCount(), std::size_t(0), Wait);
  std::int64_t now = 5'000'000;
  TBattleChat chat(nullptr);
  chat.SetClock([&now] { return now; });
  chat.SetReconnectAutomatically(true);
  chat.SetUserName("carol");
  chat.SetPassword("wrong");
  chat.SetServer("127.0.0.1");
  chat.SetPort(gw.port());
  QCOMPARE(chat.Connect(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::NotConnected, Wait);
  QVERIFY(chat.LinkEnd() == TLinkEnd::Refused);
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
}

QTEST_GUILESS_MAIN(tst_Relogin)
#include "tst_relogin.moc"
