// TBattleChat over the chat API: the same life and events as over the line link, against the
// local gateway's API side with a line client in the channel (ws:// and wss://), and against a
// scripted API server for the answers the gateway gives rarely (rate limits, timeouts, bad
// requests, silence), on a clock the test drives.

#include "ApiWire.h"
#include "BattleChat.h"
#include "DelayProxy.h"
#include "InProcessApiGateway.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

constexpr int Wait = ScriptedClient::Timeout;
using gateway::apiwire::Form;
// Statuses {area, code} a scripted server answers with, in turn.
using TStatuses = QList<QPair<int, int>>;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The chat client's events, as text, in order.
struct Recorder {
  QStringList Log;
  void Attach(TBattleChat& c) {
    const auto three = [this](const char* name) {
      return [this, name](TObject*, std::string S, std::string F, std::string T) {
        Log << QStringLiteral("%1 %2|%3|%4").arg(QLatin1String(name), Q(S), Q(F), Q(T));
      };
    };
    c.OnConnect = [this](TObject*) { Log << "connect"; };
    c.OnDisconnect = [this](TObject*) { Log << "disconnect"; };
    c.OnShowUser = three("showuser");
    c.OnJoin = three("join");
    c.OnUserFlags = three("userflags");
    c.OnLeave = three("leave");
    c.OnTalk = three("talk");
    c.OnWhisper = three("whisper");
    c.OnWhisperSent = three("whispersent");
    c.OnEmote = three("emote");
    c.OnInfo = three("info");
    c.OnChannel = [this, &c](TObject*, std::string, std::string, std::string T) {
      Log << "channel " + Q(T) + " current=" + Q(c.CurrentChannel());
    };
    c.OnUniqueName = [this, &c](TObject*, std::string, std::string, std::string, std::string T) {
      Log << "uniquename " + Q(T) + " name=" + Q(c.UniqueName());
    };
    c.OnError = [this](TObject*, std::string, std::string, std::string, std::string, std::string T) {
      Log << "error " + Q(T);
    };
    c.OnSockError = [this](TObject*, int, int, std::string Msg) { Log << "sockerror " + Q(Msg); };
    c.OnLineSent = [this](TObject*, std::string Text) { Log << "sent " + Q(Text); };
    c.OnLineRefused = [this](TObject*, std::string Text, std::string Reason) {
      Log << "refused " + Q(Text) + ": " + Q(Reason);
    };
    c.OnLinesDropped = [this](TObject*, int Count) { Log << QStringLiteral("dropped %1").arg(Count); };
    c.OnLinkNotice = [this](TObject*, std::string Text) { Log << "notice " + Q(Text); };
    c.OnRateLimited = [this](TObject*, int Count) { Log << QStringLiteral("ratelimited %1").arg(Count); };
  }
  bool WaitFor(const QString& Entry) {
    return QTest::qWaitFor([&] { return Log.contains(Entry); }, Wait);
  }
  bool WaitForPrefix(const QString& Prefix) {
    return QTest::qWaitFor([&] { return Has(Prefix); }, Wait);
  }
  bool Has(const QString& Prefix) const {
    return std::any_of(Log.begin(), Log.end(), [&](const QString& l) { return l.startsWith(Prefix); });
  }
  QStringList Starting(const QString& Prefix) const {
    QStringList out;
    for (const QString& l : Log)
      if (l.startsWith(Prefix)) out << l;
    return out;
  }
  QString Dump() const { return Log.join(QStringLiteral(" | ")); }
};

// The chat client's clock, moved by the test; each move lets the due timers fire.
struct FakeClock {
  std::int64_t Ms = 1000000;
  void Attach(TBattleChat& c) {
    c.SetClock([this] { return Ms; });
    c.Api()->SetClock([this] { return Ms; });
  }
  void Advance(TBattleChat& c, std::int64_t By) {
    Ms += By;
    c.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
    c.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
  }
};

