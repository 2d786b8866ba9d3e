// The local gateway's chat API side, spoken to frame by frame: its two forms of updates, its
// answers, and what it refuses (texts that would end a line, requests before their time).

#include "InProcessGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QtTest>

namespace {

// A WebSocket client that keeps every message it receives, parsed.
class RawApiClient {
 public:
  // The handler runs when the event loop delivers a text frame, so m_messages grows while a test
  // waits. A frame that holds no JSON object is kept as an empty object, which matches no command.
  explicit RawApiClient(const QString& url) {
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString& m) { m_messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
    m_socket.open(QUrl(url));
  }
  bool waitConnected() {
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, ScriptedClient::Timeout);
  }
  // Ids count from 1, as m_id is raised before it is used: enter() sends 1 and 2. waitAnswer()
  // looks for the latest id alone, so a test takes one answer before it makes the next request.
  void request(const char* command, const QJsonObject& payload = {}) {
    m_socket.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"command", command}, {"request_id", ++m_id}, {"payload", payload}}).toJson()));
  }
  // The answer to the last request: "area/code".
  QString waitAnswer() {
    // Stays in place when no answer comes in time, so a failed comparison shows this text instead
    // of a status.
    QString status = QStringLiteral("<no answer>");
    (void)QTest::qWaitFor([&] {
      for (const QJsonObject& m : m_messages) {
        // The wire form spells the id "requestId" and the document form "request_id"; taking
        // either lets one client serve both.
        const QJsonValue id = m.contains("request_id") ? m.value("request_id") : m.value("requestId");
        // The suffix tells an answer from an event, and the id keeps an earlier answer from
        // passing for the new one.
        if (m.value("command").toString().endsWith("Response") && id.toInt() == m_id) {
          const QJsonObject s = m.value("status").toObject();
          // Area 8 with code 2 becomes "8/2". A number that is missing reads as 0.
          status = QString::number(s.value("area").toInt()) + "/" + QString::number(s.value("code").toInt());
          return true;
        }
      }
      return false;
    }, ScriptedClient::Timeout);
    return status;
  }
  // The events received so far whose command ends so.
  QList<QJsonObject> events(const char* suffix) const {
    QList<QJsonObject> out;
    for (const QJsonObject& m : m_messages)
      if (m.value("command").toString().endsWith(QLatin1StringView(suffix))) out << m.value("payload").toObject();
    return out;
  }
  // Looks through every message since the connection opened and consumes none, so one that came
  // before the call counts too. The match therefore has to be one that no earlier message meets.
  bool waitFor(const std::function<bool(const QJsonObject&)>& match) {
    return QTest::qWaitFor([&] { return std::any_of(m_messages.begin(), m_messages.end(), match); },
                           ScriptedClient::Timeout);
  }
  // Authenticated, in chat, and past the message of the day.
  bool enter(const char* key) {
    // Each step waits for the one before it, since a ConnectRequest ahead of authentication is
    // refused with 8/1. Once the message of the day has ended, the arrival events are in
    // m_messages, and tests can index it without waiting again.
    if (!waitConnected()) return false;
    request("Botapiauth.AuthenticateRequest", {{"api_key", key}});
    if (waitAnswer() != "0/0") return false;
    request("Botapichat.ConnectRequest");
    return waitAnswer() == "0/0" && waitFor([](const QJsonObject& m) {
             return m.value("payload").toObject().value("message").toString() == "motd-end";
           });
  }
  // Declared before m_socket and so destroyed after it: the list outlives the handler that appends
  // to it.
  QList<QJsonObject> m_messages;

 private:
  QWebSocket m_socket;
  int m_id = 0;
};

// Runs one gateway with two listeners, chat and API, each on a port the system picks. If the chat
// side fails to listen, the API side is not tried and ready() is false.
class ApiSide {
 public:
  explicit ApiSide(gateway::apiwire::Form Form) : m_gateway(config(Form)) {
    m_ready = m_gateway.isListening() && m_gateway.gateway().listenApi(QHostAddress(QHostAddress::LocalHost), 0);
  }
  bool ready() const { return m_ready; }
  QString url() { return m_gateway.gateway().api()->url(); }
  InProcessGateway& gateway() { return m_gateway; }

 private:
  static gateway::GatewayConfig config(gateway::apiwire::Form form) {
    gateway::GatewayConfig c = quietConfig();
    // A bot that authenticates with "key1" appears in chat as korbot, the name the tests expect in
    // events and in bob's lines.
    c.api.keys = {{"key1", "korbot"}};
    c.api.form = form;
    return c;
  }
  InProcessGateway m_gateway;
  bool m_ready = false;
};

