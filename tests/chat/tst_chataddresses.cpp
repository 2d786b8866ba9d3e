// The chat client over a name with several addresses, on its driven clock: an address that never
// answers gives way to the next within its share, and the attempt's limit reports what an earlier
// address said. The resolver is the test's; the peers are real loopback sockets.

#include "BattleChat.h"
#include "Dialogs.h"
#include "FakeResolver.h"
#include "WinSock.h"
#include "WinSockPosix.h"
#include "Unanswering.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Wait = 20000;

QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }


// The platform's calls, socket() counted: each address tried opens one.
class CountingApi : public WinSock::PosixApi {
 public:
  int Sockets = 0;
  WinSock::SOCKET socket(int Af, int Type, int Protocol) override {
    ++Sockets;
    return PosixApi::socket(Af, Type, Protocol);
  }
};

class ApiSwap {
 public:
  explicit ApiSwap(WinSock::Api& a) : FOld(WinSock::SetApi(&a)) {}
  ~ApiSwap() { WinSock::SetApi(FOld); }
  ApiSwap(const ApiSwap&) = delete;
  ApiSwap& operator=(const ApiSwap&) = delete;

 private:
  WinSock::Api* FOld;
};

// The chat client's clock, moved by the test; each move lets the chat client's link timer and
// its socket's address timer fire.
struct Clock {
  std::int64_t Ms = 1000000;
  void Attach(TBattleChat& c) {
    c.SetClock([this] { return Ms; });
  }
  void Advance(TBattleChat& c, std::int64_t By) {
    Ms += By;
    c.Socket()->Perform(WM_TIMER, TSockets::AddressTimerId, 0);
    c.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
  }
};

}  // namespace

class tst_ChatAddresses : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void silentAddressGivesWay();
  void limitReportsWhatAnEarlierAddressSaid_data();
  void limitReportsWhatAnEarlierAddressSaid();

 private:
  static void Start(TBattleChat& Chat, int Port) {
    Chat.SetUserName("bob");
    Chat.SetServer("gateway.test");
    Chat.SetPort(Port);
    QCOMPARE(Chat.Connect(), 0);
    QVERIFY(Chat.LinkState() == TLinkState::Connecting);
  }
};

void tst_ChatAddresses::initTestCase() {
  SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
}

// The first address never answers, the second is the gateway: logging in within the first's
// 10 s share, well inside the attempt's limit.
void tst_ChatAddresses::silentAddressGivesWay() {
  Unanswering hole;
  QVERIFY(hole.Port != 0);
  QTcpServer gateway;
  QVERIFY(gateway.listen(QHostAddress(QStringLiteral("127.0.0.2")), hole.Port));
  CountingApi api;
  ApiSwap swapApi(api);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  QStringList errors;
  chat.OnSockError = [&](TObject*, int, int Error, std::string Msg) { errors << QString::number(Error) + " " + Q(Msg); };
  Start(chat, hole.Port);
  QVERIFY(resolver.Answer(0, {"127.0.0.1", "127.0.0.2"}));
  QCOMPARE(api.Sockets, 1);
  clock.Advance(chat, TSockets::AddressShareMs - 1);
  QCOMPARE(api.Sockets, 1);
  clock.Advance(chat, 1);
  QCOMPARE(api.Sockets, 2);
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::LoggingIn, Wait);
  QVERIFY(gateway.hasPendingConnections() || gateway.waitForNewConnection(Wait));
  QTcpSocket* conn = gateway.nextPendingConnection();
  QTRY_VERIFY_WITH_TIMEOUT(conn->bytesAvailable() >= 9, Wait);
  QCOMPARE(conn->read(9), QByteArray("\x03\x04" "bob\n\r\n\r"));
  QVERIFY(errors.isEmpty());
  chat.Disconnect();
}

void tst_ChatAddresses::limitReportsWhatAnEarlierAddressSaid_data() {
  QTest::addColumn<QString>("first");  // refuses (nothing on 127.0.0.2), or never answers
  QTest::addColumn<QString>("reported");
  QTest::newRow("refused, then silent") << "127.0.0.2" << "10061 Connection refused";
  QTest::newRow("silent twice") << "127.0.0.1" << "10060 The gateway did not answer within 30 s";
}

// The second address runs until the attempt's limit; the limit's report is the most telling one
// of the attempt.
void tst_ChatAddresses::limitReportsWhatAnEarlierAddressSaid() {
  QFETCH(QString, first);
  QFETCH(QString, reported);
  Unanswering hole;
  QVERIFY(hole.Port != 0);
  CountingApi api;
  ApiSwap swapApi(api);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  QStringList errors;
  chat.OnSockError = [&](TObject*, int, int Error, std::string Msg) { errors << QString::number(Error) + " " + Q(Msg); };
  Start(chat, hole.Port);
  QVERIFY(resolver.Answer(0, {first.toStdString(), "127.0.0.1"}));
  if (first == "127.0.0.2")
    QTRY_COMPARE_WITH_TIMEOUT(api.Sockets, 2, Wait);  // refused at once
  else
    clock.Advance(chat, TSockets::AddressShareMs);
  QCOMPARE(api.Sockets, 2);
  QVERIFY(errors.isEmpty());
  const std::int64_t left = TBattleChat::ConnectLimitMs - (clock.Ms - 1000000);
  clock.Advance(chat, left - 1);
  QVERIFY(chat.LinkState() == TLinkState::Connecting);
  clock.Advance(chat, 1);
  QCOMPARE(errors, QStringList{reported});
  QVERIFY(chat.LinkEnd() == TLinkEnd::TimedOut);
  QVERIFY(!chat.Socket()->Busy());
}

QTEST_GUILESS_MAIN(tst_ChatAddresses)
#include "tst_chataddresses.moc"