void Point(TBattleChat& c, const QString& Url, const char* Key) {
  c.SetUserName("profile");
  c.SetServer(Url.toStdString());
  c.SetPassword(Key);
  c.SetRandom([] { return 0.5; });
}

// An API server of the test's own: it lets the bot in (into "Scripted", with alice there) and
// answers every other request with the next status of Statuses (0/0 once they run out).
class ScriptedApi {
 public:
  QWebSocketServer Server{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
  QWebSocket* Conn = nullptr;
  int Connections = 0;
  QList<QJsonObject> Requests;  // every request of the bot's but the login's, in order
  TStatuses Statuses;
  bool Answer = true;     // false: requests get no answer at all
  bool RefuseKey = false;

  ScriptedApi() {
    Server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    QObject::connect(&Server, &QWebSocketServer::newConnection, &Server, [this] {
      Conn = Server.nextPendingConnection();
      ++Connections;
      QObject::connect(Conn, &QWebSocket::textMessageReceived, Conn, [this](const QString& T) { Take(T); });
    });
  }
  QString Url() const { return QStringLiteral("ws://127.0.0.1:%1/v1/rpc/chat").arg(Server.serverPort()); }
  void Send(const QByteArray& Json) { Conn->sendTextMessage(QString::fromUtf8(Json)); }
  // The messages of the bot's SendMessageRequests, in order.
  QStringList Messages() const {
    QStringList out;
    for (const QJsonObject& r : Requests)
      if (r.value("command").toString() == "Botapichat.SendMessageRequest")
        out << r.value("payload").toObject().value("message").toString();
    return out;
  }
  QStringList Commands() const {
    QStringList out;
    for (const QJsonObject& r : Requests) out << r.value("command").toString();
    return out;
  }

 private:
  void Take(const QString& Text) {
    const QJsonObject r = QJsonDocument::fromJson(Text.toUtf8()).object();
    const QString command = r.value("command").toString();
    const QJsonValue id = r.value("request_id");
    if (command == "Botapiauth.AuthenticateRequest") {
      Send(gateway::apiwire::response(Form::Wire, command, id, RefuseKey ? 8 : 0, RefuseKey ? 3 : 0));
      return;
    }
    if (command == "Botapichat.ConnectRequest") {
      Send(gateway::apiwire::response(Form::Wire, command, id, 0, 0));
      Send(gateway::apiwire::userUpdate(Form::Wire, 1, "korbot", 0));
      Send(gateway::apiwire::channel("Scripted"));
      Send(gateway::apiwire::userUpdate(Form::Wire, 2, "alice", 0));
      return;
    }
    Requests << r;
    if (!Answer || command == "Botapichat.DisconnectRequest") return;
    const QPair<int, int> status = Statuses.isEmpty() ? QPair<int, int>{0, 0} : Statuses.takeFirst();
    Send(gateway::apiwire::response(Form::Wire, command, id, status.first, status.second));
  }
};

// A chat client in the scripted server's channel, on a driven clock.
struct ScriptedChat {
  ScriptedApi Api;
  TBattleChat Chat{nullptr};
  Recorder Rec;
  FakeClock Clock;
  ScriptedChat() {
    Rec.Attach(Chat);
    Clock.Attach(Chat);
    Point(Chat, Api.Url(), "key");
  }
  bool Enter() {
    return Chat.Connect() == 0 && Rec.WaitFor("showuser alice|0000|[CHAT]") &&
           Chat.LinkState() == TLinkState::Connected;
  }
  // N requests have reached the server and, when Answered, the chat client has had every answer.
  bool WaitForRequests(qsizetype N, bool Answered = true) {
    return QTest::qWaitFor(
        [&] { return Api.Requests.size() >= N && (!Answered || Chat.Api()->Session().Pending.empty()); }, Wait);
  }
};

}  // namespace

