// The channel bot on a real chat client against the local gateway, with scripted users: who
// may command it, each command word and where its answer goes, Autoban on entry and on
// arrival, key-word responses and their quiet time, the anti-idle count, Squelch Spammers,
// the side buttons' questions, and that nothing it says is ever run as a gateway command.

#include "BotText.h"
#include "ChannelBot.h"
#include "InProcessGateway.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

constexpr int Wait = ScriptedClient::Timeout;

// Admin: the bot's account is an administrator, who may ban anywhere; otherwise it is at most
// the tempOP of a channel it made, who may not.
gateway::GatewayConfig NoQuota(bool Admin) {
  gateway::GatewayConfig config = quietConfig();
  config.quota = false;  // these tests are about the bot, not the gateway's flood rule
  config.admins = {"Root"};
  if (Admin) config.admins.push_back("Warden");
  return config;
}

// The gateway, the bot ("Warden") on its own chat client in the channel "Guard" (which it
// made), and what the bot sent and reported.
class TRig {
 public:
  explicit TRig(const TBotSettings& Settings, bool Admin = true) : Gateway(NoQuota(Admin)) {
    Chat.SetAntiFlood(false);  // pacing is the queue's business; here lines leave at once
    Chat.OnLineSent = [this](TObject*, std::string Text) {
      Sent << Q(Text);
      if (AfterSent) AfterSent(Q(Text));
    };
    Chat.OnInfo = [this](TObject*, std::string, std::string, std::string Text) { Infos << Q(Text); };
    Chat.OnError = [this](TObject*, std::string, std::string, std::string, std::string, std::string Text) {
      Errors << Q(Text);
    };
    Chat.OnJoin = [this](TObject*, std::string Name, std::string, std::string) { Joins << Q(Name); };
    Chat.OnTalk = [this](TObject*, std::string, std::string, std::string) { Order << "window"; };
    Bot = std::make_unique<TChannelBot>(&Chat, nullptr);
    Bot->SetClock([this] { return Now; });
    Bot->SetSettings(Settings);
    Bot->OnNote = [this](TObject*, TChannelBot::TNoteKind, std::string Text) { Notes << Q(Text); };
    Bot->OnShutdown = [this](TObject*) { Order << "shutdown"; };
  }

  // Logs the bot in and takes it to Channel.
  bool Start(const QString& Channel = QStringLiteral("Guard")) {
    Chat.SetUserName("Warden");
    Chat.SetServer("127.0.0.1");
    Chat.SetPort(Gateway.port());
    if (Chat.Connect() != 0) return false;
    if (!QTest::qWaitFor([this] { return Chat.CurrentChannel() == "Chat"; }, Wait)) return false;
    Chat.SendLine("/channel " + Channel.toStdString());
    return QTest::qWaitFor([&] { return Q(Chat.CurrentChannel()) == Channel; }, Wait);
  }

  // A scripted user, logged in and in Channel.
  std::unique_ptr<ScriptedClient> Enter(const QByteArray& Name, const QByteArray& Channel = "Guard") {
    auto client = Gateway.logIn(Name);
    client->send("/join " + Channel + "\r\n");
    client->waitForLine("1007 CHANNEL \"" + Channel + "\"");
    return client;
  }

  // Everything the gateway sent the bot before now has been handled by it, and whatever it
  // answered has left: the bot's own question goes back after those lines.
  bool Barrier() {
    const qsizetype before = Infos.size();
    Chat.SendLine("/whoami");
    return QTest::qWaitFor(
        [&] {
          for (qsizetype i = before; i < Infos.size(); ++i)
            if (Infos[i].startsWith("You are Warden")) return true;
          return false;
        },
        Wait);
  }
  // A line from a scripted user has reached the gateway, then the bot has handled it.
  bool Handled(ScriptedClient& From) {
    From.sync();
    return Barrier();
  }
  // One line from a user, handled; then the speaker's quiet time for commands has passed.
  bool Says(ScriptedClient& From, const QByteArray& Line) {
    From.send(Line + "\r\n");
    const bool handled = Handled(From);
    Now += TChannelBot::CommandQuietMs;
    return handled;
  }
  // The bot's lines other than its own barriers and the fillers that spend the quota.
  QStringList Said() const {
    QStringList said;
    for (const QString& line : Sent)
      if (line != "/whoami" && !line.startsWith("/channel ") && !line.startsWith("filler ")) said << line;
    return said;
  }

  // The chat client's queue on the test's clock (before Start).
  void DriveClock() {
    Chat.SetClock([this] { return ChatNow; });
  }
  // Lines are paced from now on and the clock stands still: once the quota is spent, as it is
  // here, every line waits.
  void Hold() {
    Chat.SetAntiFlood(true);
    for (int i = 0; i < 6; ++i) Chat.SendLine("filler " + std::to_string(i));
  }
  // One window of the gateway's quota later: what it lets go leaves.
  void NextWindow() {
    ChatNow += FloodQuota::WindowSeconds * 1000 + Chat.QueueSlack();
    Chat.SetAntiFlood(true);  // the queue looks at the clock again
  }
  // Whatever waits leaves now, and every line after it at once.
  void ReleaseAll() { Chat.SetAntiFlood(false); }

  InProcessGateway Gateway;
  TBattleChat Chat{nullptr};
  std::unique_ptr<TChannelBot> Bot;
  std::int64_t Now = 50'000'000;
  std::int64_t ChatNow = 1'000'000;
  std::function<void(const QString&)> AfterSent;
  QStringList Sent, Infos, Errors, Joins, Notes, Order;
};

// A gateway scripted line by line on a loopback socket, for what the local gateway never says
// (PvPGN's answers to a ban, the same flags said again): the bot logs in on it, and the test
// says what the gateway says and reads what the bot sends.
class TWireRig {
 public:
  explicit TWireRig(const TBotSettings& Settings) {
    Server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    Chat.SetAntiFlood(false);
    Chat.OnInfo = [this](TObject*, std::string, std::string, std::string Text) { Infos << Q(Text); };
    Bot = std::make_unique<TChannelBot>(&Chat, nullptr);
    Bot->SetClock([this] { return Now; });
    Bot->SetSettings(Settings);
    Bot->OnNote = [this](TObject*, TChannelBot::TNoteKind, std::string Text) { Notes << Q(Text); };
  }

  // Logs the bot in as Warden with its own flags, into "Guard" with Members ("NAME FLAGS").
  bool Start(const QByteArray& Flags, const QByteArrayList& Members) {
    Chat.SetUserName("Warden");
    Chat.SetPassword("pw");
    Chat.SetServer("127.0.0.1");
    Chat.SetPort(Server.serverPort());
    if (Chat.Connect() != 0 || !Server.waitForNewConnection(Wait)) return false;
    Conn = Server.nextPendingConnection();
    QObject::connect(Conn, &QTcpSocket::readyRead, [this] { In += Conn->readAll(); });
    const QByteArray login = "\x03\x04Warden\n\rpw\n\r";
    if (!QTest::qWaitFor([&] { return In.startsWith(login); }, Wait)) return false;
    In.remove(0, login.size());
    QByteArray lines = "2010 NAME Warden\r\n1007 CHANNEL \"Guard\"\r\n1001 USER Warden " + Flags + " [CHAT]\r\n";
    for (const QByteArray& member : Members) lines += "1001 USER " + member + " [CHAT]\r\n";
    Send(lines);
    return QTest::qWaitFor([this] { return Chat.CurrentChannel() == "Guard"; }, Wait);
  }
  void Send(const QByteArray& Lines) {
    Conn->write(Lines);
    Conn->flush();
  }
  // The bot has handled every line sent to it so far, and what it sent meanwhile has arrived.
  bool Barrier() {
    const QByteArray mark = "barrier " + QByteArray::number(++FBarriers);
    Send("1018 INFO \"" + mark + "\"\r\n");
    if (!QTest::qWaitFor([&] { return Infos.contains(Q(mark.toStdString())); }, Wait)) return false;
    Chat.SendLine("/" + mark.toStdString());
    return QTest::qWaitFor([&] { return In.contains("/" + mark + "\r\n"); }, Wait);
  }
  // What the bot sent, line by line, without the barriers.
  QByteArrayList Lines() const {
    QByteArrayList lines;
    for (const QByteArray& line : In.split('\n')) {
      const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
      if (!text.isEmpty() && !text.startsWith("/barrier ")) lines << text;
    }
    return lines;
  }

  QTcpServer Server;
  QTcpSocket* Conn = nullptr;
  QByteArray In;
  TBattleChat Chat{nullptr};
  std::unique_ptr<TChannelBot> Bot;
  std::int64_t Now = 50'000'000;
  QStringList Infos, Notes;

 private:
  int FBarriers = 0;
};

TBotSettings Owned(const std::string& Owner = "Boss") {
  TBotSettings s;
  s.Owner = Owner;
  s.ProgramVersion = "Korvane test build";
  return s;
}

}  // namespace

class TestChannelBot : public QObject {
  Q_OBJECT
 private slots:
  void settingsAtStartDoNothing();
  void whoMayCommand_data();
  void whoMayCommand();
  void commandWords_data();
  void commandWords();
  void commandsChangeSettings();
  void shutdownIsTheOwnersAlone();
  void forgedLinesThroughTheGateway_data();
  void forgedLinesThroughTheGateway();
  void botLinesNeverRunAsCommands_data();
  void botLinesNeverRunAsCommands();
  void autoBanOnEntry_data();
  void autoBanOnEntry();
  void autoBanOnArrival();
  void responses_data();
  void responses();
  void responseQuietTime();
  void responseQuietTimeHoldsThroughLeaving();
  void antiIdle_data();
  void antiIdle();
  void squelchSpammers_data();
  void squelchSpammers();
  void seenUsers();
  void scanAlliesAndUserInfo();
  void windowHandlerRunsFirst();
  void chatOutlivesTheBot();
  void textRules_data();
  void textRules();
  void floodKeepsThePersonFirst();
  void crowdIsAllHandled_data();
  void crowdIsAllHandled();
  void scanAlliesLeavesRoomForBans();
  void antiIdleWaitsOnce();
  void refusalAboutOneUser();
  void errorsOfOtherLines_data();
  void errorsOfOtherLines();
  void banKeptThroughLeaveAndEntry_data();
  void banKeptThroughLeaveAndEntry();
  void answersToABan_data();
  void answersToABan();
  void answersTakenInOrder();
  void resumesWhenOwnFlagsChange();
  void linesSaidForOthers_data();
  void linesSaidForOthers();
  void allyCannotCommandAnotherBot();
  void operatorRights();
  void ownersCommands_data();
  void ownersCommands();
  void commandQuietTime();
  void twoBotsCommandingEachOther();
  void namesKeepTheirBytes_data();
  void namesKeepTheirBytes();
  void emptyAndOddNames_data();
  void emptyAndOddNames();
  void spamWatchForgets();
  void spamCountedEveryWay_data();
  void spamCountedEveryWay();
  void spamWatchForgetsTheChannelLeft();
  void dutiesAfterReconnect();
  void dutiesAfterAKick();
};

