// The program's main window on the local gateway's chat API side (in the test's own process),
// with line clients in the same channel: talk both ways, a whisper and a ban by id to a user
// picked from the user list, the guard banning an enemy on entry and answering its owner's
// "!say"; over ws:// and over wss:// with the test authority's certificate. A certificate for
// another name is refused before anything is sent.

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "InProcessApiGateway.h"
#include "UiFixture.h"

namespace {

constexpr int Wait = ScriptedClient::Timeout;
using gateway::apiwire::Form;

bool LogHas(const TWindows& W, const QString& Line) {
  for (std::size_t i = 0; i < W.LogCount(); ++i)
    if (W.LogText(i) == Line) return true;
  return false;
}

bool WaitForLog(const TWindows& W, const QString& Line) {
  return QTest::qWaitFor([&] { return LogHas(W, Line); }, Wait);
}

QStringList RedLines(const TWindows& W) {
  QStringList red;
  for (std::size_t i = 0; i < W.LogCount(); ++i)
    if (W.Form1.RichEdit1->LineColor(i) == clRed) red << W.LogText(i);
  return red;
}

QString Dump(const TWindows& W) {
  QStringList lines;
  for (std::size_t i = 0; i < W.LogCount(); ++i) lines << W.LogText(i);
  return lines.join(QStringLiteral(" | "));
}

// A profile for the API: the name field names the profile, the password field holds the key;
// the guard's settings as Configuration would give them.
TProfile GuardProfile(const QString& Url) {
  TProfile p;
  p.LoginName = QStringLiteral("guard profile");
  p.Password = QStringLiteral("k-good=with");
  p.Server = Url;
  p.HomeChannel = QStringLiteral("Chat");
  p.AntiFlood = false;  // the pace is tst_pacing's; here every line may go at once
  p.Bot.Owner = "Boss";
  p.Bot.AutoBan = true;
  p.Bot.EnemiesOnly = true;
  p.Bot.Enemies = {"Eve"};
  return p;
}

// Selects a user in the window's list, as a click does.
bool Pick(TForm1& F, const QString& Name) {
  const QList<QListWidgetItem*> found = F.ListBox1->findItems(Name, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  F.ListBox1->setCurrentItem(found.front());
  return true;
}

}  // namespace

class tst_EndToEndApi : public QObject {
  Q_OBJECT
 private slots:
  void guardOverTheApi_data();
  void guardOverTheApi();
  void certificateForAnotherName();
};

void tst_EndToEndApi::guardOverTheApi_data() {
  QTest::addColumn<bool>("tls");
  QTest::addColumn<bool>("typed");  // the commands typed, not given by the side buttons
  QTest::newRow("ws://, the buttons") << false << false;
  QTest::newRow("wss:// with the test authority, typed commands") << true << true;
}

void tst_EndToEndApi::guardOverTheApi() {
  QFETCH(bool, tls);
  QFETCH(bool, typed);
  ApiGatewayFixture gw(ApiConfig(Form::Wire, tls));
  QVERIFY(gw.Ready());
  QVERIFY2(gw.Url().startsWith(tls ? "wss://" : "ws://"), qPrintable(gw.Url()));
  auto boss = gw.Gateway().logIn("Boss");
  auto bob = gw.Gateway().logIn("bob");
  TBoxRecorder boxes;

  TWindows w;
  TForm1& f = w.Form1;
  f.SetProfile(GuardProfile(gw.Url()));
  if (tls) f.BattleChat1->Api()->AddCaCertificates(TestCa());
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));

  // Connect: the gateway names the bot, and the list shows who is in the channel.
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QVERIFY2(QTest::qWaitFor([&] { return f.BattleChat1->Connected() && f.BattleChat1->CurrentChannel() == "Chat"; }, Wait),
           qPrintable(Dump(w)));
  QVERIFY(f.BattleChat1->OverApi());
  QTRY_VERIFY_WITH_TIMEOUT(w.ListEntries().contains(QStringLiteral("bob")), Wait);
  QVERIFY(w.ListEntries().contains(QStringLiteral("Boss")));
  QVERIFY(w.ListEntries().contains(QString::fromLatin1(ApiBotName)));
  QCOMPARE(f.Panel1->text(), QStringLiteral("Chat"));
  QVERIFY(f.windowTitle().endsWith(QStringLiteral(" - korbot")));
  // No account was renamed: the key names the bot.
  QVERIFY2(LogHas(w, QStringLiteral("<<< The gateway names the bot korbot >>>")), qPrintable(Dump(w)));
  QVERIFY(!LogHas(w, QStringLiteral("<<< Account exists, renaming to korbot >>>")));
  QVERIFY(bob->waitForLine("1002 JOIN korbot 0011 [CHAT]"));

  // The line client's talk shows in the log, white.
  bob->send("hello korbot\r\n");
  QVERIFY2(WaitForLog(w, QStringLiteral("<bob> hello korbot")), qPrintable(Dump(w)));

  // A line typed in the window reaches the line client, and the log shows it as it went.
  f.Edit1->setText(QStringLiteral("hi bob"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  QVERIFY(bob->waitForLine("1005 TALK korbot 0011 \"hi bob\""));
  QVERIFY2(WaitForLog(w, QStringLiteral("<korbot> hi bob")), qPrintable(Dump(w)));
  QCOMPARE(f.Edit1->text(), QString());

  // A whisper to bob, picked from the list: it goes to his id.
  QVERIFY(Pick(f, QStringLiteral("bob")));
  if (typed) {
    // The name goes into the input line by a double click on it.
    f.Edit1->setText(QStringLiteral("/w "));
    const QRect row = f.ListBox1->visualItemRect(f.ListBox1->currentItem());
    QTest::mouseDClick(f.ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(f.Edit1->text(), QStringLiteral("/w bob"));
    f.Edit1->setText(f.Edit1->text() + QStringLiteral(" psst"));
    QTest::keyClick(f.Edit1, Qt::Key_Return);
  } else {
    f.Edit1->setText(QStringLiteral("psst"));
    QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
  }
  QVERIFY(bob->waitForLine("1004 WHISPER korbot 0011 \"psst\""));
  QVERIFY2(WaitForLog(w, QStringLiteral("<To: bob> psst")), qPrintable(Dump(w)));
  // ... and his whisper back shows too.
  bob->send("/w korbot got it\r\n");
  QVERIFY2(WaitForLog(w, QStringLiteral("<From: bob> got it")), qPrintable(Dump(w)));

  // A ban of bob, picked from the list, by id: he is out of the channel and off the list.
  QVERIFY(Pick(f, QStringLiteral("bob")));
  if (typed) {
    f.Edit1->setText(QStringLiteral("/ban bob"));
    QTest::keyClick(f.Edit1, Qt::Key_Return);
  } else {
    QTest::mouseClick(f.SpeedButton5, Qt::LeftButton);
  }
  QVERIFY(bob->waitForLine("1018 INFO \"bob has been banned by korbot.\""));
  QVERIFY(boss->waitForLineStarting("1003 LEAVE bob "));
  QTRY_VERIFY_WITH_TIMEOUT(!w.ListEntries().contains(QStringLiteral("bob")), Wait);

  // The guard bans an enemy as she enters.
  auto eve = gw.Gateway().logIn("Eve");
  QVERIFY(eve->waitForLine("1018 INFO \"Eve has been banned by korbot.\""));
  QVERIFY(boss->waitForLineStarting("1003 LEAVE Eve "));
  QTRY_VERIFY_WITH_TIMEOUT(!w.ListEntries().contains(QStringLiteral("Eve")), Wait);
  QVERIFY2(LogHas(w, QStringLiteral("<<< Autoban: banning Eve >>>")), qPrintable(Dump(w)));

  // The owner's whispered "!say" is said in the channel.
  boss->send("/w korbot !say order restored\r\n");
  QVERIFY(boss->waitForLine("1005 TALK korbot 0011 \"order restored\""));
  QVERIFY2(WaitForLog(w, QStringLiteral("<korbot> order restored")), qPrintable(Dump(w)));

  // Nothing went wrong on the way. (The window's own home-channel line is the API's to refuse.)
  QStringList red = RedLines(w);
  red.removeIf([](const QString& l) { return l.contains(QStringLiteral("/channel")); });
  QVERIFY2(red.isEmpty(), qPrintable(red.join(QStringLiteral(" | "))));
  QVERIFY(boxes.Boxes.empty());

  // Disconnect: the gateway sees the bot leave.
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QVERIFY(boss->waitForLineStarting("1003 LEAVE korbot "));
  QCOMPARE(f.BattleChat1->LinkState(), TLinkState::NotConnected);
  QCOMPARE(f.Button1->text(), QStringLiteral("Connect"));
}

void tst_EndToEndApi::certificateForAnotherName() {
  ApiGatewayFixture gw(ApiConfig(Form::Wire, true, "other"));
  QVERIFY(gw.Ready());
  auto boss = gw.Gateway().logIn("Boss");
  TBoxRecorder boxes;

  TWindows w;
  TForm1& f = w.Form1;
  f.SetProfile(GuardProfile(gw.Url()));
  f.BattleChat1->Api()->AddCaCertificates(TestCa());
  bool everConnected = false;
  const TNotifyEvent linkChanged = f.BattleChat1->OnLinkChanged;
  f.BattleChat1->OnLinkChanged = [&](TObject* Sender) {
    everConnected = everConnected || f.BattleChat1->LinkState() == TLinkState::LoggingIn ||
                    f.BattleChat1->LinkState() == TLinkState::Connected;
    linkChanged(Sender);
  };
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QTest::mouseClick(f.Button1, Qt::LeftButton);

  // One red line that says why, and no connection: the key never left.
  const QString prefix = QStringLiteral("<<< Cannot connect to ") + gw.Url() + QStringLiteral(": ");
  QVERIFY2(QTest::qWaitFor([&] { return !RedLines(w).isEmpty(); }, Wait), qPrintable(Dump(w)));
  const QStringList red = RedLines(w);
  QCOMPARE(red.size(), 1);
  QVERIFY2(red.front().startsWith(prefix), qPrintable(red.front()));
  QVERIFY2(red.front().contains(QStringLiteral("host name"), Qt::CaseInsensitive), qPrintable(red.front()));
  QVERIFY(!everConnected);
  QVERIFY(!f.BattleChat1->Connected());
  QCOMPARE(f.ListBox1->count(), 0);
  QCOMPARE(gw.Gateway().gateway().server().connectionCount(), std::size_t(1));  // Boss alone

  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.BattleChat1->LinkState(), TLinkState::NotConnected);
  QVERIFY(boxes.Boxes.empty());
  QVERIFY(!boss->allLines().contains("1002 JOIN korbot 0011 [CHAT]"));
}

QTEST_MAIN(tst_EndToEndApi)
#include "tst_e2eapi.moc"