class tst_ChatApi : public QObject {
  Q_OBJECT
 private slots:
  void urlsRefusedBeforeConnecting_data();
  void urlsRefusedBeforeConnecting();
  void onLocalGateway_data();
  void onLocalGateway();
  void keyRefusedIsFinal();
  void certificateForAnotherName();
  void gatewayClosingReconnects();
  void putOutComesBack_data();
  void putOutComesBack();
  void statusAnswers_data();
  void statusAnswers();
  void rateLimitResendsInOrder();
  void silenceWatchPings();
  void silentLinkGivenUp();
  void answerOverdue();
  void problemsToldOnceAMinute();
};

void tst_ChatApi::urlsRefusedBeforeConnecting_data() {
  QTest::addColumn<QString>("url");
  QTest::newRow("ws:// to a name") << "ws://chat.example.invalid/v1/rpc/chat";
  QTest::newRow("ws:// to localhost, a name too") << "ws://localhost:6113/v1/rpc/chat";
  QTest::newRow("no host") << "wss:///v1/rpc/chat";
}

void tst_ChatApi::urlsRefusedBeforeConnecting() {
  QFETCH(QString, url);
  TBattleChat chat(nullptr);
  Recorder rec;
  rec.Attach(chat);
  Point(chat, url, "key");
  QVERIFY(chat.OverApi());
  QCOMPARE(chat.Connect(), 8);
  QVERIFY(!chat.ConnectRefusal().empty());
  QCOMPARE(chat.LinkState(), TLinkState::NotConnected);
  QCOMPARE(int(chat.Api()->State()), int(TApiLinkState::Closed));
  QCOMPARE(rec.Log, QStringList());
}

void tst_ChatApi::onLocalGateway_data() {
  QTest::addColumn<bool>("tls");
  QTest::addColumn<int>("form");
  QTest::newRow("ws://, the traffic's form") << false << int(Form::Wire);
  QTest::newRow("ws://, the document's form") << false << int(Form::Document);
  QTest::newRow("wss://, the test authority") << true << int(Form::Wire);
}

void tst_ChatApi::onLocalGateway() {
  QFETCH(bool, tls);
  QFETCH(int, form);
  ApiGatewayFixture gw(ApiConfig(static_cast<Form>(form), tls));
  QVERIFY(gw.Ready());
  auto bob = gw.Gateway().logIn("bob");

  TBattleChat chat(nullptr);
  Recorder rec;
  rec.Attach(chat);
  if (tls) chat.Api()->AddCaCertificates(TestCa());
  Point(chat, gw.Url(), "k-good=with");
  QCOMPARE(chat.Connect(), 0);
  QVERIFY2(rec.WaitFor("info ||motd-end"), qPrintable(rec.Dump()));
  QCOMPARE(chat.LinkState(), TLinkState::Connected);
  // The chat client's events, in the line link's order: the name, the channel, who is in it.
  QCOMPARE(rec.Log, (QStringList{"connect", "uniquename korbot name=korbot", "channel Chat current=Chat",
                                 "showuser korbot|0001|[CHAT]", "showuser bob|0002|[CHAT]", "info ||motd-end"}));
  QVERIFY(bob->waitForLine("1002 JOIN korbot 0011 [CHAT]"));

  // Talk both ways; a line counts as sent once the gateway has taken it.
  QVERIFY(chat.SendLine("hello bob"));
  QVERIFY(bob->waitForLine("1005 TALK korbot 0011 \"hello bob\""));
  QVERIFY(rec.WaitFor("sent hello bob"));
  bob->send("hi korbot\r\n");
  QVERIFY2(rec.WaitFor("talk bob|0002|hi korbot"), qPrintable(rec.Dump()));

  // A whisper by name goes to bob's id.
  QVERIFY(chat.SendLine("/w bob psst"));
  QVERIFY(bob->waitForLine("1004 WHISPER korbot 0011 \"psst\""));
  QVERIFY(rec.WaitFor("whispersent bob|0002|psst"));

  // What the API cannot do sends nothing and says so once.
  QVERIFY(chat.SendLine("/join Elsewhere"));
  QVERIFY2(rec.WaitForPrefix("refused /join Elsewhere: Not sent: /join cannot be sent"), qPrintable(rec.Dump()));
  QVERIFY(chat.SendLine("/whois bob"));
  QVERIFY(rec.WaitForPrefix("refused /whois bob: Not sent:"));

  // A ban by id.
  QVERIFY(chat.SendLine("/ban bob"));
  QVERIFY(bob->waitForLine("1018 INFO \"bob has been banned by korbot.\""));
  QVERIFY2(rec.WaitFor("leave bob|0002|"), qPrintable(rec.Dump()));
  QVERIFY(rec.WaitFor("sent /ban bob"));

  // Someone who comes later joins.
  auto carol = gw.Gateway().logIn("carol");
  QVERIFY2(rec.WaitFor("join carol|0000|[CHAT]"), qPrintable(rec.Dump()));

  chat.Disconnect();
  QVERIFY(carol->waitForLine("1003 LEAVE korbot 0012"));
  QCOMPARE(chat.LinkState(), TLinkState::NotConnected);
  QVERIFY2(!rec.Has("notice") && !rec.Has("sockerror") && !rec.Has("dropped"), qPrintable(rec.Dump()));
  QCOMPARE(rec.Starting("refused").size(), 2);
}