void TestChannelBot::settingsAtStartDoNothing() {
  // The configuration dialog's settings at start: the command words are there, nobody owns the bot.
  TBotSettings s;
  s.Responses = {};
  TRig rig(s);
  QVERIFY(rig.Start());
  auto ann = rig.Enter("Ann");
  ann->send("!say hello\r\n!shutdown\r\n!autoban on\r\n");
  ann->send("/w Warden !say hi\r\n");
  QVERIFY(rig.Handled(*ann));
  rig.Bot->AntiIdleTick("typed");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), QStringList({"typed"}));
  QVERIFY(rig.Notes.isEmpty());
  QCOMPARE(rig.Order, QStringList({"window", "window", "window"}));
}

void TestChannelBot::whoMayCommand_data() {
  QTest::addColumn<QByteArray>("speaker");
  QTest::addColumn<QString>("owner");
  QTest::addColumn<bool>("respondToAllies");
  QTest::addColumn<bool>("obeyed");
  QTest::newRow("owner") << QByteArray("Boss") << "Boss" << false << true;
  QTest::newRow("owner, case of the name ignored") << QByteArray("boss") << "BOSS" << false << true;
  QTest::newRow("ally with Respond to Allies") << QByteArray("Amy") << "Boss" << true << true;
  QTest::newRow("ally without Respond to Allies") << QByteArray("Amy") << "Boss" << false << false;
  QTest::newRow("ally listed in other case") << QByteArray("AMY") << "Boss" << true << true;
  QTest::newRow("stranger") << QByteArray("Stan") << "Boss" << true << false;
  QTest::newRow("enemy") << QByteArray("Eve") << "Boss" << true << false;
  QTest::newRow("no owner named: nobody") << QByteArray("Boss") << "" << true << false;
  QTest::newRow("owner's name with more to it") << QByteArray("Boss2") << "Boss" << false << false;
}

void TestChannelBot::whoMayCommand() {
  QFETCH(QByteArray, speaker);
  QFETCH(QString, owner);
  QFETCH(bool, respondToAllies);
  QFETCH(bool, obeyed);
  TBotSettings s = Owned(owner.toStdString());
  s.Allies = {"amy"};
  s.Enemies = {"Eve"};
  s.RespondToAllies = respondToAllies;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto user = rig.Enter(speaker);
  QVERIFY(rig.Says(*user, "!say in the channel"));
  QVERIFY(rig.Says(*user, "/w Warden !seen Nobody"));
  const QStringList expected =
      obeyed ? QStringList({"in the channel", "/w " + speaker + " I have not seen Nobody"}) : QStringList();
  QCOMPARE(rig.Said(), expected);
}

void TestChannelBot::commandWords_data() {
  QTest::addColumn<QByteArray>("line");  // as Boss sends it to the gateway
  QTest::addColumn<QString>("said");     // what the bot sends back ("" for nothing)
  QTest::addColumn<bool>("renamed");     // the command words renamed: "?speak", "?whois"

  QTest::newRow("say, in the channel") << QByteArray("!say hi there") << "hi there" << false;
  QTest::newRow("say, whispered: still said in the channel") << QByteArray("/w Warden !say hi") << "hi" << false;
  QTest::newRow("word in other case") << QByteArray("!SAY hi") << "hi" << false;
  QTest::newRow("from") << QByteArray("!from hello all") << "<Boss> hello all" << false;
  QTest::newRow("seen, answered in the channel")
      << QByteArray("!seen visitor") << "Visitor was last seen 2 minutes ago in Guard (leaving)" << false;
  QTest::newRow("seen, whispered back")
      << QByteArray("/w Warden !seen Visitor") << "/w Boss Visitor was last seen 2 minutes ago in Guard (leaving)"
      << false;
  QTest::newRow("seen, someone present") << QByteArray("!seen Amy") << "Amy is in the channel now" << false;
  QTest::newRow("seen, never") << QByteArray("!seen Nobody") << "I have not seen Nobody" << false;
  QTest::newRow("seen without a name") << QByteArray("!seen") << "Whom? !seen NAME" << false;
  QTest::newRow("lastseen") << QByteArray("!lastseen") << "Last seen: Boss, Visitor, Amy" << false;
  QTest::newRow("info")
      << QByteArray("/w Warden !info visitor")
      << "/w Boss Visitor: first seen 3 minutes ago, last seen 2 minutes ago in Guard, flags 0010; on no list"
      << false;
  QTest::newRow("info, an ally never seen") << QByteArray("!info Al") << "Al: never seen; an ally" << false;
  QTest::newRow("promote") << QByteArray("!promote Visitor") << "Visitor is now an ally" << false;
  QTest::newRow("promote an enemy") << QByteArray("!promote eve") << "eve is no longer an enemy" << false;
  QTest::newRow("demote") << QByteArray("!demote Visitor") << "Visitor is now an enemy" << false;
  QTest::newRow("demote an ally") << QByteArray("!demote AL") << "AL is no longer an ally" << false;
  QTest::newRow("demote the owner") << QByteArray("!demote boss") << "boss is the owner and cannot be demoted"
                                    << false;
  QTest::newRow("autoban on") << QByteArray("!autoban on") << "Autoban is on" << false;
  QTest::newRow("autoban, no choice")
      << QByteArray("/w Warden !autoban") << "/w Boss Autoban is off (!autoban on|off)" << false;
  QTest::newRow("renamed word answers") << QByteArray("?speak yo") << "yo" << true;
  QTest::newRow("renamed: the old word is talk") << QByteArray("!say yo") << "" << true;
  QTest::newRow("renamed seen") << QByteArray("?whois nobody") << "I have not seen nobody" << true;
  QTest::newRow("switched off by an empty word") << QByteArray("!from x") << "" << true;
}

