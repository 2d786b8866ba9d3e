// What is typed (or sent by the guard) as the chat API's requests: each command line to its
// request's JSON, the refusals, and the request ids that the answers are matched by.

#include "ApiRequest.h"
#include "ApiSession.h"
#include "ApiUrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The bot, bob (an id as a number) and Carol (an id the gateway quoted) in the channel.
TApiSession Channel() {
  // Each call replays the same frames into a new session and hands it back by value, so a test can
  // change its copy without touching another test's. The frames go through the real decoder rather
  // than setting fields by hand.
  TApiSession s;
  // The order matters: user 9 has to arrive before the leave frame can remove it, which makes
  // "gone" a name once known but no longer present. The name of user 7 is written with JSON
  // escapes, so it becomes UTF-8 only after decoding; a row below types those UTF-8 bytes and
  // expects id 7.
  const QByteArray frames[] = {
      R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"user_id":1,"toon_name":"korbot"}})",
      R"({"command":"Botapichat.ConnectEventRequest","payload":{"channel":"Clan Korv"}})",
      R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"user_id":5,"toon_name":"bob"}})",
      R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"user_id":"12","toon_name":"Carol"}})",
      R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"user_id":7,"toon_name":"d\u00e9j\u00e0"}})",
      R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"user_id":9,"toon_name":"gone"}})",
      R"({"command":"Botapichat.UserLeaveEventRequest","payload":{"user_id":9}})",
  };
  // What the decoder returns is dropped here, since the tests need just the state it leaves in the
  // session.
  for (const QByteArray& f : frames) DecodeApiFrame(s, f, 0);
  return s;
}

}  // namespace

// QtTest runs each private slot as a test, but a slot named like another with _data at its end
// fills that one's table, and the other then runs once per row. No two slots share a session, so
// their order does not matter.
class tst_ApiRequest : public QObject {
  Q_OBJECT
 private slots:
  void lines_data();
  void lines();
  void idsAndPending();
  void authenticateCarriesTheKeyOnly();
  void urls_data();
  void urls();
};

