// TApiLink, the chat API's WebSocket transport, against the local gateway's API side (in this
// process, on loopback) with a line client in the same channel, over ws:// and over wss:// with
// the test certificate authority; and against small servers of the test's own for what the
// gateway never does (a message too large, a backlog of megabytes).

#include "ApiLink.h"
#include "ApiUrl.h"
#include "InProcessApiGateway.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

constexpr int Timeout = ScriptedClient::Timeout;
const char* const BotName = ApiBotName;


// Everything the link raised, as lines.
class Probe {
 public:
  TApiLink Link;
  QStringList Log;

  Probe() {
    Link.OnOpened = [this](TObject*) { Log << "opened"; };
    Link.OnAuthenticated = [this](TObject*) { Log << "authenticated"; };
    Link.OnAuthRefused = [this](TObject*, TApiStatus S) { Log << "auth refused " + Text(ApiStatusText(S)); };
    Link.OnInChat = [this](TObject*) { Log << "in chat"; };
    Link.OnConnectRefused = [this](TObject*, TApiStatus S) { Log << "connect refused " + Text(ApiStatusText(S)); };
    Link.OnChatEvent = [this](TObject*, const TApiChatEvent& E) {
      Log << "event " + Text(std::string(E.EventID) + " " + std::string(E.Event) + "|" + E.Speaker + "|" + E.Flags + "|" + E.EventText);
    };
    Link.OnAnswer = [this](TObject*, const TApiAnswer& A) {
      Log << "answer " + Text(A.Line) + " " + Text(ApiStatusText(A.Status));
    };
    Link.OnProblem = [this](TObject*, TApiProblem P) { Log << QStringLiteral("problem ") + ApiProblemText(P); };
    Link.OnPong = [this](TObject*, std::int64_t) { Log << "pong"; };
    Link.OnDisconnected = [this](TObject*) { Log << "disconnected"; };
    Link.OnClosed = [this](TObject*, TApiLinkEnd End, std::string Msg) {
      Log << QStringLiteral("closed ") + ApiLinkEndText(End) + ": " + Text(Msg);
    };
  }

  static QString Text(const std::string& S) { return QString::fromStdString(S); }

  bool WaitFor(const QString& Entry) {
    return QTest::qWaitFor([&] { return Log.contains(Entry); }, Timeout);
  }
  bool WaitForPrefix(const QString& Prefix) {
    return QTest::qWaitFor(
        [&] { return std::any_of(Log.begin(), Log.end(), [&](const QString& l) { return l.startsWith(Prefix); }); },
        Timeout);
  }
  QString Dump() const { return Log.join(QStringLiteral(" | ")); }
};

// A port on loopback where nothing listens.
quint16 FreePort() {
  QTcpServer server;
  server.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return server.serverPort();
}

}  // namespace

class tst_ApiLink : public QObject {
  Q_OBJECT
 private slots:
  void refusedUrlsOpenNothing_data();
  void refusedUrlsOpenNothing();
  void withLineClient_data();
  void withLineClient();
  void refusedKey();
  void certificateRefused_data();
  void certificateRefused();
  void rateLimitAnswers68();
  void gatewayClosing();
  void nothingListening();
  void tooLargeMessageCloses();
  void backlogHandedOverInTurns_data();
  void backlogHandedOverInTurns();
  void handlerMayEndTheLink_data();
  void handlerMayEndTheLink();
  void keyStaysOutOfMessages();
};

void tst_ApiLink::refusedUrlsOpenNothing_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("why");
  QTest::newRow("ws to a name") << "ws://connect-bot.example.invalid/v1/rpc/chat" << "use wss://";
  QTest::newRow("ws to localhost") << "ws://localhost:1/" << "only for a loopback address";
  QTest::newRow("not a WebSocket URL") << "https://127.0.0.1/" << "not a ws:// or wss:// URL";
  QTest::newRow("no host") << "wss:///v1/rpc/chat" << "no host";
}

void tst_ApiLink::refusedUrlsOpenNothing() {
  QFETCH(QString, url);
  QFETCH(QString, why);
  Probe p;
  std::string reason;
  QVERIFY(!p.Link.Open(url, "secret-key", &reason));
  QVERIFY2(QString::fromStdString(reason).contains(why), reason.c_str());
  QVERIFY(!QString::fromStdString(reason).contains("secret-key"));
  // Nothing was started: no WebSocket exists, nothing is raised later.
  QVERIFY(p.Link.findChildren<QWebSocket*>().isEmpty());
  QCOMPARE(int(p.Link.State()), int(TApiLinkState::Closed));
  QCoreApplication::processEvents();
  QVERIFY2(p.Log.isEmpty(), qPrintable(p.Dump()));
}