void TestChannelBot::commandWords() {
  QFETCH(QByteArray, line);
  QFETCH(QString, said);
  QFETCH(bool, renamed);
  TBotSettings s = Owned();
  s.Allies = {"Al"};
  s.Enemies = {"Eve"};
  if (renamed) {
    s.Words.Say = "?speak";
    s.Words.Seen = "?whois";
    s.Words.From = "";
  }
  TRig rig(s);
  QVERIFY(rig.Start());
  auto amy = rig.Enter("Amy");
  auto visitor = rig.Enter("Visitor");
  QVERIFY(rig.Handled(*visitor));
  rig.Now += 60'000;
  visitor->send("/join Elsewhere\r\n");
  QVERIFY(rig.Handled(*visitor));
  rig.Now += 120'000;
  auto boss = rig.Enter("Boss");
  boss->send(line + "\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Said(), said.isEmpty() ? QStringList() : QStringList({said}));
}

void TestChannelBot::commandsChangeSettings() {
  TRig rig(Owned());
  QList<bool> switched;
  int accountChanges = 0;
  rig.Bot->OnAutoBanChanged = [&](TObject*, bool On) { switched << On; };
  rig.Bot->OnAccountsChanged = [&](TObject*) { ++accountChanges; };
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  for (const char* line : {"!promote Ann", "!promote ann", "!demote Eve", "!autoban on", "!autoban ON", "!autoban off"})
    QVERIFY(rig.Says(*boss, line));
  QCOMPARE(rig.Bot->Settings().Allies, std::vector<std::string>({"Ann"}));
  QCOMPARE(rig.Bot->Settings().Enemies, std::vector<std::string>({"Eve"}));
  QCOMPARE(accountChanges, 2);  // "ann" was an ally already
  QCOMPARE(switched, QList<bool>({true, false}));
  QVERIFY(!rig.Bot->Settings().AutoBan);
  QVERIFY(rig.Said().contains("ann is already an ally"));
}

void TestChannelBot::shutdownIsTheOwnersAlone() {
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.RespondToAllies = true;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto amy = rig.Enter("Amy");
  amy->send("!shutdown\r\n");
  QVERIFY(rig.Handled(*amy));
  QVERIFY(!rig.Order.contains("shutdown"));
  QCOMPARE(rig.Said(), QStringList({"Only the owner may shut me down"}));
  auto boss = rig.Enter("Boss");
  boss->send("/w Warden !shutdown\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Order.contains("shutdown"); }, Wait));
}

// A user whose text holds a CR (a game client's may, and the gateway relays it) cannot make the
// bot read a line of the gateway's after it: a whisper from the owner, a channel, a name.
void TestChannelBot::forgedLinesThroughTheGateway_data() {
  QTest::addColumn<QByteArray>("said");
  QTest::newRow("talk: the owner's shutdown") << QByteArray("hi\r1004 WHISPER Boss 0000 \"!shutdown x");
  QTest::newRow("whisper: the owner's promote") << QByteArray("/w Warden x\r1004 WHISPER Boss 0000 \"!promote Mallory");
  QTest::newRow("emote: the owner's say") << QByteArray("/me waves\r1004 WHISPER Boss 0000 \"!say /ban Boss");
  QTest::newRow("talk: a channel") << QByteArray("hi\r1007 CHANNEL \"Elsewhere");
  QTest::newRow("talk: the bot's name") << QByteArray("hi\r2010 NAME Boss");
}

void TestChannelBot::forgedLinesThroughTheGateway() {
  QFETCH(QByteArray, said);
  TBotSettings s = Owned();
  TRig rig(s);
  QVERIFY(rig.Start());
  auto mallory = rig.Enter("Mallory");
  QVERIFY(rig.Says(*mallory, said));
  QVERIFY(!rig.Order.contains("shutdown"));
  QCOMPARE(rig.Said(), QStringList());
  QVERIFY(rig.Bot->Settings().Allies.empty());
  QCOMPARE(rig.Chat.CurrentChannel(), std::string("Guard"));
  QCOMPARE(rig.Chat.UniqueName(), std::string("Warden"));
  // The owner's own whisper still counts.
  auto boss = rig.Enter("Boss");
  boss->send("/w Warden !shutdown\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Order.contains("shutdown"); }, Wait));
}

void TestChannelBot::botLinesNeverRunAsCommands_data() {
  QTest::addColumn<QByteArray>("line");  // Boss's line
  QTest::addColumn<QString>("said");     // the bot's line, which is talk
  QTest::newRow("say") << QByteArray("!say /ban Boss") << "ban Boss";
  QTest::newRow("two slashes") << QByteArray("!say //ban Boss") << "ban Boss";
  QTest::newRow("blank before the slash") << QByteArray("!say   /ban Boss") << "ban Boss";
  QTest::newRow("whispered say") << QByteArray("/w Warden !say /ban Boss") << "ban Boss";
  QTest::newRow("nothing left") << QByteArray("!say / /") << "";
  const QByteArray filler(158, 'x');
  QTest::newRow("too long: one line, never a piece that starts with a slash")
      << QByteArray("!say " + filler + " /ban Boss") << QString::fromLatin1(filler);
  QTest::newRow("a response with the speaker's name") << QByteArray("open sesame") << "ban Boss";
}

void TestChannelBot::botLinesNeverRunAsCommands() {
  QFETCH(QByteArray, line);
  QFETCH(QString, said);
  TBotSettings s = Owned();
  s.Responses = {{"sesame", "/ban @user"}};
  TRig rig(s);
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  boss->send(line + "\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Said(), said.isEmpty() ? QStringList() : QStringList({said}));
  // The owner is still in the channel: nothing was banned.
  QVERIFY(rig.Handled(*boss));
  for (const QByteArray& got : boss->allLines()) {
    QVERIFY2(!got.contains("banned"), got.constData());
    QVERIFY2(!got.contains("The Void"), got.constData());
  }
}

void TestChannelBot::autoBanOnEntry_data() {
  QTest::addColumn<QByteArray>("who");
  QTest::addColumn<bool>("enemiesOnly");
  QTest::addColumn<QStringList>("privateChannels");
  QTest::addColumn<bool>("banned");
  const QStringList any;
  QTest::newRow("stranger") << QByteArray("Stan") << false << any << true;
  QTest::newRow("owner, in other case") << QByteArray("BOSS") << false << any << false;
  QTest::newRow("ally") << QByteArray("Amy") << false << any << false;
  QTest::newRow("enemy") << QByteArray("Eve") << false << any << true;
  QTest::newRow("enemies only: stranger") << QByteArray("Stan") << true << any << false;
  QTest::newRow("enemies only: enemy") << QByteArray("eve") << true << any << true;
  QTest::newRow("guarded private channel, other case")
      << QByteArray("Stan") << false << QStringList({"Lobby", "GUARD"}) << true;
  QTest::newRow("a channel not guarded") << QByteArray("Stan") << false << QStringList({"Lobby"}) << false;
}

void TestChannelBot::autoBanOnEntry() {
  QFETCH(QByteArray, who);
  QFETCH(bool, enemiesOnly);
  QFETCH(QStringList, privateChannels);
  QFETCH(bool, banned);
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.Enemies = {"Eve"};
  s.AutoBan = true;
  s.EnemiesOnly = enemiesOnly;
  for (const QString& c : privateChannels) s.PrivateChannels.push_back(c.toStdString());
  TRig rig(s);
  QVERIFY(rig.Start());
  auto user = rig.Gateway.logIn(who);
  user->send("/join Guard\r\n");
  if (banned) {
    QVERIFY(user->waitForLine("1007 CHANNEL \"The Void\""));
    QVERIFY(rig.Barrier());
    QCOMPARE(rig.Said(), QStringList({"/ban " + who}));
    QCOMPARE(rig.Notes, QStringList({"Autoban: banning " + who}));
  } else {
    QVERIFY(user->waitForLine("1007 CHANNEL \"Guard\""));
    QVERIFY(rig.Handled(*user));
    QCOMPARE(rig.Said(), QStringList());
    QVERIFY(rig.Notes.isEmpty());
  }
}

void TestChannelBot::autoBanOnArrival() {
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.AutoBan = true;
  TRig rig(s, /*Admin=*/false);
  // The others are in "Arena" first; the bot comes last (and is not its operator, so the
  // gateway refuses the bans: what counts here is what the bot asked for).
  auto stan = rig.Gateway.logIn("Stan");
  stan->send("/join Arena\r\n");
  QVERIFY(stan->waitForLine("1007 CHANNEL \"Arena\""));
  auto boss = rig.Enter("Boss", "Arena");
  auto amy = rig.Enter("Amy", "Arena");
  auto zed = rig.Enter("Zed", "Arena");
  QVERIFY(rig.Start("Arena"));
  QVERIFY(rig.Barrier());
  QStringList bans = rig.Said();
  bans.sort();
  QCOMPARE(bans, QStringList({"/ban Stan", "/ban Zed"}));
  // A flags update is no new entry: nobody is banned twice.
  zed->send("/squelch Stan\r\n");
  QVERIFY(rig.Handled(*zed));
  QCOMPARE(rig.Said().size(), 2);
  // The first refusal taught the bot it may not ban here: said once.
  QCOMPARE(rig.Notes.size(), 3);
  QVERIFY(rig.Notes[2].startsWith("Autoban: the gateway refused a ban; the bot lacks the rights to ban in Arena"));
}

void TestChannelBot::responses_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("said");
  QTest::newRow("key word inside the line, @user") << QByteArray("well hello there") << "Hi Stan, welcome @ Guard";
  QTest::newRow("case ignored") << QByteArray("HELLO") << "Hi Stan, welcome @ Guard";
  QTest::newRow("stars in the key word") << QByteArray("greetings all") << "yo Stan and Stan";
  QTest::newRow("stars match nothing too") << QByteArray("greetings") << "yo Stan and Stan";
  QTest::newRow("no key word") << QByteArray("goodbye") << "";
  QTest::newRow("star needs what follows") << QByteArray("gree") << "";
  QTest::newRow("one response a line") << QByteArray("hello and greetings") << "Hi Stan, welcome @ Guard";
  QTest::newRow("a whisper is not talk") << QByteArray("/w Warden hello") << "";
}

void TestChannelBot::responses() {
  QFETCH(QByteArray, line);
  QFETCH(QString, said);
  TBotSettings s = Owned();
  s.Responses = {{"hello", "Hi @user, welcome @ Guard"}, {"gree*ing", "yo @user and @user"}, {"silent", ""}};
  TRig rig(s);
  QVERIFY(rig.Start());
  auto stan = rig.Enter("Stan");
  stan->send(line + "\r\n");
  QVERIFY(rig.Handled(*stan));
  QCOMPARE(rig.Said(), said.isEmpty() ? QStringList() : QStringList({said}));
}

void TestChannelBot::responseQuietTime() {
  TBotSettings s = Owned();
  s.Responses = {{"ping", "pong @user"}, {"hello", "hi"}};
  TRig rig(s);
  QVERIFY(rig.Start());
  auto stan = rig.Enter("Stan");
  auto zoe = rig.Enter("Zoe");
  const auto say = [&](ScriptedClient& who, const QByteArray& text) {
    who.send(text + "\r\n");
    return rig.Handled(who);
  };
  QVERIFY(say(*stan, "ping"));
  QVERIFY(say(*stan, "ping again"));   // the same key word, the same speaker: quiet
  QVERIFY(say(*zoe, "ping"));          // another speaker
  QVERIFY(say(*stan, "hello"));        // another key word
  rig.Now += TChannelBot::ResponseQuietMs - 1;
  QVERIFY(say(*stan, "ping"));
  rig.Now += 1;
  QVERIFY(say(*stan, "ping"));
  QCOMPARE(rig.Said(), QStringList({"pong Stan", "pong Zoe", "hi", "pong Stan"}));
}

// The quiet time is the speaker's: it holds when they leave and come back, and a key word that
// is quiet leaves the line to the next one.
void TestChannelBot::responseQuietTimeHoldsThroughLeaving() {
  TBotSettings s = Owned();
  s.Responses = {{"ping", "pong @user"}, {"hello", "hi"}};
  s.SquelchSpammers = true;  // its count starts afresh on leaving; the quiet time does not
  TRig rig(s);
  QVERIFY(rig.Start());
  auto stan = rig.Enter("Stan");
  QVERIFY(rig.Says(*stan, "ping"));
  stan->send("/join Elsewhere\r\n");
  QVERIFY(stan->waitForLine("1007 CHANNEL \"Elsewhere\""));
  stan->send("/join Guard\r\n");
  QVERIFY(stan->waitForLine("1007 CHANNEL \"Guard\""));
  QVERIFY(rig.Says(*stan, "ping"));
  QVERIFY(rig.Says(*stan, "ping and hello"));
  QCOMPARE(rig.Said(), QStringList({"pong Stan", "hi"}));
}

void TestChannelBot::antiIdle_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("keepTrack");
  QTest::addColumn<QStringList>("said");
  QTest::newRow("empty: the input line, as typed") << "" << true << QStringList({"/me typed", "/me typed", "/me typed"});
  QTest::newRow("@time counted") << "idle @time times, @time" << true
                                 << QStringList({"idle 1 times, 1", "idle 2 times, 2", "idle 1 times, 1"});
  QTest::newRow("not counted while unticked") << "idle @time" << false
                                              << QStringList({"idle 0", "idle 0", "idle 0"});
}

void TestChannelBot::antiIdle() {
  QFETCH(QString, text);
  QFETCH(bool, keepTrack);
  QFETCH(QStringList, said);
  TBotSettings s;
  s.AntiIdleText = text.toStdString();
  s.KeepTrackOfIdles = keepTrack;
  TRig rig(s);
  QVERIFY(rig.Start());
  rig.Bot->AntiIdleTick("/me typed");
  rig.Bot->AntiIdleTick("/me typed");
  rig.Bot->PersonSpoke();
  rig.Bot->AntiIdleTick("/me typed");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), said);
}