// A row expects either a request or a refusal. The empty request column is what sends lines() into
// its refusal branch, so a row made by sent() must have JSON in it.
void tst_ApiRequest::lines_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QByteArray>("request");  // the JSON expected without its request id; empty when refused
  QTest::addColumn<QString>("refusal");     // a part of the reason
  const auto sent = [](const char* name, QByteArray line, QByteArray json) {
    QTest::newRow(name) << line << json << QString();
  };
  const auto refused = [](const char* name, QByteArray line, const char* why) {
    QTest::newRow(name) << line << QByteArray() << QString::fromUtf8(why);
  };
  sent("talk", "hello all", R"({"command":"Botapichat.SendMessageRequest","payload":{"message":"hello all"}})");
  // An empty line is no refusal: it becomes a message with empty text.
  sent("empty talk", "", R"({"command":"Botapichat.SendMessageRequest","payload":{"message":""}})");
  // A slash makes a command only at the very start of the line; here both slashes stay in the
  // text.
  sent("talk with a slash inside", "a/b /c", R"({"command":"Botapichat.SendMessageRequest","payload":{"message":"a/b /c"}})");
  sent("/me", "/me waves", R"({"command":"Botapichat.SendEmoteRequest","payload":{"message":"waves"}})");
  sent("/emote", "/emote bows deeply", R"({"command":"Botapichat.SendEmoteRequest","payload":{"message":"bows deeply"}})");
  sent("/ME in capitals", "/ME shouts", R"({"command":"Botapichat.SendEmoteRequest","payload":{"message":"shouts"}})");
  // The first word after the command is the name and the rest is text, so the second "bob" stays
  // in the message while the first turns into id 5.
  sent("/w by id", "/w bob psst, bob", R"({"command":"Botapichat.SendWhisperRequest","payload":{"message":"psst, bob","user_id":5}})");
  sent("/whisper, name case ignored", "/whisper BOB hi there",
       R"({"command":"Botapichat.SendWhisperRequest","payload":{"message":"hi there","user_id":5}})");
  // The id goes back in the form the gateway used: Carol's came quoted, so "12" must be a JSON
  // string here, while bob's 5 stays a number.
  sent("/m to a quoted id", "/m carol x", R"({"command":"Botapichat.SendWhisperRequest","payload":{"message":"x","user_id":"12"}})");
  // Just one blank separates the name from the text. Of the two typed, the second belongs to the
  // message, which therefore starts with a blank.
  sent("/msg", "/msg bob  two blanks", R"({"command":"Botapichat.SendWhisperRequest","payload":{"message":" two blanks","user_id":5}})");
  sent("/w to a UTF-8 name", "/w d\xc3\xa9j\xc3\xa0 salut",
       R"({"command":"Botapichat.SendWhisperRequest","payload":{"message":"salut","user_id":7}})");
  sent("/ban by id", "/ban bob", R"({"command":"Botapichat.BanUserRequest","payload":{"user_id":5}})");
  // Unlike whispered text, blanks around a lone name are dropped, so "  bob  " still finds id 5.
  sent("/ban with blanks", "/ban   bob  ", R"({"command":"Botapichat.BanUserRequest","payload":{"user_id":5}})");
  sent("/kick by id", "/kick Carol", R"({"command":"Botapichat.KickUserRequest","payload":{"user_id":"12"}})");
  // Unban sends the name itself and looks nothing up: mallory is not among the channel's users,
  // yet the line is accepted.
  sent("/unban by name, in the channel or not", "/unban mallory",
       R"({"command":"Botapichat.UnbanUserRequest","payload":{"toon_name":"mallory"}})");
  sent("/designate", "/designate bob", R"({"command":"Botapichat.SendSetModeratorRequest","payload":{"user_id":5}})");
  // Text bytes as the screen reads them: Windows-1252, or UTF-8 where they are valid UTF-8.
  sent("Windows-1252 text", "caf\xe9 \x80", R"({"command":"Botapichat.SendMessageRequest","payload":{"message":"café €"}})");
  // The bytes C3 A9 could also be read as two Windows-1252 characters. Expecting one é shows that
  // valid UTF-8 wins; in the row before, E9 followed by a blank is not valid UTF-8, so that text
  // falls back to Windows-1252.
  sent("UTF-8 text", "caf\xc3\xa9", R"({"command":"Botapichat.SendMessageRequest","payload":{"message":"café"}})");

  refused("/w to a name not in the channel", "/w mallory hi", "mallory is not in the channel");
  refused("/w to one who left", "/w gone hi", "gone is not in the channel");
  refused("/ban a name not in the channel", "/ban mallory", "mallory is not in the channel");
  refused("/kick a name not in the channel", "/kick mallory", "mallory is not in the channel");
  refused("/designate a name not in the channel", "/designate mallory", "mallory is not in the channel");
  // The name is found but no text follows, which has its own reason, distinct from the missing
  // name in the next row.
  refused("/w without text", "/w bob", "nothing to whisper");
  refused("/w without a name", "/w", "needs the name of a user");
  // Blanks alone do not count as a name.
  refused("/ban without a name", "/ban  ", "needs the name of a user");
  refused("/unban without a name", "/unban", "needs a name");
  // Commands the API has no request for are refused by name instead of going out as talk, where
  // the whole channel would read them.
  refused("/join", "/join Clan Other", "/join cannot be sent: the chat API only talks");
  refused("/channel", "/channel Op Korv", "/channel cannot be sent");
  refused("/whois", "/whois bob", "/whois cannot be sent");
  refused("/whereis", "/whereis bob", "/whereis cannot be sent");
  refused("/squelch", "/squelch bob", "/squelch cannot be sent");
  refused("/unsquelch", "/unsquelch bob", "/unsquelch cannot be sent");
  refused("/r", "/r thanks", "/r cannot be sent");
  refused("/anti-idle", "/anti-idle", "/anti-idle cannot be sent");
  // A lone slash counts as a command with an empty name, not as a message.
  refused("a slash alone", "/", "/ cannot be sent");
}