void tst_ApiLink::withLineClient_data() {
  QTest::addColumn<bool>("tls");
  QTest::addColumn<int>("form");
  QTest::newRow("ws, wire form") << false << int(gateway::apiwire::Form::Wire);
  QTest::newRow("ws, document form") << false << int(gateway::apiwire::Form::Document);
  QTest::newRow("wss, wire form") << true << int(gateway::apiwire::Form::Wire);
}

void tst_ApiLink::withLineClient() {
  QFETCH(bool, tls);
  QFETCH(int, form);
  ApiGatewayFixture gw(ApiConfig(static_cast<gateway::apiwire::Form>(form), tls));
  QVERIFY(gw.Ready());
  QCOMPARE(gw.Url().startsWith(tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:"), true);
  auto bob = gw.Gateway().logIn("bob");

  Probe p;
  if (tls) p.Link.AddCaCertificates(TestCa());
  QVERIFY(p.Link.Open(gw.Url(), "k-good=with"));
  QVERIFY2(p.WaitFor("in chat"), qPrintable(p.Dump()));
  // bob made the channel: he is its operator.
  QVERIFY2(p.WaitFor("event 1018 INFO|||motd-end"), qPrintable(p.Dump()));
  QCOMPARE(p.Log, (QStringList{"opened", "authenticated", "in chat", "event 2010 NAME|||korbot",
                               "event 1007 CHANNEL|||Chat", "event 1001 USER|korbot|0001|[CHAT]",
                               "event 1001 USER|bob|0002|[CHAT]", "event 1018 INFO|||motd-end"}));
  QCOMPARE(int(p.Link.State()), int(TApiLinkState::InChat));
  // The line client sees the bot come in.
  QVERIFY(bob->waitForLine("1002 JOIN korbot 0011 [CHAT]"));

  // Talk both ways.
  QVERIFY(p.Link.SendLine("hello bob").Sent());
  QVERIFY(bob->waitForLine("1005 TALK korbot 0011 \"hello bob\""));
  QVERIFY(p.WaitFor("answer hello bob 0/0 (success)"));
  bob->send("hi korbot\r\n");
  QVERIFY2(p.WaitFor("event 1005 TALK|bob|0002|hi korbot"), qPrintable(p.Dump()));

  // Whispers: to bob by his id, and back.
  QVERIFY(p.Link.SendLine("/w bob psst").Sent());
  QVERIFY(bob->waitForLine("1004 WHISPER korbot 0011 \"psst\""));
  QVERIFY(p.WaitFor("answer /w bob psst 0/0 (success)"));
  QVERIFY(p.WaitFor("event 1010 WHISPER|bob|0002|psst"));
  bob->send("/w korbot back at you\r\n");
  QVERIFY2(p.WaitFor("event 1004 WHISPER|bob|0002|back at you"), qPrintable(p.Dump()));

  // What the API cannot carry goes nowhere.
  const TApiSent join = p.Link.SendLine("/join Elsewhere");
  QVERIFY(!join.Sent());
  QVERIFY(QString::fromStdString(join.Refusal).contains("/join cannot be sent"));

  // The gateway's own ping is answered by the WebSocket; ours comes back as a pong.
  QVERIFY(p.Link.Ping());
  QVERIFY(p.WaitFor("pong"));

  // A ban by id: bob is put out of the channel.
  QVERIFY(p.Link.SendLine("/ban bob").Sent());
  QVERIFY(bob->waitForLine("1018 INFO \"bob has been banned by korbot.\""));
  QVERIFY(bob->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY2(p.WaitFor("event 1003 LEAVE|bob|0002|"), qPrintable(p.Dump()));
  QVERIFY(p.WaitFor("answer /ban bob 0/0 (success)"));
  // Bob has left: a whisper to him by name is refused before it is sent.
  QVERIFY(QString::fromStdString(p.Link.SendLine("/w bob still there?").Refusal).contains("not in the channel"));

  // Leaving: the line side sees the bot go.
  auto carol = gw.Gateway().logIn("carol");
  QVERIFY(p.WaitFor("event 1002 JOIN|carol|0000|[CHAT]"));
  p.Link.Close();
  // The bot became the channel's operator when bob, its first one, was put out.
  QVERIFY(p.Log.contains("event 1009 USER|korbot|0003|"));
  QVERIFY(carol->waitForLine("1003 LEAVE korbot 0012"));
  QCOMPARE(int(p.Link.End()), int(TApiLinkEnd::Asked));
  QVERIFY2(!p.Log.join(' ').contains("problem"), qPrintable(p.Dump()));
  QVERIFY2(!p.Log.join(' ').contains("closed"), qPrintable(p.Dump()));
}

void tst_ApiLink::refusedKey() {
  ApiGatewayFixture gw(ApiConfig(gateway::apiwire::Form::Wire, false));
  QVERIFY(gw.Ready());
  auto bob = gw.Gateway().logIn("bob");
  Probe p;
  QVERIFY(p.Link.Open(gw.Url(), "k-wrong"));
  QVERIFY2(p.WaitFor("auth refused 8/2 (bad request)"), qPrintable(p.Dump()));
  QCOMPARE(p.Log, (QStringList{"opened", "auth refused 8/2 (bad request)"}));
  // The link decides nothing: it waits for its owner, who closes it.
  QCOMPARE(int(p.Link.State()), int(TApiLinkState::Authenticating));
  QVERIFY(!p.Link.SendLine("hello?").Sent());
  p.Link.Close();
  // Nobody came into the channel.
  QCOMPARE(bob->sync(), QList<QByteArray>());
}

void tst_ApiLink::certificateRefused_data() {
  QTest::addColumn<QString>("certificate");
  QTest::addColumn<bool>("trustCa");
  QTest::addColumn<QString>("why");
  QTest::newRow("a certificate for another name") << "other" << true << "host name";
  QTest::newRow("an authority not trusted") << "localhost" << false << "certificate";
}

void tst_ApiLink::certificateRefused() {
  QFETCH(QString, certificate);
  QFETCH(bool, trustCa);
  QFETCH(QString, why);
  ApiGatewayFixture gw(ApiConfig(gateway::apiwire::Form::Wire, true, qPrintable(certificate)));
  QVERIFY(gw.Ready());
  Probe p;
  if (trustCa) p.Link.AddCaCertificates(TestCa());
  QVERIFY(p.Link.Open(gw.Url(), "k-good=with"));
  QVERIFY2(p.WaitForPrefix("closed "), qPrintable(p.Dump()));
  QCOMPARE(p.Log.size(), 1);
  QVERIFY2(p.Log.front().startsWith(QStringLiteral("closed ") + ApiLinkEndText(TApiLinkEnd::Certificate)), qPrintable(p.Dump()));
  QVERIFY2(p.Log.front().contains(why, Qt::CaseInsensitive), qPrintable(p.Dump()));
  QCOMPARE(int(p.Link.End()), int(TApiLinkEnd::Certificate));
  QCOMPARE(gw.Gateway().gateway().server().connectionCount(), std::size_t(0));
}

void tst_ApiLink::rateLimitAnswers68() {
  std::int64_t now = 1000000;
  gateway::GatewayConfig config = ApiConfig(gateway::apiwire::Form::Wire, false);
  config.api.rateCount = 2;
  config.api.rateSeconds = 10;
  config.api.clock = [&now] { return now; };
  ApiGatewayFixture gw(std::move(config));
  QVERIFY(gw.Ready());
  auto bob = gw.Gateway().logIn("bob");
  Probe p;
  QVERIFY(p.Link.Open(gw.Url(), "k-good=with"));
  QVERIFY(p.WaitFor("in chat"));
  for (const char* line : {"one", "two", "three"}) QVERIFY(p.Link.SendLine(line).Sent());
  QVERIFY2(p.WaitFor("answer three 6/8 (hit rate limit)"), qPrintable(p.Dump()));
  QVERIFY(p.Log.contains("answer one 0/0 (success)") && p.Log.contains("answer two 0/0 (success)"));
  // Only the two within the limit were said.
  QCOMPARE(bob->sync(), (QList<QByteArray>{"1002 JOIN korbot 0011 [CHAT]", "1005 TALK korbot 0011 \"one\"",
                                           "1005 TALK korbot 0011 \"two\""}));
  // After the window the same line goes through.
  now += 10000;
  QVERIFY(p.Link.SendLine("three").Sent());
  QVERIFY(bob->waitForLine("1005 TALK korbot 0011 \"three\""));
  QVERIFY(p.WaitFor("answer three 0/0 (success)"));
}

void tst_ApiLink::gatewayClosing() {
  ApiGatewayFixture gw(ApiConfig(gateway::apiwire::Form::Wire, false));
  QVERIFY(gw.Ready());
  Probe p;
  QVERIFY(p.Link.Open(gw.Url(), "k-good=with"));
  QVERIFY(p.WaitFor("in chat"));
  gw.Gateway().gateway().shutdown();
  QVERIFY2(p.WaitForPrefix("closed "), qPrintable(p.Dump()));
  QVERIFY(p.Log.contains("event 1018 INFO|||The gateway is shutting down."));
  QCOMPARE(int(p.Link.End()), int(TApiLinkEnd::Closed));
  QCOMPARE(int(p.Link.State()), int(TApiLinkState::Closed));
}

void tst_ApiLink::nothingListening() {
  Probe p;
  QVERIFY(p.Link.Open(QStringLiteral("ws://127.0.0.1:%1/v1/rpc/chat").arg(FreePort()), "k"));
  QVERIFY2(p.WaitForPrefix("closed "), qPrintable(p.Dump()));
  QCOMPARE(int(p.Link.End()), int(TApiLinkEnd::Failed));
  QCOMPARE(p.Log.size(), 1);
  // And it may be opened again.
  QVERIFY(p.Link.Open(QStringLiteral("ws://127.0.0.1:%1/").arg(FreePort()), "k"));
  QVERIFY(QTest::qWaitFor([&] { return p.Log.size() == 2; }, Timeout));
}

void tst_ApiLink::tooLargeMessageCloses() {
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
  std::unique_ptr<QWebSocket> peer;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    peer.reset(server.nextPendingConnection());
    // One message just within the bound, then one just over it.
    const QString small = QStringLiteral("{\"command\":\"Botapichat.MessageEventRequest\",\"payload\":{\"type\":"
                                         "\"ServerInfo\",\"message\":\"%1\"}}");
    QString within = small.arg(QString(int(TApiLink::MaxMessageBytes) - small.size(), u'a'));
    QVERIFY(within.toUtf8().size() <= TApiLink::MaxMessageBytes);
    peer->sendTextMessage(within);
    peer->sendTextMessage(QString(int(TApiLink::MaxMessageBytes) + 1, u'b'));
  });
  Probe p;
  QVERIFY(p.Link.Open(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()), "k"));
  QVERIFY2(p.WaitForPrefix("closed "), qPrintable(p.Dump()));
  QCOMPARE(int(p.Link.End()), int(TApiLinkEnd::TooLarge));
  QCOMPARE(p.Log.size(), 3);
  QVERIFY(p.Log[1].startsWith("event 1018 INFO|||aaaa"));
}