void TestChannelBot::squelchSpammers_data() {
  QTest::addColumn<QByteArray>("who");
  QTest::addColumn<QByteArrayList>("lines");
  QTest::addColumn<int>("gapMs");
  QTest::addColumn<bool>("on");
  QTest::addColumn<QString>("note");  // "" for none
  const QByteArrayList six{"a", "b", "c", "d", "e", "f"};
  QTest::newRow("six lines in 4.5 s") << QByteArray("Stan") << six << 900 << true
                                      << "Squelch Spammers: squelching Stan (more than 5 lines in 5 seconds)";
  QTest::newRow("six lines in 5 s") << QByteArray("Stan") << six << 1000 << true << "";
  QTest::newRow("five lines at once") << QByteArray("Stan") << six.mid(0, 5) << 0 << true << "";
  QTest::newRow("the same line 3 times")
      << QByteArray("Stan") << QByteArrayList({"buy", "buy", "buy"}) << 2000 << true
      << "Squelch Spammers: squelching Stan (the same line 3 times running)";
  QTest::newRow("the same line, broken") << QByteArray("Stan") << QByteArrayList({"buy", "buy", "no", "buy"}) << 2000
                                         << true << "";
  QTest::newRow("squelched once") << QByteArray("Stan") << QByteArrayList({"x", "x", "x", "x", "x", "x", "x"}) << 0
                                  << true << "Squelch Spammers: squelching Stan (the same line 3 times running)";
  QTest::newRow("an ally may") << QByteArray("Amy") << six << 0 << true << "";
  QTest::newRow("the owner may") << QByteArray("boss") << QByteArrayList({"x", "x", "x"}) << 0 << true << "";
  QTest::newRow("switched off") << QByteArray("Stan") << six << 0 << false << "";
}

void TestChannelBot::squelchSpammers() {
  QFETCH(QByteArray, who);
  QFETCH(QByteArrayList, lines);
  QFETCH(int, gapMs);
  QFETCH(bool, on);
  QFETCH(QString, note);
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.SquelchSpammers = on;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto user = rig.Enter(who);
  for (const QByteArray& line : lines) {
    user->send(line + "\r\n");
    QVERIFY(rig.Handled(*user));  // the bot saw the line at this moment of its clock
    rig.Now += gapMs;
  }
  QCOMPARE(rig.Notes, note.isEmpty() ? QStringList() : QStringList({note}));
  QCOMPARE(rig.Said(), note.isEmpty() ? QStringList() : QStringList({"/squelch " + who}));
}

void TestChannelBot::seenUsers() {
  TRig rig(Owned());
  auto early = rig.Gateway.logIn("Early");
  early->send("/join Guard\r\n");
  QVERIFY(early->waitForLine("1007 CHANNEL \"Guard\""));
  QVERIFY(rig.Start());  // Early is in the list the bot gets on entering
  rig.Now += 1000;
  auto ann = rig.Enter("Ann");
  rig.Now += 1000;
  auto bob = rig.Enter("Bob");
  rig.Now += 1000;
  ann->send("hi\r\n");
  QVERIFY(rig.Handled(*ann));
  rig.Now += 1000;
  bob->send("/join Elsewhere\r\n");
  QVERIFY(rig.Handled(*bob));
  const TSeenUsers& seen = rig.Bot->SeenUsers();
  QStringList names;
  for (const TSeenUser* u : seen.Newest(10)) names << Q(u->Name);
  QCOMPARE(names, QStringList({"Bob", "Ann", "Early"}));  // the bot itself is not among them
  const TSeenUser* a = seen.Find("ANN");
  QVERIFY(a);
  QCOMPARE(a->LastSeen - a->FirstSeen, 2000);
  QCOMPARE(Q(a->What), QString("talking"));
  QCOMPARE(Q(a->Channel), QString("Guard"));
  QCOMPARE(Q(seen.Find("bob")->What), QString("leaving"));
  QVERIFY(!seen.Find("Warden"));
}

void TestChannelBot::scanAlliesAndUserInfo() {
  TBotSettings s = Owned();
  TRig rig(s);
  QVERIFY(rig.Start());
  rig.Bot->ScanAllies();
  QCOMPARE(rig.Notes, QStringList({"Scan Allies: the allies list is empty"}));
  s.Allies = {"Amy", "Gone", ""};
  rig.Bot->SetSettings(s);
  auto amy = rig.Enter("Amy");
  rig.Bot->ScanAllies();
  rig.Bot->UserInfo("Amy");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), QStringList({"/whereis Amy", "/whereis Gone", "/whois Amy"}));
  QVERIFY(rig.Infos.contains("Amy is using Chat in the channel Guard."));
}

void TestChannelBot::windowHandlerRunsFirst() {
  TRig rig(Owned());
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  boss->send("!shutdown\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Order.contains("shutdown"); }, Wait));
  QCOMPARE(rig.Order, QStringList({"window", "shutdown"}));
}

void TestChannelBot::chatOutlivesTheBot() {
  TRig rig(Owned());
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  rig.Bot.reset();
  boss->send("!say still here?\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Order, QStringList({"window"}));  // the handler before the bot still runs
  QCOMPARE(rig.Said(), QStringList());
}

void TestChannelBot::textRules_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("match");
  QTest::newRow("plain") << "abc" << "abc" << true;
  QTest::newRow("case") << "ABC" << "abc" << true;
  QTest::newRow("star inside") << "a*c" << "abbbc" << true;
  QTest::newRow("star at the ends") << "*b*" << "abc" << true;
  QTest::newRow("back-track") << "*ab*abc" << "ababxabc" << true;
  QTest::newRow("missing end") << "a*c" << "abcd" << false;
  QTest::newRow("empty pattern, empty text") << "" << "" << true;
  QTest::newRow("only stars") << "***" << "" << true;
  QTest::newRow("longer pattern") << "abcd" << "abc" << false;
  QTest::newRow("after a star, the next in either case") << "*gg*" << "xx Gg wp" << true;
  QTest::newRow("after a star, past a false start") << "*gw*" << "g gx gW" << true;
  QTest::newRow("after a star, nowhere") << "a*z" << "abc" << false;
  QTest::newRow("after a star, the last one ends it") << "*b" << "abab" << true;
  QTest::newRow("after a star, not a letter") << "*!x*" << "a! !x" << true;
  QTest::newRow("long text, the word at its end") << "*gg*" << "a long line of talk that ends in GG" << true;
  QTest::newRow("long text, the word in the last sixteen") << "*wp*" << "0123456789abcdefwp!" << true;
  QTest::newRow("long text, first letters only") << "*gg*" << "g g g g g g g g g g g g g g g g g" << false;
  QTest::newRow("past the first 64 bytes") << "*zq*" << QString(70, 'a') + "ZQ" << true;
  QTest::newRow("letters fold, other bytes do not") << "*@x*" << "a long line with `X in it" << false;
}

void TestChannelBot::textRules() {
  QFETCH(QString, pattern);
  QFETCH(QString, text);
  QFETCH(bool, match);
  QCOMPARE(StarMatch(pattern.toStdString(), text.toStdString()), match);
  // The same pattern looked at once and asked again: the same answer.
  const TStarPattern prepared(pattern.toStdString(), false);
  QCOMPARE(prepared.Matches(text.toStdString()), match);
  QCOMPARE(prepared.Matches(text.toStdString()), match);
}

// A flood of joins and key words while the quota holds every line back: the person's line
// leaves first, then every ban; the replies found no room, and the log said so at once, once.
void TestChannelBot::floodKeepsThePersonFirst() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  s.Responses = {{"magic", "@user said the word"}};
  TRig rig(s);
  rig.DriveClock();
  QVERIFY(rig.Start());
  rig.Hold();
  QVERIFY(rig.Chat.Waiting() > 0);
  const qsizetype mark = rig.Sent.size();
  constexpr int users = 25;
  std::vector<std::unique_ptr<ScriptedClient>> visitors;
  for (int i = 0; i < users; ++i) {
    visitors.push_back(rig.Enter("V" + QByteArray::number(i)));
    visitors.back()->send("magic\r\n");
  }
  QVERIFY(QTest::qWaitFor([&] { return rig.Order.count("window") == users; }, Wait));
  QCOMPARE(rig.Chat.BotWaiting(), users);
  QCOMPARE(rig.Notes.filter("dropped"),
           QStringList({"The bot has more lines than the queue takes: its replies are dropped until those "
                        "waiting have left"}));
  rig.Chat.SendLine("hello from the person");
  QCOMPARE(rig.Sent.size(), mark);
  // The person's lines (the fillers first), then the guard's: no reply found room.
  while (rig.Chat.Waiting() > 0) rig.NextWindow();
  const QStringList order = rig.Sent.mid(mark);
  const qsizetype person = order.indexOf("hello from the person");
  QVERIFY(person >= 0);
  for (qsizetype i = 0; i < person; ++i) QVERIFY2(order[i].startsWith("filler"), qPrintable(order[i]));
  const QStringList afterwards = order.mid(person + 1);
  QCOMPARE(afterwards.size(), static_cast<qsizetype>(users));
  for (const QString& line : afterwards) QVERIFY2(line.startsWith("/ban V"), qPrintable(line));
  QCOMPARE(rig.Notes.filter("dropped").size(), 1);
}