void tst_ChatApi::keyRefusedIsFinal() {
  ScriptedChat s;
  s.Api.RefuseKey = true;
  s.Chat.SetReconnectAutomatically(true);
  QCOMPARE(s.Chat.Connect(), 0);
  QVERIFY2(s.Rec.WaitForPrefix("notice The gateway refused the API key"), qPrintable(s.Rec.Dump()));
  QTRY_COMPARE_WITH_TIMEOUT(s.Chat.LinkState(), TLinkState::NotConnected, Wait);
  QCOMPARE(s.Chat.LinkEnd(), TLinkEnd::Refused);
  s.Clock.Advance(s.Chat, TReconnectSchedule::MaxDelayMs);
  QTest::qWait(50);
  QCOMPARE(s.Api.Connections, 1);
  QVERIFY2(!s.Rec.Has("uniquename"), qPrintable(s.Rec.Dump()));
}

void tst_ChatApi::certificateForAnotherName() {
  ApiGatewayFixture gw(ApiConfig(Form::Wire, true, "other"));
  QVERIFY(gw.Ready());
  TBattleChat chat(nullptr);
  Recorder rec;
  rec.Attach(chat);
  chat.Api()->AddCaCertificates(TestCa());
  Point(chat, gw.Url(), "k-good=with");
  QCOMPARE(chat.Connect(), 0);
  QVERIFY2(rec.WaitForPrefix("sockerror "), qPrintable(rec.Dump()));
  QVERIFY2(rec.Log.join(' ').contains("host name", Qt::CaseInsensitive), qPrintable(rec.Dump()));
  QTRY_COMPARE_WITH_TIMEOUT(chat.LinkState(), TLinkState::NotConnected, Wait);
  QCOMPARE(chat.LinkEnd(), TLinkEnd::Failed);
  QVERIFY(!rec.Has("uniquename"));
}

void tst_ChatApi::gatewayClosingReconnects() {
  ScriptedChat s;
  s.Chat.SetReconnectAutomatically(true);
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  s.Api.Conn->close();
  QTRY_COMPARE_WITH_TIMEOUT(s.Chat.LinkState(), TLinkState::WaitingToReconnect, Wait);
  QCOMPARE(s.Chat.LinkEnd(), TLinkEnd::Closed);
  QVERIFY(s.Rec.Has("disconnect"));
  s.Rec.Log.clear();
  s.Clock.Advance(s.Chat, s.Chat.ReconnectDelay());
  // Authenticated again and back in the channel.
  QVERIFY2(s.Rec.WaitFor("showuser alice|0000|[CHAT]"), qPrintable(s.Rec.Dump()));
  QCOMPARE(s.Api.Connections, 2);
  QCOMPARE(s.Chat.LinkState(), TLinkState::Connected);
  QCOMPARE(s.Chat.CurrentChannel(), std::string("Scripted"));
}