// A backlog of messages (a flood the owner fell behind on) is read a bounded amount at a time:
// the event loop turns between the pieces, so the window's timers and painting go on, and every
// message still comes, once and in order.
void tst_ApiLink::backlogHandedOverInTurns_data() {
  QTest::addColumn<bool>("tls");
  QTest::newRow("ws://") << false;
  QTest::newRow("wss://, the test authority") << true;
}

void tst_ApiLink::backlogHandedOverInTurns() {
  QFETCH(bool, tls);
  constexpr int Count = 60000;
  const QString frame = QStringLiteral("{\"command\":\"Botapichat.MessageEventRequest\",\"payload\":{\"type\":"
                                       "\"ServerInfo\",\"message\":\"%1 of the backlog\"}}");
  QWebSocketServer server(QStringLiteral("test"), tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
  if (tls) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificateChain(QSslCertificate::fromPath(QStringLiteral(KORVANE_TEST_CERTS "/localhost.pem")));
    QFile key(QStringLiteral(KORVANE_TEST_CERTS "/localhost.key"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    ssl.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(ssl);
  }
  QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
  std::unique_ptr<QWebSocket> peer;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] { peer.reset(server.nextPendingConnection()); });
  TApiLink link;
  if (tls) link.AddCaCertificates(TestCa());
  int turn = 0, turnOfLast = -1, inTurn = 0, mostInTurn = 0, received = 0;
  bool inOrder = true;
  link.OnChatEvent = [&](TObject*, const TApiChatEvent& E) {
    if (turn != turnOfLast) {
      turnOfLast = turn;
      inTurn = 0;
    }
    mostInTurn = std::max(mostInTurn, ++inTurn);
    inOrder = inOrder && E.EventText == QStringLiteral("%1 of the backlog").arg(received + 1).toStdString();
    ++received;
  };
  QVERIFY(link.Open(QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "wss" : "ws").arg(server.serverPort()), "k"));
  QVERIFY(QTest::qWaitFor([&] { return peer && link.State() != TApiLinkState::Opening; }, Timeout));
  QCOMPARE(int(link.State()), int(TApiLinkState::Authenticating));
  // Everything written while the link does not read: the sockets' buffers fill.
  for (int i = 1; i <= Count; ++i) peer->sendTextMessage(frame.arg(i));
  while (peer->flush()) {
  }
  QTimer turns;
  turns.setInterval(0);
  QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
  turns.start();
  QVERIFY2(QTest::qWaitFor([&] { return received == Count; }, Timeout), qPrintable(QString::number(received)));
  QVERIFY(inOrder);
  // At most what one read of the bounded buffer holds: the shortest frames, 2 bytes of header.
  const int most = int((TApiLink::MaxMessageBytes + 14) / (frame.arg(1).toUtf8().size() + 2)) + 1;
  QVERIFY2(mostInTurn <= most, qPrintable(QStringLiteral("%1 messages in one turn").arg(mostInTurn)));
  QVERIFY(link.State() != TApiLinkState::Closed);
}