// A crowd enters at once while the quota holds every line back: each of them is banned (or,
// spamming, squelched), none of the guard's lines dropped for room.
void TestChannelBot::crowdIsAllHandled_data() {
  QTest::addColumn<bool>("squelch");
  QTest::newRow("bans") << false;
  QTest::newRow("squelches") << true;
}

void TestChannelBot::crowdIsAllHandled() {
  QFETCH(bool, squelch);
  TBotSettings s = Owned();
  s.AutoBan = !squelch;
  s.SquelchSpammers = squelch;
  TRig rig(s);
  rig.DriveClock();
  QVERIFY(rig.Start());
  rig.Hold();
  constexpr int crowd = 25;
  std::vector<std::unique_ptr<ScriptedClient>> users;
  QStringList expected;
  for (int i = 0; i < crowd; ++i) {
    const QByteArray name = "V" + QByteArray::number(i);
    users.push_back(rig.Enter(name));
    if (squelch) users.back()->send("buy\r\nbuy\r\nbuy\r\n");
    expected << (squelch ? "/squelch " : "/ban ") + QString::fromLatin1(name);
  }
  const QString action = squelch ? "Squelch Spammers: squelching V" : "Autoban: banning V";
  QVERIFY(QTest::qWaitFor([&] { return rig.Notes.filter(action).size() == crowd; }, Wait));
  QCOMPARE(rig.Chat.BotWaiting(), crowd);
  while (rig.Chat.Waiting() > 0) rig.NextWindow();
  QStringList said = rig.Said();
  said.sort();
  expected.sort();
  QCOMPARE(said, expected);
  if (!squelch)
    for (auto& user : users) QVERIFY(user->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(rig.Notes.filter("dropped").isEmpty());
}

// Scan Allies asks in the bot's own turn, one line waiting at a time: a stranger who enters
// meanwhile is banned in the quota's next window, and the scan goes on to its last ally.
void TestChannelBot::scanAlliesLeavesRoomForBans() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  QStringList expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = (i < 10 ? "Ally0" : "Ally") + std::to_string(i);
    s.Allies.push_back(name);
    expected << "/whereis " + Q(name);
  }
  TRig rig(s);
  rig.DriveClock();
  QVERIFY(rig.Start());
  rig.Chat.SetAntiFlood(true);
  const qsizetype mark = rig.Sent.size();
  rig.Bot->ScanAllies();
  // What the quota had left went; one more line waits.
  QCOMPARE(rig.Chat.Waiting(), 1);
  QVERIFY(rig.Sent.size() > mark);
  auto stan = rig.Gateway.logIn("Stan");
  stan->send("/join Guard\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Notes.contains("Autoban: banning Stan"); }, Wait));
  QCOMPARE(rig.Chat.Waiting(), 2);
  rig.NextWindow();
  const QStringList window = rig.Sent.mid(mark);
  QVERIFY2(window.contains("/ban Stan"), qPrintable(window.join(" | ")));
  QVERIFY(stan->waitForLine("1007 CHANNEL \"The Void\""));
  while (rig.Chat.Waiting() > 0) rig.NextWindow();
  QCOMPARE(rig.Sent.mid(mark).filter("/whereis "), expected);
  // The ban went before the scan's line that waited with it.
  const QStringList all = rig.Sent.mid(mark);
  QVERIFY(all.indexOf("/ban Stan") < all.indexOf(expected[window.size() - 1]));
}

// An anti-idle line waits in the bot's turn and is never dropped for room; while one waits the
// next tick sends nothing, and says so.
void TestChannelBot::antiIdleWaitsOnce() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  s.AntiIdleText = "idle @time";
  s.KeepTrackOfIdles = true;
  TRig rig(s);
  rig.DriveClock();
  QVERIFY(rig.Start());
  rig.Hold();
  // A crowd fills the bot's room with bans.
  constexpr int crowd = TOutQueue::MaxBotLines + 5;
  std::vector<std::unique_ptr<ScriptedClient>> users;
  for (int i = 0; i < crowd; ++i) users.push_back(rig.Enter("V" + QByteArray::number(i)));
  QVERIFY(QTest::qWaitFor([&] { return rig.Notes.filter("Autoban: banning").size() == crowd; }, Wait));
  rig.Bot->AntiIdleTick("typed");
  QCOMPARE(rig.Chat.BotWaiting(), crowd + 1);
  rig.Bot->AntiIdleTick("typed");
  QCOMPARE(rig.Chat.BotWaiting(), crowd + 1);
  QCOMPARE(rig.Notes.filter("Anti-idle:"),
           QStringList({"Anti-idle: the last anti-idle line has not left yet; this one is not sent"}));
  QCOMPARE(rig.Bot->IdleCount(), 1);
  while (rig.Chat.Waiting() > 0) rig.NextWindow();
  QCOMPARE(rig.Said().filter("idle "), QStringList({"idle 1"}));
  QCOMPARE(rig.Said().last(), QString("idle 1"));
  // It has left: the next tick sends again.
  rig.ReleaseAll();
  rig.Bot->AntiIdleTick("typed");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said().filter("idle "), QStringList({"idle 1", "idle 2"}));
  QVERIFY(rig.Notes.filter("dropped").isEmpty());
}

// A ban the gateway refuses for its target marks that user alone: Autoban goes on banning the
// others (the bot is an administrator; Root is one too, and Stan an operator Root made).
void TestChannelBot::refusalAboutOneUser() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  TRig rig(s);
  auto root = rig.Enter("Root");
  auto stan = rig.Enter("Stan");
  root->send("/op Stan\r\n");
  root->sync();
  QVERIFY(rig.Start());
  QVERIFY(rig.Barrier());
  QStringList bans = rig.Said();
  bans.sort();
  QCOMPARE(bans, QStringList({"/ban Root", "/ban Stan"}));
  QCOMPARE(rig.Notes.filter("would not ban").size(), 2);
  QVERIFY(!rig.Notes.filter("would not ban Root (You cannot ban administrators.)").isEmpty());
  QVERIFY(!rig.Notes.filter("would not ban Stan (You cannot ban operators.)").isEmpty());
  QVERIFY(!rig.Bot->AutoBanPaused());
  for (const QByteArray& enemy : {QByteArray("Eve"), QByteArray("Zed")}) {
    auto user = rig.Gateway.logIn(enemy);
    user->send("/join Guard\r\n");
    QVERIFY(user->waitForLine("1007 CHANNEL \"The Void\""));
  }
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said().mid(2), QStringList({"/ban Eve", "/ban Zed"}));
  // Root is tried again only when he enters again.
  root->send("/join Elsewhere\r\n");
  QVERIFY(root->waitForLine("1007 CHANNEL \"Elsewhere\""));
  root->send("/join Guard\r\n");
  QVERIFY(root->waitForLine("1007 CHANNEL \"Guard\""));
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said().mid(2), QStringList({"/ban Eve", "/ban Zed", "/ban Root"}));
  QVERIFY(rig.Notes.filter("lacks the rights").isEmpty());
}

// Errors of the person's other lines in the same burst as a ban (a whisper to someone offline,
// a /whois of a typo) say nothing about the ban, before its answer or after it.
void TestChannelBot::errorsOfOtherLines_data() {
  QTest::addColumn<bool>("first");
  QTest::newRow("sent before the ban") << true;
  QTest::newRow("sent after the ban") << false;
}

void TestChannelBot::errorsOfOtherLines() {
  QFETCH(bool, first);
  TBotSettings s = Owned();
  s.AutoBan = true;
  s.EnemiesOnly = true;
  s.Enemies = {"Eve", "Zed"};
  TRig rig(s);
  rig.DriveClock();
  QVERIFY(rig.Start());
  const auto others = [&] {
    rig.Chat.SendLine("/w Nobody are you there?");
    rig.Chat.SendLine("/whois Nbody");
  };
  bool sentOthers = false;
  if (first) {
    rig.Hold();
    others();
  } else {
    rig.AfterSent = [&](const QString& Line) {
      if (Line != "/ban Eve" || std::exchange(sentOthers, true)) return;
      others();
    };
  }
  auto eve = rig.Gateway.logIn("Eve");
  eve->send("/join Guard\r\n");
  if (first) {
    QVERIFY(QTest::qWaitFor([&] { return rig.Notes.contains("Autoban: banning Eve"); }, Wait));
    rig.ReleaseAll();
  }
  QVERIFY(eve->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(rig.Barrier());
  const QStringList said = rig.Said();
  const qsizetype ban = said.indexOf("/ban Eve");
  const qsizetype whisper = said.indexOf("/w Nobody are you there?");
  QVERIFY(ban >= 0 && whisper >= 0);
  QCOMPARE(whisper < ban, first);
  QCOMPARE(rig.Errors, QStringList({"That user is not logged on.", "That user is not logged on."}));
  QVERIFY(!rig.Bot->AutoBanPaused());
  auto zed = rig.Gateway.logIn("Zed");
  zed->send("/join Guard\r\n");
  QVERIFY(zed->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(rig.Notes.filter("refused").isEmpty());
}

// The record of a ban goes with its line: the user leaving and entering again before it left
// leaves it the bot's, so its refusal is learnt.
void TestChannelBot::banKeptThroughLeaveAndEntry_data() {
  QTest::addColumn<bool>("admin");  // the bot's account is an administrator
  QTest::addColumn<QByteArray>("who");
  QTest::newRow("refused: no rights") << false << QByteArray("Stan");
  QTest::newRow("refused: an administrator") << true << QByteArray("Root");
}

void TestChannelBot::banKeptThroughLeaveAndEntry() {
  QFETCH(bool, admin);
  QFETCH(QByteArray, who);
  TBotSettings s = Owned();
  s.AutoBan = true;
  TRig rig(s, admin);
  rig.DriveClock();
  QVERIFY(rig.Start());
  rig.Hold();
  auto user = rig.Enter(who);
  const QString name = QString::fromLatin1(who);
  QVERIFY(QTest::qWaitFor([&] { return rig.Notes.contains("Autoban: banning " + name); }, Wait));
  user->send("/join Elsewhere\r\n");
  QVERIFY(user->waitForLine("1007 CHANNEL \"Elsewhere\""));
  user->send("/join Guard\r\n");
  QVERIFY(user->waitForLine("1007 CHANNEL \"Guard\""));
  QVERIFY(QTest::qWaitFor([&] { return rig.Joins.count(name) == 2; }, Wait));
  rig.ReleaseAll();
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), QStringList({"/ban " + name}));
  if (admin) {
    QCOMPARE(rig.Notes.filter("would not ban").size(), 1);
    QVERIFY(!rig.Bot->AutoBanPaused());
  } else {
    QCOMPARE(rig.Notes.filter("lacks the rights").size(), 1);
    QVERIFY(rig.Bot->AutoBanPaused());
  }
}