void tst_ChatApi::putOutComesBack_data() {
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<bool>("back");  // the gateway lets the bot into its channel again
  QTest::newRow("kicked") << QByteArray("/kick korbot") << true;
  QTest::newRow("banned") << QByteArray("/ban korbot") << false;
}

void tst_ChatApi::putOutComesBack() {
  QFETCH(QByteArray, command);
  QFETCH(bool, back);
  gateway::GatewayConfig config = ApiConfig(Form::Wire, false);
  config.admins = {"bob"};  // the bot is no more than a user, and bob may put it out
  ApiGatewayFixture gw(std::move(config));
  QVERIFY(gw.Ready());
  auto bob = gw.Gateway().logIn("bob");
  TBattleChat chat(nullptr);
  Recorder rec;
  rec.Attach(chat);
  FakeClock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Point(chat, gw.Url(), "k-good=with");
  QCOMPARE(chat.Connect(), 0);
  QVERIFY(bob->waitForLine("1002 JOIN korbot 0010 [CHAT]"));
  bob->send(command + "\r\n");
  QVERIFY2(rec.WaitForPrefix("notice The gateway put the bot out of Chat"), qPrintable(rec.Dump()));
  QTRY_COMPARE_WITH_TIMEOUT(chat.LinkState(), TLinkState::WaitingToReconnect, Wait);
  QCOMPARE(chat.LinkEnd(), TLinkEnd::Lost);
  clock.Advance(chat, chat.ReconnectDelay());
  QTRY_COMPARE_WITH_TIMEOUT(chat.LinkState(), TLinkState::Connected, Wait);
  if (back) {
    QVERIFY(bob->waitForLine("1002 JOIN korbot 0010 [CHAT]"));
    QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Chat"), Wait);
  }
}

void tst_ChatApi::statusAnswers_data() {
  QTest::addColumn<TStatuses>("statuses");
  QTest::addColumn<int>("requests");  // how many times the line went
  QTest::addColumn<QString>("outcome");
  using S = TStatuses;
  QTest::newRow("success") << S{} << 1 << "sent hi";
  QTest::newRow("rate limit: again after the wait") << S{{6, 8}} << 2 << "sent hi";
  QTest::newRow("timed out: again once") << S{{6, 5}} << 2 << "sent hi";
  QTest::newRow("timed out twice: refused") << S{{6, 5}, {6, 5}} << 2
                                            << "refused hi: The gateway refused Botapichat.SendMessageRequest";
  QTest::newRow("bad request: refused, naming it") << S{{8, 2}} << 1
                                                   << "refused hi: The gateway refused Botapichat.SendMessageRequest";
  QTest::newRow("not in chat: the link is lost") << S{{8, 1}} << 1 << "notice The gateway says the bot is not in chat";
}