// Gives the first update that names the user, the one sent on arrival. Without one the result is
// an empty object, and the checks on its fields fail.
QJsonObject updateFor(const RawApiClient& client, const QString& name) {
  for (const QJsonObject& p : client.events("UserUpdateEventRequest"))
    if (p.value("toon_name").toString() == name) return p;
  return {};
}

}  // namespace

// Qt Test runs the private slots in the order declared; the slot ending in _data fills the table
// of rows for its namesake, which then runs once for each row.
class TestGatewayApi : public QObject {
  Q_OBJECT
 private slots:
  void wireForm();
  void documentForm();
  void requestsBeforeTheirTime();
  void textsThatWouldEndALine_data();
  void textsThatWouldEndALine();
  void slashTextIsTalk();
};

void TestGatewayApi::wireForm() {
  ApiSide side(gateway::apiwire::Form::Wire);
  QVERIFY(side.ready());
  // Bob logs in before the bot, so he holds the channel's operator flag and is there to be listed
  // when it enters.
  auto bob = side.gateway().logIn("bob");
  RawApiClient api(side.url());
  QVERIFY(api.enter("key1"));
  // The bot first, with its flags; then the channel; then those present.
  const QStringList commands = [&] {
    QStringList c;
    for (const QJsonObject& m : api.m_messages) c << m.value("command").toString();
    return c;
  }();
  // Cut to five because the message of the day follows these.
  QCOMPARE(commands.mid(0, 5), (QStringList{"Botapiauth.AuthenticateResponse", "Botapichat.ConnectResponse",
                                            "Botapichat.UserUpdateEventRequest", "Botapichat.ConnectEventRequest",
                                            "Botapichat.UserUpdateEventRequest"}));
  QCOMPARE(api.m_messages[0].value("requestId").toInt(), 1);  // the traffic's spelling
  const QJsonObject self = api.m_messages[2].value("payload").toObject();
  QCOMPARE(self.value("toon_name").toString(), QStringLiteral("korbot"));
  QVERIFY(self.value("user_id").isDouble());
  QCOMPARE(api.m_messages[3].value("payload").toObject().value("channel").toString(), QStringLiteral("Chat"));
  const QJsonObject bobs = updateFor(api, "bob");
  QCOMPARE(bobs.value("flag").toArray(), QJsonArray{"Moderator"});
  QCOMPARE(bobs.value("attribute").toArray(), (QJsonArray{QJsonObject{{"key", "ProgramId"}, {"value", "CHAT"}}}));
  // A known user's update carries no name: bob hands the channel to the bot and loses his op.
  const qint64 bobId = bobs.value("user_id").toInteger();
  bob->send("/designate korbot\r\n");
  // The id is all that identifies him here. His first update carried Moderator, so an empty flag
  // list marks a later one; a missing list reads as empty too.
  const auto bobsLoss = [&](const QJsonObject& m) {
    const QJsonObject p = m.value("payload").toObject();
    return m.value("command") == "Botapichat.UserUpdateEventRequest" && p.value("user_id").toInteger() == bobId &&
           p.value("flag").toArray().isEmpty();
  };
  QVERIFY(api.waitFor(bobsLoss));
  // The same match has just succeeded, so the search ends on a message and not at end().
  const auto loss = std::find_if(api.m_messages.begin(), api.m_messages.end(), bobsLoss);
  QVERIFY(!loss->value("payload").toObject().contains("toon_name"));
  // Talk with the speaker's id; a whisper with its sender's.
  bob->send("hello\r\n");
  QVERIFY(api.waitFor([&](const QJsonObject& m) {
    const QJsonObject p = m.value("payload").toObject();
    return p.value("type") == "Channel" && p.value("message") == "hello" && p.value("user_id").toInteger() == bobId;
  }));
}

// The scene of wireForm() again. There ids are numbers, and flags and attributes are lists; here
// ids are strings and both are objects keyed by name.
void TestGatewayApi::documentForm() {
  ApiSide side(gateway::apiwire::Form::Document);
  QVERIFY(side.ready());
  auto bob = side.gateway().logIn("bob");
  RawApiClient api(side.url());
  QVERIFY(api.enter("key1"));
  QCOMPARE(api.m_messages[0].value("request_id").toInt(), 1);
  const QJsonObject bobs = updateFor(api, "bob");
  QVERIFY(bobs.value("user_id").isString());
  QCOMPARE(bobs.value("flags").toObject(), (QJsonObject{{"Moderator", true}}));
  QCOMPARE(bobs.value("attributes").toObject(), (QJsonObject{{"ProgramId", "CHAT"}}));
  // Every update names its user, known or not.
  bob->send("/designate korbot\r\n");
  // His arrival update held Moderator, so empty flags can only match one sent after the handover.
  QVERIFY(api.waitFor([&](const QJsonObject& m) {
    const QJsonObject p = m.value("payload").toObject();
    return p.value("toon_name") == "bob" && p.value("flags").toObject().isEmpty();
  }));
}