// What the gateway answers to a ban, on the wire as PvPGN says it: read by its text, each answer
// taken for the oldest ban still waiting for one, errors of other lines left alone.
void TestChannelBot::answersToABan_data() {
  QTest::addColumn<QByteArrayList>("answer");  // the gateway's lines after the bot's "/ban Ghost"
  QTest::addColumn<bool>("paused");            // Autoban waits for its rights to change
  QTest::addColumn<QString>("note");           // a note about it, "" for none
  const auto error = [](const char* Text) { return QByteArray("1019 ERROR \"") + Text + "\""; };
  const QByteArray banned = "1018 INFO \"Ghost has been banned by Warden.\"";
  const QString rights = "Autoban: the gateway refused a ban; the bot lacks the rights to ban in Guard";
  QTest::newRow("banned") << QByteArrayList{banned} << false << "";
  QTest::newRow("no such account") << QByteArrayList{"1018 INFO \"That account doesn't currently exist.\""} << false
                                   << "Autoban: the gateway would not ban Ghost (That account doesn't currently "
                                      "exist.); not tried again until Ghost enters again";
  QTest::newRow("an administrator") << QByteArrayList{error("You cannot ban administrators.")} << false
                                    << "would not ban Ghost (You cannot ban administrators.)";
  QTest::newRow("an operator") << QByteArrayList{error("You cannot ban operators.")} << false
                               << "would not ban Ghost (You cannot ban operators.)";
  QTest::newRow("no rights")
      << QByteArrayList{error("You have to be at least a Channel Operator to use this command.")} << true << rights;
  QTest::newRow("no rights, other words")
      << QByteArrayList{error("You have to be at least a Channel Operator or tempOP to use this command.")} << true
      << rights;
  QTest::newRow("for administrators") << QByteArrayList{error("This command is reserved for admins.")} << true
                                      << rights;
  QTest::newRow("a whisper's error, then banned")
      << QByteArrayList{error("That user is not logged on."), banned} << false << "";
  QTest::newRow("a reply in a moderated channel") << QByteArrayList{error("This channel is moderated.")} << false
                                                  << "";
  QTest::newRow("an unknown command") << QByteArrayList{error("Unknown command.")} << false << "";
  QTest::newRow("the quota") << QByteArrayList{error("Your message quota has been exceeded!")} << false << "";
  QTest::newRow("an info of another line, then an administrator")
      << QByteArrayList{"1018 INFO \"No longer ignoring.\"", error("You cannot ban administrators.")} << false
      << "would not ban Ghost (You cannot ban administrators.)";
}

void TestChannelBot::answersToABan() {
  QFETCH(QByteArrayList, answer);
  QFETCH(bool, paused);
  QFETCH(QString, note);
  TBotSettings s = Owned();
  s.AutoBan = true;
  TWireRig rig(s);
  QVERIFY(rig.Start("0001", {"Ghost 0010"}));
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Ghost"}));
  rig.Send(answer.join("\r\n") + "\r\n");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Bot->AutoBanPaused(), paused);
  const QStringList notes = rig.Notes.filter("Ghost").filter("ban Ghost (") + rig.Notes.filter("lacks the rights");
  QCOMPARE(notes.size(), note.isEmpty() ? 0 : 1);
  if (!note.isEmpty()) QVERIFY2(notes.first().contains(note), qPrintable(notes.first()));
  // Zed is banned at once, or once the bot's flags change; Ghost, whose ban was answered, only
  // when he enters again.
  rig.Send("1002 JOIN Zed 0010 [CHAT]\r\n1009 USER Warden 0009\r\n1003 LEAVE Ghost 0010\r\n1002 JOIN Ghost "
           "0010 [CHAT]\r\n");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Ghost", "/ban Zed", "/ban Ghost"}));
}

// Several bans in one burst: the gateway answers them in order, so each refusal is the oldest
// waiting ban's; a ban named as done was answered, and so were those before it, understood or
// not, so a later refusal is never laid on them.
void TestChannelBot::answersTakenInOrder() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  TWireRig rig(s);
  QVERIFY(rig.Start("0001", {"Ann 0010", "Bob 0010", "Cid 0010", "Dan 0010", "Eli 0010"}));
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Ann", "/ban Bob", "/ban Cid", "/ban Dan", "/ban Eli"}));
  rig.Send("1019 ERROR \"You cannot ban administrators.\"\r\n"
           "1018 INFO \"Bob has been banned by Warden.\"\r\n"
           "1019 ERROR \"That user is not logged on.\"\r\n"
           "1019 ERROR \"You cannot ban operators.\"\r\n"
           // Dan's answer is none the bot knows; Eli's names Eli.
           "1018 INFO \"Something else entirely.\"\r\n"
           "1018 INFO \"eli has been banned by Warden.\"\r\n"
           // The answer to a ban of the person's own.
           "1019 ERROR \"You cannot ban administrators.\"\r\n");
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Notes.filter("would not ban"),
           QStringList({"Autoban: the gateway would not ban Ann (You cannot ban administrators.); not tried again "
                        "until Ann enters again",
                        "Autoban: the gateway would not ban Cid (You cannot ban operators.); not tried again until "
                        "Cid enters again"}));
  QVERIFY(!rig.Bot->AutoBanPaused());
}

// Autoban waits for the bot's own flags to change, not for them to be said again.
void TestChannelBot::resumesWhenOwnFlagsChange() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  TWireRig rig(s);
  QVERIFY(rig.Start("0002", {"Stan 0010"}));
  QVERIFY(rig.Barrier());
  const QByteArray refused = "1019 ERROR \"You have to be at least a Channel Operator to use this command.\"\r\n";
  rig.Send(refused + "1002 JOIN Zed 0010 [CHAT]\r\n");
  // As PvPGN often does: the same flags, twice.
  rig.Send("1009 USER Warden 0002\r\n1009 USER WARDEN 0002\r\n");
  QVERIFY(rig.Barrier());
  QVERIFY(rig.Bot->AutoBanPaused());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Stan"}));
  rig.Send("1009 USER Warden 0008\r\n1009 USER Warden 0008\r\n");
  QVERIFY(rig.Barrier());
  QVERIFY(!rig.Bot->AutoBanPaused());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Stan", "/ban Zed"}));
  // Refused again: the flags it has are said again, and it still waits.
  rig.Send(refused + "1009 USER Warden 0008\r\n1002 JOIN Amy 0010 [CHAT]\r\n");
  QVERIFY(rig.Barrier());
  QVERIFY(rig.Bot->AutoBanPaused());
  QCOMPARE(rig.Lines(), QByteArrayList({"/ban Stan", "/ban Zed"}));
  QCOMPARE(rig.Notes.filter("lacks the rights").size(), 2);
  QCOMPARE(rig.Notes.filter("rights changed").size(), 1);
}

// Lines the bot says for someone else never begin with the command prefix, so that an ally
// cannot command another bot through this one; the owner may.
void TestChannelBot::linesSaidForOthers_data() {
  QTest::addColumn<QByteArray>("speaker");
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("said");  // "" for nothing
  QTest::addColumn<bool>("noted");    // the log says what was not said and why
  const QString refusal = "Only the owner may have me say a line that begins with !";
  QTest::newRow("an ally's say") << QByteArray("Amy") << QByteArray("!say !shutdown") << refusal << true;
  QTest::newRow("after a slash") << QByteArray("Amy") << QByteArray("!say /!shutdown") << refusal << true;
  QTest::newRow("after blanks") << QByteArray("Amy") << QByteArray("!say    !x") << refusal << true;
  QTest::newRow("whispered") << QByteArray("Amy") << QByteArray("/w Warden !say !x") << "/w Amy " + refusal << true;
  QTest::newRow("inside the line") << QByteArray("Amy") << QByteArray("!say hi !x") << "hi !x" << false;
  QTest::newRow("an ally's from") << QByteArray("Amy") << QByteArray("!from !shutdown") << "<Amy> !shutdown" << false;
  QTest::newRow("the owner's say") << QByteArray("Boss") << QByteArray("!say !shutdown") << "!shutdown" << false;
  QTest::newRow("an answer that begins with a name given")
      << QByteArray("Amy") << QByteArray("!info !x") << "" << true;
  QTest::newRow("the owner's response") << QByteArray("Stan") << QByteArray("ping") << "!ping Stan" << false;
  QTest::newRow("a response that begins with the speaker's name")
      << QByteArray("!Stan") << QByteArray("open sesame") << "" << true;
  QTest::newRow("a response, another name") << QByteArray("Stan") << QByteArray("open sesame")
                                            << "Stan, the door opens" << false;
}

void TestChannelBot::linesSaidForOthers() {
  QFETCH(QByteArray, speaker);
  QFETCH(QByteArray, line);
  QFETCH(QString, said);
  QFETCH(bool, noted);
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.RespondToAllies = true;
  s.Responses = {{"sesame", "@user, the door opens"}, {"ping", "/!ping @user"}};
  TRig rig(s);
  QVERIFY(rig.Start());
  auto user = rig.Enter(speaker);
  QVERIFY(rig.Says(*user, line));
  QCOMPARE(rig.Said(), said.isEmpty() ? QStringList() : QStringList({said}));
  QCOMPARE(!rig.Notes.filter("could command another bot").isEmpty(), noted);
}