void tst_ApiRequest::lines() {
  QFETCH(QByteArray, line);
  QFETCH(QByteArray, request);
  QFETCH(QString, refusal);
  TApiSession s = Channel();
  // Taken before the line is read, so that the refusal branch can show that a refused line leaves
  // no entry waiting for an answer that would never come.
  const std::size_t pendingBefore = s.Pending.size();
  // The length is passed along so that the bytes are copied as they are, without stopping at a
  // NUL.
  const TApiLineRequest r = ApiRequestForLine(s, std::string(line.constData(), static_cast<std::size_t>(line.size())));
  if (request.isEmpty()) {
    QVERIFY(!r.Request);
    QVERIFY2(QString::fromStdString(r.Refusal.Reason).contains(refusal), r.Refusal.Reason.c_str());
    QCOMPARE(s.Pending.size(), pendingBefore);
    return;
  }
  QVERIFY2(r.Request, r.Refusal.Reason.c_str());
  std::int64_t id = 0;
  // Encoding is the step that gives the request its id, writes it into the JSON and reports it
  // through the last argument. "the line" is only what the session remembers; it must not show up
  // in the JSON.
  const QByteArray json = EncodeApiRequest(s, *r.Request, "the line", {}, &id);
  QJsonObject got = QJsonDocument::fromJson(json).object();
  QCOMPARE(got.value("request_id").toInteger(), id);
  // The id depends on what the session has sent before, so it is checked by itself and taken out
  // before the rest is compared.
  got.remove("request_id");
  // Comparing parsed objects ignores key order and spacing but still tells the number 5 from the
  // string "5", and fails on any extra key.
  QCOMPARE(got, QJsonDocument::fromJson(request).object());
}

void tst_ApiRequest::idsAndPending() {
  TApiSession s = Channel();
  std::int64_t a = 0, b = 0;
  const auto whisper = ApiRequestForLine(s, "/w bob one");
  EncodeApiRequest(s, *whisper.Request, "/w bob one", {}, &a);
  EncodeApiRequest(s, *ApiRequestForLine(s, "two").Request, "two", {}, &b);
  // Both started at 0, so a > 0 also shows that the id was really handed back.
  QVERIFY(a > 0 && b > a);
  QCOMPARE(s.Pending.size(), std::size_t(2));
  // The entry keeps the line as typed beside its parsed parts: the answer needs them later, as the
  // end of this test shows.
  QCOMPARE(s.Pending.at(a).Line, std::string("/w bob one"));
  QCOMPARE(int(s.Pending.at(a).Request), int(TApiCommand::SendWhisperRequest));
  QCOMPARE(s.Pending.at(a).Target, std::string("bob"));
  QCOMPARE(s.Pending.at(a).Text, std::string("one"));
  // The answers are matched by id, in whichever order they come.
  const auto answer = [&](const char* command, std::int64_t id) {
    // The frame carries just a command and an id, with no payload, so whatever else the outcome
    // holds must come from the pending entry.
    return DecodeApiFrame(s, QByteArray("{\"command\":\"") + command + "\",\"request_id\":" + QByteArray::number(id) + "}", 0);
  };
  // The later request is answered first; matching by arrival order would give back the whisper's
  // line here.
  const TApiOutcome second = answer("Botapichat.SendMessageResponse", b);
  QVERIFY(second.Answer);
  QCOMPARE(second.Answer->Line, std::string("two"));
  const TApiOutcome first = answer("Botapichat.SendWhisperResponse", a);
  QVERIFY(first.Answer);
  QCOMPARE(first.Events.size(), std::size_t(1));
  // Speaker and text are the Target and Text stored when the whisper was encoded.
  QCOMPARE(std::string(first.Events[0].EventID) + " " + first.Events[0].Speaker + " " + first.Events[0].EventText,
           std::string("1010 bob one"));
  // An answer uses up its entry, so after both nothing is left waiting.
  QVERIFY(s.Pending.empty());
}

