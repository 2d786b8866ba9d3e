// The guard on a chat client that speaks the chat API, against the local gateway's API side with
// line clients in the channel: it bans an enemy on entry by id, learns a refused ban from the
// gateway's answer (for that user alone), and answers its owner's "!say".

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
  QStringList sent, notes;
  chat.OnLineSent = [&](TObject*, std::string Text) { sent << Q(Text); };
  TBotSettings s;
  s.Owner = "Boss";
  s.ProgramVersion = "Korvane test build";
  s.AutoBan = true;
  s.EnemiesOnly = true;
  s.Enemies = {"Eve", "Root"};
  TChannelBot bot(&chat, nullptr);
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
}

QTEST_MAIN(tst_GuardApi)
#include "tst_guardapi.moc"