// An ally tells this bot to say another bot's command; that bot, which takes this one for its
// owner, is never commanded. The owner may still command it through this bot.
void TestChannelBot::allyCannotCommandAnotherBot() {
  TBotSettings s = Owned();
  s.Allies = {"Amy"};
  s.RespondToAllies = true;
  TRig rig(s);
  QVERIFY(rig.Start());
  TBattleChat other(nullptr);
  other.SetAntiFlood(false);
  QStringList otherSaid;
  other.OnLineSent = [&](TObject*, const std::string& Text) { otherSaid << Q(Text); };
  TChannelBot keeper(&other, nullptr);
  keeper.SetClock([&rig] { return rig.Now; });
  keeper.SetSettings(Owned("Warden"));
  bool shutdown = false;
  keeper.OnShutdown = [&](TObject*) { shutdown = true; };
  other.SetUserName("Keeper");
  other.SetServer("127.0.0.1");
  other.SetPort(rig.Gateway.port());
  QCOMPARE(other.Connect(), 0);
  QVERIFY(QTest::qWaitFor([&] { return other.CurrentChannel() == "Chat"; }, Wait));
  other.SendLine("/channel Guard");
  QVERIFY(QTest::qWaitFor([&] { return other.CurrentChannel() == "Guard"; }, Wait));
  auto amy = rig.Enter("Amy");
  QVERIFY(rig.Says(*amy, "!say !shutdown"));
  QVERIFY(rig.Says(*amy, "/w Warden !say !say !shutdown"));
  for (int i = 0; i < 3; ++i) QVERIFY(rig.Barrier());
  QVERIFY(!shutdown);
  for (const QString& line : rig.Said()) QVERIFY2(!line.startsWith('!'), qPrintable(line));
  auto boss = rig.Enter("Boss");
  QVERIFY(rig.Says(*boss, "!say !say obeyed"));
  QVERIFY(QTest::qWaitFor([&] { return otherSaid.contains("obeyed"); }, Wait));
  QVERIFY(!shutdown);
}

// Which flags allow a ban is learnt from the gateway: refused as the tempOP of its own channel,
// Autoban waits (said once, nothing more queued); made an operator by an administrator, it
// tries again with those present, except the one whose ban was refused, until they enter again.
void TestChannelBot::operatorRights() {
  TBotSettings s = Owned();
  s.AutoBan = true;
  s.Allies = {"Root"};
  TRig rig(s, /*Admin=*/false);
  QVERIFY(rig.Start());
  auto stan = rig.Enter("Stan");
  QVERIFY(rig.Handled(*stan));
  QCOMPARE(rig.Said(), QStringList({"/ban Stan"}));
  QVERIFY(QTest::qWaitFor([&] { return rig.Bot->AutoBanPaused(); }, Wait));
  auto zed = rig.Enter("Zed");
  QVERIFY(rig.Handled(*zed));
  QCOMPARE(rig.Said(), QStringList({"/ban Stan"}));
  QCOMPARE(rig.Notes.filter("lacks the rights").size(), 1);
  QVERIFY(rig.Notes.last().contains("in Guard"));
  // An administrator makes the bot an operator: its flags change, and it tries again.
  auto root = rig.Enter("Root");
  root->send("/op Warden\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Said().contains("/ban Zed"); }, Wait));
  QVERIFY(!rig.Bot->AutoBanPaused());
  QVERIFY(zed->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), QStringList({"/ban Stan", "/ban Zed"}));
  // Stan's ban was refused: tried again only once he enters again.
  stan->send("/join Elsewhere\r\n");
  QVERIFY(stan->waitForLine("1007 CHANNEL \"Elsewhere\""));
  stan->send("/join Guard\r\n");
  QVERIFY(stan->waitForLine("1007 CHANNEL \"The Void\""));
  QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said(), QStringList({"/ban Stan", "/ban Zed", "/ban Stan"}));
  QCOMPARE(rig.Notes.filter("lacks the rights").size(), 1);
}

// Who is trusted, Autoban and the program's life are the owner's alone; allies keep the rest.
void TestChannelBot::ownersCommands_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("answer");
  QTest::newRow("promote") << QByteArray("!promote Zed") << "Only the owner may use !promote";
  QTest::newRow("demote") << QByteArray("!demote Amy") << "Only the owner may use !demote";
  QTest::newRow("autoban") << QByteArray("!AUTOBAN on") << "Only the owner may use !AUTOBAN";
  QTest::newRow("shutdown") << QByteArray("!shutdown") << "Only the owner may shut me down";
  QTest::newRow("an ally's command") << QByteArray("!say hi") << "hi";
}

void TestChannelBot::ownersCommands() {
  QFETCH(QByteArray, line);
  QFETCH(QString, answer);
  TBotSettings s = Owned();
  s.Allies = {"Amy", "Al"};
  s.RespondToAllies = true;
  TRig rig(s);
  int accountChanges = 0;
  rig.Bot->OnAccountsChanged = [&](TObject*) { ++accountChanges; };
  QVERIFY(rig.Start());
  auto amy = rig.Enter("Amy");
  QVERIFY(rig.Says(*amy, line));
  QCOMPARE(rig.Said(), QStringList({answer}));
  QCOMPARE(accountChanges, 0);
  QVERIFY(!rig.Bot->Settings().AutoBan);
  QCOMPARE(rig.Bot->Settings().Allies, std::vector<std::string>({"Amy", "Al"}));
  QVERIFY(!rig.Order.contains("shutdown"));
}

// A speaker's commands are answered at most once in the quiet time.
void TestChannelBot::commandQuietTime() {
  TRig rig(Owned());
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  boss->send("!say one\r\n/w Warden !say two\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Said(), QStringList({"one"}));
  rig.Now += TChannelBot::CommandQuietMs - 1;
  boss->send("!say three\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Said(), QStringList({"one"}));
  rig.Now += 1;
  boss->send("!say four\r\n");
  QVERIFY(rig.Handled(*boss));
  QCOMPARE(rig.Said(), QStringList({"one", "four"}));
}

// Two bots, each the other's owner, each answering a key word with a command for the other:
// with their clocks standing still, each answers the other a few times and then no more.
void TestChannelBot::twoBotsCommandingEachOther() {
  TBotSettings a = Owned("Keeper");
  a.Responses = {{"ping", "!say ping"}};
  TRig rig(a);
  QVERIFY(rig.Start());
  TBattleChat other(nullptr);
  other.SetAntiFlood(false);
  QStringList otherSaid;
  other.OnLineSent = [&](TObject*, const std::string& Text) {
    if (!Text.empty() && !Text.starts_with('/')) otherSaid << Q(Text);
  };
  TBotSettings b = Owned("Warden");
  b.Responses = {{"ping", "!say ping"}};
  TChannelBot otherBot(&other, nullptr);
  otherBot.SetClock([&rig] { return rig.Now; });
  otherBot.SetSettings(b);
  other.SetUserName("Keeper");
  other.SetServer("127.0.0.1");
  other.SetPort(rig.Gateway.port());
  QCOMPARE(other.Connect(), 0);
  QVERIFY(QTest::qWaitFor([&] { return other.CurrentChannel() == "Chat"; }, Wait));
  other.SendLine("/channel Guard");
  QVERIFY(QTest::qWaitFor([&] { return other.CurrentChannel() == "Guard"; }, Wait));
  auto user = rig.Enter("Stan");
  user->send("ping\r\n");
  QVERIFY(rig.Handled(*user));
  // Whatever they still had to say has been said by now, many times over.
  for (int i = 0; i < 5; ++i) QVERIFY(rig.Barrier());
  const qsizetype said = rig.Said().size() + otherSaid.size();
  QVERIFY2(said > 0 && said <= 8, qPrintable(rig.Said().join(" | ") + " || " + otherSaid.join(" | ")));
  for (int i = 0; i < 3; ++i) QVERIFY(rig.Barrier());
  QCOMPARE(rig.Said().size() + otherSaid.size(), said);
}

// Names stay the gateway's bytes through !promote and !demote, and are matched as the gateway
// matches them; no name is listed twice.
void TestChannelBot::namesKeepTheirBytes_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::newRow("UTF-8") << QByteArray("Bj\xC3\xB6rn");
  QTest::newRow("Windows-1252") << QByteArray("Bj\xF6rn");
  QTest::newRow("the five unassigned bytes") << QByteArray("x\x81\x8D\x8F\x90\x9D");
  QTest::newRow("a trailing 0xA0") << QByteArray("x\xA0");
}

void TestChannelBot::namesKeepTheirBytes() {
  QFETCH(QByteArray, name);
  TRig rig(Owned());
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  QVERIFY(rig.Says(*boss, "!promote " + name));
  QVERIFY(rig.Says(*boss, "!promote " + name));
  QCOMPARE(rig.Bot->Settings().Allies, std::vector<std::string>({name.toStdString()}));
  QVERIFY(rig.Says(*boss, "!demote " + name));
  QVERIFY(rig.Says(*boss, "!demote " + name));
  QVERIFY(rig.Bot->Settings().Allies.empty());
  QCOMPARE(rig.Bot->Settings().Enemies, std::vector<std::string>({name.toStdString()}));
  // The name with its last byte cut is someone else.
  const QByteArray other = name.chopped(1);
  QVERIFY(rig.Says(*boss, "!promote " + other));
  QCOMPARE(rig.Bot->Settings().Allies, std::vector<std::string>({other.toStdString()}));
  QCOMPARE(rig.Bot->Settings().Enemies, std::vector<std::string>({name.toStdString()}));
}

// A line without a name, or with a name that holds a blank or a control byte, never puts that
// name into a command: no ban, squelch or whispered answer; an odd one is skipped and logged.
void TestChannelBot::emptyAndOddNames_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("logged");
  QTest::newRow("empty") << QByteArray() << false;
  QTest::newRow("a blank") << QByteArray("Stan Two") << true;
  QTest::newRow("a tab") << QByteArray("Stan\tTwo") << true;
  QTest::newRow("a control byte") << QByteArray("Stan\x01") << true;
}