void tst_ApiRequest::authenticateCarriesTheKeyOnly() {
  TApiSession s;
  const QByteArray json = EncodeApiRequest(s, TApiRequest::Of(TApiCommand::AuthenticateRequest), {}, "s3cr3t-key");
  const QJsonObject got = QJsonDocument::fromJson(json).object();
  QCOMPARE(got.value("command").toString(), QStringLiteral("Botapiauth.AuthenticateRequest"));
  QCOMPARE(got.value("payload").toObject(), (QJsonObject{{"api_key", "s3cr3t-key"}}));
  // What the session keeps of it holds no key.
  QCOMPARE(s.Pending.size(), std::size_t(1));
  // With a single entry, begin() is the authenticate request. It is still tracked by id, but the
  // fields that could repeat what was sent are empty.
  const TApiPending& p = s.Pending.begin()->second;
  QVERIFY(p.Line.empty() && p.Text.empty() && p.Target.empty());
  // The same key is passed in again on purpose: a request other than the authenticate one must
  // leave it out, so the connect payload has no members.
  const QJsonObject connect =
      QJsonDocument::fromJson(EncodeApiRequest(s, TApiRequest::Of(TApiCommand::ConnectRequest), {}, "s3cr3t-key")).object();
  QCOMPARE(connect.value("payload").toObject(), QJsonObject());
}

void tst_ApiRequest::urls_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<bool>("isApi");
  QTest::addColumn<QString>("refusal");  // a part of it; empty: accepted
  QTest::newRow("official") << OfficialApiUrl << true << QString();
  QTest::newRow("wss anywhere") << "wss://chat.example.net:8443/v1/rpc/chat" << true << QString();
  QTest::newRow("WSS in capitals") << "WSS://chat.example.net/" << true << QString();
  QTest::newRow("ws to 127.0.0.1") << "ws://127.0.0.1:6113/" << true << QString();
  QTest::newRow("ws to 127.3.4.5") << "ws://127.3.4.5:6113/v1/rpc/chat" << true << QString();
  QTest::newRow("ws to ::1") << "ws://[::1]:6113/" << true << QString();
  QTest::newRow("ws to a private address") << "ws://192.168.1.10:6113/" << true << "only for a loopback address";
  QTest::newRow("ws to a public address") << "ws://8.8.8.8/" << true << "only for a loopback address";
  QTest::newRow("ws to a name") << "ws://connect-bot.classic.blizzard.com/v1/rpc/chat" << true << "use wss://";
  // Only a literal address counts for plain ws, since what a name resolves to is not known from
  // the URL.
  QTest::newRow("ws to localhost, a name") << "ws://localhost:6113/" << true << "only for a loopback address";
  QTest::newRow("ws to 0.0.0.0") << "ws://0.0.0.0:6113/" << true << "only for a loopback address";
  QTest::newRow("ws without a host") << "ws:///chat" << true << "no host";
  QTest::newRow("a gateway host") << "useast.battle.net" << false << "not a ws:// or wss:// URL";
  QTest::newRow("http") << "http://127.0.0.1/" << false << "not a ws:// or wss:// URL";
}

void tst_ApiRequest::urls() {
  QFETCH(QString, url);
  QFETCH(bool, isApi);
  QFETCH(QString, refusal);
  QCOMPARE(IsApiUrl(url.toStdString()), isApi);
  // StrictMode keeps QUrl from repairing a malformed URL, so the check sees what was typed.
  const QString why = QString::fromStdString(CheckApiUrl(QUrl(url, QUrl::StrictMode)));
  if (refusal.isEmpty())
    QVERIFY2(why.isEmpty(), qPrintable(why));
  else
    QVERIFY2(why.contains(refusal), qPrintable(why));
}

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_ApiRequest)
#include "tst_apirequest.moc"