// An owner may close the link, or destroy it, from inside any of its events, while the socket
// is in the middle of handing over a burst of messages.
void tst_ApiLink::handlerMayEndTheLink_data() {
  QTest::addColumn<bool>("destroy");
  QTest::newRow("closed") << false;
  QTest::newRow("destroyed") << true;
}

void tst_ApiLink::handlerMayEndTheLink() {
  QFETCH(bool, destroy);
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
  std::unique_ptr<QWebSocket> peer;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    peer.reset(server.nextPendingConnection());
    for (int i = 1; i <= 5; ++i)
      peer->sendTextMessage(QStringLiteral("{\"command\":\"Botapichat.MessageEventRequest\",\"payload\":{\"type\":"
                                           "\"ServerInfo\",\"message\":\"%1\"}}").arg(i));
  });
  auto* link = new TApiLink(nullptr);
  QStringList seen;
  bool ended = false;
  link->OnChatEvent = [&](TObject*, const TApiChatEvent& E) {
    seen << QString::fromStdString(E.EventText);
    if (E.EventText != "2") return;
    ended = true;
    if (destroy)
      delete link;
    else
      link->Close();
  };
  QVERIFY(link->Open(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()), "k"));
  QVERIFY(QTest::qWaitFor([&] { return ended; }, Timeout));
  // Nothing more comes, and the socket is gone by the next turns of the loop.
  QTest::qWait(50);
  QCOMPARE(seen, (QStringList{"1", "2"}));
  if (!destroy) {
    QCOMPARE(int(link->State()), int(TApiLinkState::Closed));
    delete link;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_ApiLink::keyStaysOutOfMessages() {
  // Everything Qt logs while the link opens, fails and is refused.
  static QStringList logged;
  logged.clear();
  const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
  const char* key = "k-very-secret-0123";
  {
    ApiGatewayFixture gw(ApiConfig(gateway::apiwire::Form::Wire, true, "other"));
    Probe tls;
    tls.Link.AddCaCertificates(TestCa());
    QVERIFY(tls.Link.Open(gw.Url(), key));
    QVERIFY(tls.WaitForPrefix("closed "));
    ApiGatewayFixture plain(ApiConfig(gateway::apiwire::Form::Wire, false));
    Probe refused;
    QVERIFY(refused.Link.Open(plain.Url(), key));
    QVERIFY(refused.WaitForPrefix("auth refused"));
    Probe nobody;
    QVERIFY(nobody.Link.Open(QStringLiteral("ws://127.0.0.1:%1/").arg(FreePort()), key));
    QVERIFY(nobody.WaitForPrefix("closed "));
    std::string why;
    Probe url;
    QVERIFY(!url.Link.Open(QStringLiteral("ws://example.invalid/?key=") + key, key, &why));
    QVERIFY(!QString::fromStdString(why).contains(key));
    for (const Probe* each : {&tls, &refused, &nobody})
      QVERIFY2(!each->Dump().contains(key), qPrintable(each->Dump()));
  }
  qInstallMessageHandler(previous);
  for (const QString& m : logged) QVERIFY2(!m.contains(key), qPrintable(m));
}

QTEST_GUILESS_MAIN(tst_ApiLink)
#include "tst_apilink.moc"