// Takes one connection through its stages: not authenticated, wrong key, authenticated but not in
// chat. It does without enter(), which would pass over them. A refusal does not end the
// connection, as the later requests are still answered.
void TestGatewayApi::requestsBeforeTheirTime() {
  ApiSide side(gateway::apiwire::Form::Wire);
  QVERIFY(side.ready());
  RawApiClient api(side.url());
  QVERIFY(api.waitConnected());
  api.request("Botapichat.SendMessageRequest", {{"message", "too soon"}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/1"));
  api.request("Botapichat.ConnectRequest");
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/1"));
  api.request("Botapiauth.AuthenticateRequest", {{"api_key", "wrong"}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/2"));
  api.request("Botapiauth.AuthenticateRequest", {{"api_key", "key1"}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("0/0"));
  // Still 8/1 with a good key, because no ConnectRequest has been accepted yet.
  api.request("Botapichat.SendMessageRequest", {{"message", "still too soon"}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/1"));
  api.request("Botapichat.WhoisRequest", {{"user_id", 1}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/2"));
  // Neither authentication nor the refused ConnectRequest adds a connection to the chat server.
  QCOMPARE(side.gateway().gateway().server().connectionCount(), std::size_t(0));
}

void TestGatewayApi::textsThatWouldEndALine_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QJsonObject>("payload");
  // Passed on as it stands, this text would be two lines, the second a /ban command in the bot's
  // name.
  QTest::newRow("CR LF in talk") << "Botapichat.SendMessageRequest" << QJsonObject{{"message", "hi\r\n/ban bob"}};
  QTest::newRow("LF in an emote") << "Botapichat.SendEmoteRequest" << QJsonObject{{"message", "waves\n1005 TALK x"}};
  // The explicit length of 3 keeps the NUL and the "b"; without it the text would end at the NUL
  // and be a plain "a".
  QTest::newRow("NUL in talk") << "Botapichat.SendMessageRequest" << QJsonObject{{"message", QString::fromUtf8("a\0b", 3)}};
  // One byte over the limit, as each x takes one byte in UTF-8.
  QTest::newRow("over 255 bytes") << "Botapichat.SendMessageRequest" << QJsonObject{{"message", QString(256, u'x')}};
  QTest::newRow("message a number") << "Botapichat.SendMessageRequest" << QJsonObject{{"message", 5}};
  QTest::newRow("unban a name with a blank") << "Botapichat.UnbanUserRequest" << QJsonObject{{"toon_name", "bob x"}};
  QTest::newRow("ban an id never given") << "Botapichat.BanUserRequest" << QJsonObject{{"user_id", 9999}};
}

void TestGatewayApi::textsThatWouldEndALine() {
  QFETCH(QString, command);
  QFETCH(QJsonObject, payload);
  ApiSide side(gateway::apiwire::Form::Wire);
  QVERIFY(side.ready());
  auto bob = side.gateway().logIn("bob");
  RawApiClient api(side.url());
  QVERIFY(api.enter("key1"));
  // The temporary from toUtf8() lives until the call returns, which is long enough because
  // request() copies the command into its JSON.
  api.request(command.toUtf8().constData(), payload);
  QCOMPARE(api.waitAnswer(), QStringLiteral("8/2"));
  // Nothing reached the channel but the bot's arrival.
  QCOMPARE(bob->sync(), (QList<QByteArray>{"1002 JOIN korbot 0010 [CHAT]"}));
}

void TestGatewayApi::slashTextIsTalk() {
  ApiSide side(gateway::apiwire::Form::Wire);
  QVERIFY(side.ready());
  auto bob = side.gateway().logIn("bob");
  RawApiClient api(side.url());
  QVERIFY(api.enter("key1"));
  // Run as a command, this would move the bot out of Chat. Bob, who stays there, gets it as talk
  // with the slash kept.
  api.request("Botapichat.SendMessageRequest", {{"message", "/join Elsewhere"}});
  QCOMPARE(api.waitAnswer(), QStringLiteral("0/0"));
  QVERIFY(bob->waitForLine("1005 TALK korbot 0010 \"/join Elsewhere\""));
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it, or the program would not link.
QTEST_MAIN(TestGatewayApi)
#include "tst_gatewayapi.moc"
