// The guard on a chat client that speaks the chat API, against the local gateway's API side with
// line clients in the channel: it bans an enemy on entry by id, learns a refused ban from the
// gateway's answer (for that user alone), answers its owner's "!say", and says once that it
// cannot squelch spammers there.

#include "ChannelBot.h"
#include "InProcessApiGateway.h"

#include <QtTest>

#include <memory>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
constexpr int Wait = ScriptedClient::Timeout;

}  // namespace

class tst_GuardApi : public QObject {
  Q_OBJECT
 private slots:
  void guardsOverTheApi();
};

void tst_GuardApi::guardsOverTheApi() {
  gateway::GatewayConfig config = ApiConfig(gateway::apiwire::Form::Wire, false);
  config.admins.push_back("Root");  // whom the gateway never lets anyone ban
  ApiGatewayFixture gw(std::move(config));
  QVERIFY(gw.Ready());
  auto boss = gw.Gateway().logIn("Boss");

  TBattleChat chat(nullptr);
  chat.SetAntiFlood(false);
  chat.SetUserName("guard profile");
  chat.SetServer(gw.Url().toStdString());
  chat.SetPassword("k-good=with");
  QStringList sent, notes, refused;
  chat.OnLineSent = [&](TObject*, std::string Text) { sent << Q(Text); };
  chat.OnLineRefused = [&](TObject*, std::string Text, std::string) { refused << Q(Text); };
  TBotSettings s;
  s.Owner = "Boss";
  s.ProgramVersion = "Korvane test build";
  s.AutoBan = true;
  s.EnemiesOnly = true;
  s.Enemies = {"Eve", "Root"};
  s.SquelchSpammers = true;
  TChannelBot bot(&chat, nullptr);
  std::int64_t now = 1000000;
  bot.SetClock([&] { return now; });
  bot.SetSettings(s);
  bot.OnNote = [&](TObject*, TChannelBot::TNoteKind, std::string Text) { notes << Q(Text); };
  QCOMPARE(chat.Connect(), 0);
  QVERIFY(QTest::qWaitFor([&] { return chat.CurrentChannel() == "Chat"; }, Wait));
  QVERIFY(boss->waitForLine("1002 JOIN korbot 0011 [CHAT]"));

  // An administrator cannot be banned: the gateway refuses that one request...
  auto root = gw.Gateway().logIn("Root");
  QVERIFY2(QTest::qWaitFor([&] { return notes.join(' ').contains("would not ban Root"); }, Wait),
           qPrintable(notes.join(" | ")));
  // ... and the guard goes on guarding: the next enemy is banned by id.
  auto eve = gw.Gateway().logIn("Eve");
  QVERIFY(eve->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(QTest::qWaitFor([&] { return sent.contains("/ban Eve"); }, Wait));
  QVERIFY2(!notes.join(' ').contains("lacks the rights"), qPrintable(notes.join(" | ")));

  // The owner's whisper is a command; what it says goes to the channel as talk.
  boss->send("/w korbot !say order restored\r\n");
  QVERIFY(boss->waitForLine("1005 TALK korbot 0011 \"order restored\""));
  QCOMPARE(sent.count("/ban Root"), 0);
  QCOMPARE(sent.count("/ban Eve"), 1);

  // Two spammers: the API has no squelch, and the guard says so once instead of trying.
  auto carol = gw.Gateway().logIn("carol");
  auto dave = gw.Gateway().logIn("dave");
  for (int i = 0; i < 3; ++i) {
    carol->send("buy gold\r\n");
    dave->send("cheap gold\r\n");
  }
  carol->sync();
  dave->sync();
  now += TChannelBot::CommandQuietMs;  // the owner's last command is past its quiet time
  boss->send("/w korbot !say still here\r\n");
  QVERIFY(boss->waitForLine("1005 TALK korbot 0011 \"still here\""));
  QCOMPARE(notes.filter("cannot squelch").size(), 1);
  QCOMPARE(refused, QStringList{"/ban Root"});
  QVERIFY(sent.filter("/squelch").isEmpty());
}

QTEST_MAIN(tst_GuardApi)
#include "tst_guardapi.moc"