void tst_ChatApi::statusAnswers() {
  QFETCH(TStatuses, statuses);
  QFETCH(int, requests);
  QFETCH(QString, outcome);
  ScriptedChat s;
  s.Chat.SetReconnectAutomatically(true);
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  s.Api.Statuses = statuses;
  QVERIFY(s.Chat.SendLine("hi"));
  QVERIFY(s.WaitForRequests(1, false));
  if (requests > 1) {
    // A rate limit holds the line for the first wait; a timeout sends it again at once.
    const bool limited = statuses.first() == QPair<int, int>{6, 8};
    if (limited) {
      QVERIFY(s.WaitForRequests(1));
      QTest::qWait(50);
      QCOMPARE(s.Api.Requests.size(), 1);
      QCOMPARE(s.Chat.Waiting(), 1);
      s.Clock.Advance(s.Chat, TBattleChat::ApiFirstWaitMs);
    }
    QVERIFY(s.WaitForRequests(requests));
  }
  QVERIFY2(s.Rec.WaitForPrefix(outcome), qPrintable(s.Rec.Dump()));
  QTest::qWait(50);
  QCOMPARE(s.Api.Messages(), QStringList(requests, "hi"));
  // Taken once at most, and sent only when the gateway took it.
  QCOMPARE(s.Rec.Starting("sent").size(), outcome.startsWith("sent") ? 1 : 0);
  if (outcome.startsWith("notice")) {
    QTRY_COMPARE_WITH_TIMEOUT(s.Chat.LinkState(), TLinkState::WaitingToReconnect, Wait);
    QCOMPARE(s.Chat.LinkEnd(), TLinkEnd::Lost);
    QVERIFY2(s.Rec.Has("dropped 1"), qPrintable(s.Rec.Dump()));
  } else {
    QCOMPARE(s.Chat.LinkState(), TLinkState::Connected);
    QCOMPARE(s.Chat.Waiting(), 0);
  }
}

void tst_ChatApi::rateLimitResendsInOrder() {
  ScriptedChat s;
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  s.Chat.SetAntiFlood(false);  // only the gateway's limit holds the lines back here
  // a is taken; b is refused twice; then everything is taken.
  s.Api.Statuses = {{0, 0}, {6, 8}, {6, 8}};
  for (const char* line : {"a", "b", "c"}) QVERIFY(s.Chat.SendLine(line));
  QVERIFY(s.WaitForRequests(2));
  QTest::qWait(100);
  QCOMPARE(s.Api.Messages(), (QStringList{"a", "b"}));
  // The waits grow: the first, then twice as long.
  s.Clock.Advance(s.Chat, TBattleChat::ApiFirstWaitMs - 1);
  QTest::qWait(50);
  QCOMPARE(s.Api.Requests.size(), 2);
  s.Clock.Advance(s.Chat, 1);
  QVERIFY(s.WaitForRequests(3));
  s.Clock.Advance(s.Chat, TBattleChat::ApiFirstWaitMs);
  QTest::qWait(100);
  QCOMPARE(s.Api.Requests.size(), 3);
  s.Clock.Advance(s.Chat, TBattleChat::ApiFirstWaitMs);
  QVERIFY(s.WaitForRequests(4));
  // While refusals come, the next request waits as long too.
  QTest::qWait(100);
  QCOMPARE(s.Api.Requests.size(), 4);
  s.Clock.Advance(s.Chat, 2 * TBattleChat::ApiFirstWaitMs);
  QVERIFY(s.WaitForRequests(5));
  QVERIFY2(s.Rec.WaitFor("ratelimited 1"), qPrintable(s.Rec.Dump()));
  QCOMPARE(s.Api.Messages(), (QStringList{"a", "b", "b", "b", "c"}));
  QCOMPARE(s.Rec.Starting("sent"), (QStringList{"sent a", "sent b", "sent c"}));
  QCOMPARE(s.Rec.Starting("ratelimited").size(), 1);

  // A quiet minute later, lines go at the queue's pace again.
  s.Clock.Advance(s.Chat, TBattleChat::ApiQuietMs);
  for (const char* line : {"d", "e"}) QVERIFY(s.Chat.SendLine(line));
  QVERIFY(s.WaitForRequests(7));
  QVERIFY(s.Rec.WaitFor("sent e"));
  QCOMPARE(s.Api.Messages().mid(5), (QStringList{"d", "e"}));
}