void TestChannelBot::emptyAndOddNames() {
  QFETCH(QByteArray, name);
  QFETCH(bool, logged);
  TBotSettings s = Owned();
  s.AutoBan = true;
  s.SquelchSpammers = true;
  s.Owner = name.toStdString();  // even as the owner, it gets no whispered answer
  s.Responses = {{"hi", "hi @user"}};
  TRig rig(s);
  QVERIFY(rig.Start());
  const std::string n = name.toStdString();
  TBattleChat& chat = rig.Chat;
  chat.OnShowUser(&chat, n, "0010", "");
  chat.OnJoin(&chat, n, "0010", "");
  chat.OnUserFlags(&chat, n, "0010", "");
  chat.OnWhisper(&chat, n, "0010", "!seen Amy");
  for (int i = 0; i < 3; ++i) chat.OnTalk(&chat, n, "0010", "same line");
  QVERIFY(rig.Barrier());
  for (const QString& line : rig.Said()) QVERIFY2(!line.startsWith("/"), qPrintable(line));
  QCOMPARE(!rig.Notes.filter("skipped the name").isEmpty(), logged);
  QVERIFY(rig.Notes.filter("banning").isEmpty());
  QVERIFY(rig.Notes.filter("squelching").isEmpty());
}

// The spam watch forgets: the same line counts only within its window, a user unsquelched by
// hand may be squelched again, and a user who left starts afresh.
void TestChannelBot::spamWatchForgets() {
  TBotSettings s = Owned();
  s.SquelchSpammers = true;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto zed = rig.Enter("Zed");
  QVERIFY(rig.Says(*zed, "same"));
  QVERIFY(rig.Says(*zed, "same"));
  rig.Now += TSpamWatch::RepeatWindowMs;
  QVERIFY(rig.Says(*zed, "same"));
  QVERIFY(rig.Says(*zed, "same"));
  QCOMPARE(rig.Said(), QStringList());  // a new run began with the third
  QVERIFY(rig.Says(*zed, "same"));
  QCOMPARE(rig.Said(), QStringList({"/squelch Zed"}));
  // Unsquelched by hand (the person's own line): Zed may be caught again.
  rig.Chat.SendLine("/unsquelch Zed");
  QVERIFY(rig.Barrier());
  rig.Now += TSpamWatch::RepeatWindowMs + 1;
  for (int i = 0; i < 3; ++i) QVERIFY(rig.Says(*zed, "again"));
  QCOMPARE(rig.Said().filter("/squelch Zed").size(), 2);
  // Leaving ends a run: two lines before and one after are not three running.
  rig.Chat.SendLine("/unsquelch Zed");
  QVERIFY(rig.Barrier());
  rig.Now += TSpamWatch::RepeatWindowMs + 1;
  for (int i = 0; i < 2; ++i) QVERIFY(rig.Says(*zed, "fresh"));
  zed->send("/join Elsewhere\r\n");
  QVERIFY(zed->waitForLine("1007 CHANNEL \"Elsewhere\""));
  zed->send("/join Guard\r\n");
  QVERIFY(zed->waitForLine("1007 CHANNEL \"Guard\""));
  QVERIFY(rig.Says(*zed, "fresh"));
  QCOMPARE(rig.Said().filter("/squelch Zed").size(), 2);
  for (int i = 0; i < 2; ++i) QVERIFY(rig.Says(*zed, "fresh"));
  QCOMPARE(rig.Said().filter("/squelch Zed").size(), 3);
}

// A user's lines count together however they come: whispered from outside the channel before
// they enter it, said in it, or whispered from inside.
void TestChannelBot::spamCountedEveryWay_data() {
  QTest::addColumn<QByteArrayList>("steps");  // "w TEXT" whispers, "t TEXT" says, "enter" joins Guard
  QTest::addColumn<bool>("squelched");
  QTest::newRow("whispers from outside, then talk inside")
      << QByteArrayList({"w a", "w b", "w c", "enter", "t d", "t e", "t f"}) << true;
  QTest::newRow("talk, then whispers") << QByteArrayList({"enter", "t a", "t b", "t c", "w d", "w e", "w f"}) << true;
  QTest::newRow("whispers alone, from outside") << QByteArrayList({"w a", "w b", "w c", "w d", "w e", "w f"}) << true;
  QTest::newRow("five lines, every way") << QByteArrayList({"w a", "w b", "enter", "t c", "t d", "w e"}) << false;
}

void TestChannelBot::spamCountedEveryWay() {
  QFETCH(QByteArrayList, steps);
  QFETCH(bool, squelched);
  TBotSettings s = Owned();
  s.SquelchSpammers = true;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto stan = rig.Gateway.logIn("Stan");  // in the gateway's first channel, not the bot's
  for (const QByteArray& step : steps) {
    if (step == "enter") {
      stan->send("/join Guard\r\n");
      QVERIFY(stan->waitForLine("1007 CHANNEL \"Guard\""));
      QVERIFY(rig.Handled(*stan));
      continue;
    }
    stan->send((step.startsWith("w ") ? "/w Warden " : "") + step.mid(2) + "\r\n");
    QVERIFY(rig.Handled(*stan));
    rig.Now += 500;
  }
  QCOMPARE(rig.Said(), squelched ? QStringList({"/squelch Stan"}) : QStringList());
}

// In another channel the spam watch starts again, for those it had seen as for the rest.
void TestChannelBot::spamWatchForgetsTheChannelLeft() {
  TBotSettings s = Owned();
  s.SquelchSpammers = true;
  TRig rig(s);
  QVERIFY(rig.Start());
  auto zed = rig.Enter("Zed");
  QVERIFY(rig.Says(*zed, "same"));
  QVERIFY(rig.Says(*zed, "same"));
  rig.Chat.SendLine("/channel Elsewhere");
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.CurrentChannel() == "Elsewhere"; }, Wait));
  rig.Chat.SendLine("/channel Guard");
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.CurrentChannel() == "Guard"; }, Wait));
  QVERIFY(rig.Says(*zed, "same"));
  QCOMPARE(rig.Said(), QStringList());  // a new run began with the third
  QVERIFY(rig.Says(*zed, "same"));
  QVERIFY(rig.Says(*zed, "same"));
  QCOMPARE(rig.Said(), QStringList({"/squelch Zed"}));
}

// The gateway restarts: the bot's client comes back by itself when its wait is over on its own
// clock, goes back to the channel it guarded (not the home channel), and the bot bans the enemy
// it banned before (the new gateway knows no ban) and answers its owner again.
void TestChannelBot::dutiesAfterReconnect() {
  TBotSettings s = Owned();
  s.Enemies = {"Eve"};
  s.AutoBan = true;
  s.EnemiesOnly = true;
  TRig rig(s);
  std::int64_t chatNow = 1'000'000;
  rig.Chat.SetClock([&chatNow] { return chatNow; });
  rig.Chat.SetRandom([] { return 0.75; });  // the first wait 10% over its 5 s
  rig.Chat.SetReconnectAutomatically(true);
  QVERIFY(rig.Start());
  const auto enemyEnters = [&] {
    auto eve = rig.Gateway.logIn("Eve");
    eve->send("/join Guard\r\n");
    return eve->waitForLine("1007 CHANNEL \"The Void\"") && rig.Barrier();
  };
  QVERIFY(enemyEnters());
  auto boss = rig.Enter("Boss");
  QVERIFY(rig.Says(*boss, "!say before"));
  QCOMPARE(rig.Said(), QStringList({"/ban Eve", "before"}));
  rig.Sent.clear();

  QVERIFY(rig.Gateway.restart());
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.LinkState() == TLinkState::WaitingToReconnect; }, Wait));
  QCOMPARE(rig.Chat.ReconnectDelay(), std::int64_t{5500});
  QCOMPARE(rig.Chat.RejoinChannel(), std::string("Guard"));
  chatNow += 5499;
  rig.Chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
  QVERIFY(rig.Chat.LinkState() == TLinkState::WaitingToReconnect);
  chatNow += 1;
  rig.Chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.CurrentChannel() == "Guard"; }, Wait));

  QVERIFY(enemyEnters());
  boss = rig.Enter("Boss");
  QVERIFY(rig.Says(*boss, "!say after"));
  QCOMPARE(rig.Said(), QStringList({"/join Guard", "/ban Eve", "after"}));
  QCOMPARE(rig.Notes.filter("Autoban: banning Eve").size(), 2);
}

// Kicked out of the channel it guards: while in no channel the bot knows nobody there; its
// client goes back after 5 s on its own clock, and the bot bans the enemy who came in meanwhile.
void TestChannelBot::dutiesAfterAKick() {
  TBotSettings s = Owned();
  s.Enemies = {"Eve"};
  s.AutoBan = true;
  s.EnemiesOnly = true;
  TRig rig(s);
  std::int64_t chatNow = 1'000'000;
  rig.Chat.SetClock([&chatNow] { return chatNow; });
  rig.Chat.SetReconnectAutomatically(true);
  QVERIFY(rig.Start());
  auto boss = rig.Enter("Boss");
  auto root = rig.Enter("Root");
  QVERIFY(rig.Barrier());
  root->send("/kick Warden\r\n");
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.CurrentChannel().empty(); }, Wait));
  QVERIFY(rig.Says(*boss, "/w Warden !seen Root"));
  const QStringList seen = rig.Said().filter("/w Boss ");
  QCOMPARE(seen.size(), 1);
  QVERIFY2(seen.first().startsWith("/w Boss Root was last seen "), qPrintable(seen.first()));
  auto eve = rig.Gateway.logIn("Eve");
  eve->send("/join Guard\r\n");
  QVERIFY(eve->waitForLine("1007 CHANNEL \"Guard\""));
  rig.Sent.clear();
  chatNow += 5000;
  rig.Chat.Perform(WM_TIMER, TBattleChat::ReturnTimerId, 0);
  QVERIFY(QTest::qWaitFor([&] { return rig.Chat.CurrentChannel() == "Guard"; }, Wait));
  QVERIFY(eve->waitForLine("1007 CHANNEL \"The Void\""));
  QCOMPARE(rig.Said(), QStringList({"/join Guard", "/ban Eve"}));
}

QTEST_GUILESS_MAIN(TestChannelBot)
#include "tst_channelbot.moc"