void tst_ChatApi::silenceWatchPings() {
  ScriptedChat s;
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  int pongs = 0;
  const TApiPongEvent inner = s.Chat.Api()->OnPong;
  s.Chat.Api()->OnPong = [&](TObject* Sender, std::int64_t Ms) {
    ++pongs;
    inner(Sender, Ms);
  };
  s.Clock.Advance(s.Chat, TSilenceWatch::QuietMs);
  QTRY_COMPARE_WITH_TIMEOUT(pongs, 1, Wait);
  // The pong was heard: the link stays, and no line of the line link's keep-alive went.
  s.Clock.Advance(s.Chat, TSilenceWatch::AnswerMs);
  QTest::qWait(50);
  QCOMPARE(s.Chat.LinkState(), TLinkState::Connected);
  QCOMPARE(s.Api.Requests.size(), 0);
}

void tst_ChatApi::silentLinkGivenUp() {
  ScriptedApi api;
  std::int64_t proxyNow = 0;
  DelayProxy proxy(api.Server.serverPort(), [&] { return proxyNow; }, 1);
  QVERIFY(proxy.isListening());
  TBattleChat chat(nullptr);
  Recorder rec;
  rec.Attach(chat);
  FakeClock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Point(chat, QStringLiteral("ws://127.0.0.1:%1/v1/rpc/chat").arg(proxy.port()), "key");
  QCOMPARE(chat.Connect(), 0);
  QVERIFY2(rec.WaitFor("showuser alice|0000|[CHAT]"), qPrintable(rec.Dump()));
  // From now on the link holds every byte, both ways, for longer than the test runs.
  proxy.setDelay(std::int64_t{1} << 40, 0);
  ++proxyNow;  // the delay counts for what arrives at a new moment of its clock
  clock.Advance(chat, TSilenceWatch::QuietMs);
  QTest::qWait(50);
  QCOMPARE(chat.LinkState(), TLinkState::Connected);
  clock.Advance(chat, TSilenceWatch::AnswerMs);
  QTRY_COMPARE_WITH_TIMEOUT(chat.LinkState(), TLinkState::WaitingToReconnect, Wait);
  QCOMPARE(chat.LinkEnd(), TLinkEnd::Silent);
  QCOMPARE(api.Requests.size(), 0);  // the question was a ping, not a line
}

void tst_ChatApi::answerOverdue() {
  ScriptedChat s;
  s.Chat.SetReconnectAutomatically(true);
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  s.Api.Answer = false;
  QVERIFY(s.Chat.SendLine("anyone?"));
  QVERIFY(s.WaitForRequests(1, false));
  s.Clock.Advance(s.Chat, TBattleChat::ApiAnswerLimitMs - 1);
  QCOMPARE(s.Chat.LinkState(), TLinkState::Connected);
  s.Clock.Advance(s.Chat, 1);
  QVERIFY2(s.Rec.Has("notice The gateway did not answer a request within 60 s"), qPrintable(s.Rec.Dump()));
  QTRY_COMPARE_WITH_TIMEOUT(s.Chat.LinkState(), TLinkState::WaitingToReconnect, Wait);
  QCOMPARE(s.Chat.LinkEnd(), TLinkEnd::Lost);
}

void tst_ChatApi::problemsToldOnceAMinute() {
  ScriptedChat s;
  QVERIFY2(s.Enter(), qPrintable(s.Rec.Dump()));
  for (int i = 0; i < 3; ++i) s.Api.Send("not json");
  s.Api.Send(R"({"command":"Botapichat.NoSuchRequest","request_id":0,"payload":{}})");
  s.Api.Send(gateway::apiwire::message(Form::Wire, 2, "still here", "Channel"));
  QVERIFY(s.Rec.WaitFor("talk alice|0000|still here"));
  QCOMPARE(s.Rec.Starting("notice").size(), 2);
  s.Clock.Advance(s.Chat, TBattleChat::ApiNoticeMs);
  s.Api.Send("not json either");
  QTRY_COMPARE_WITH_TIMEOUT(s.Rec.Starting("notice").size(), 3, Wait);
  QCOMPARE(s.Chat.LinkState(), TLinkState::Connected);
}

QTEST_MAIN(tst_ChatApi)
#include "tst_chatapi.moc"
