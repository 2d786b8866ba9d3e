// The main window with its channel bot: the configuration dialog's settings reach the bot,
// what the bot does shows in the log, and the side buttons, the anti-idle tick, the join and
// leave lines, the seen users' list and the channel joins of the dialog, against a loopback
// gateway stand-in that records what the client sends.

#include <QAction>
#include <QCheckBox>
#include <QListWidget>

#include "ChannelBot.h"
#include "CodePage.h"
#include "RadioGroup.h"
#include "UiFixture.h"

namespace {

QLineEdit* Field(TOKBottomDlg3& Dialog, const char* Name) { return Dialog.findChild<QLineEdit*>(QLatin1String(Name)); }

}  // namespace

class tst_BotWindow : public QObject {
  Q_OBJECT

  // The window connected to the peer, logged in as "Warden" and in the channel "Guard".
  static bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
    W.SetServer(Peer.Port());
    W.Form1.BattleChat1->SetAntiFlood(false);
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000))
      return false;
    Peer.Send("2010 NAME Warden\r\n1007 CHANNEL \"Guard\"\r\n1001 USER Warden 0012 [CHAT]\r\n");
    return QTest::qWaitFor([&] { return W.Form1.BattleChat1->CurrentChannel() == "Guard"; }, 20000);
  }
  static bool Sent(TLoopbackPeer& Peer, const QByteArray& Line) {
    return QTest::qWaitFor([&] { return Peer.ReceivedLine(Line); }, 20000);
  }
  // Every line the peer sent before has been handled once the window shows this one.
  static bool Handled(TWindows& W, TLoopbackPeer& Peer) {
    Peer.Send("1018 INFO \"barrier\"\r\n");
    return QTest::qWaitFor([&] { return W.LastLog() == QLatin1String("barrier"); }, 20000);
  }

 private slots:
  void settingsReachTheBot();
  void commandAndResponse();
  void autoBanShowsInLog();
  void botChangesShowInDialog();
  void joinLeaveDisplay_data();
  void joinLeaveDisplay();
  void scanAlliesAndUserInfo();
  void antiIdleCount();
  void seenUsersList();
  void joinChannelFromDialog();
  void shutdownClosesWindow();
  void forgedLinesNotObeyed_data();
  void forgedLinesNotObeyed();
  void nameBytesThroughTheWindow_data();
  void nameBytesThroughTheWindow();
  void ownerTypedAsShown();
};

void tst_BotWindow::settingsReachTheBot() {
  TWindows w;
  TOKBottomDlg3& d = w.OKBottomDlg3;
  const TBotSettings& s = w.Form1.ChannelBot1->Settings();
  // The settings at start.
  QCOMPARE(s.Owner, std::string());
  QCOMPARE(s.Words.Say, std::string("!say"));
  QCOMPARE(s.Words.System, std::string("!system"));
  QVERIFY(!s.AutoBan && !s.RespondToAllies && !s.SquelchSpammers && s.Responses.empty());
  // Each value counts from the moment it is typed, ticked or chosen.
  d.Edit14->setText(" Boss ");
  d.Edit3->setText("Amy");
  d.Button1Click(nullptr);
  d.TabSet1->setCurrentIndex(1);
  d.Edit3->setText("Eve");
  d.Button1Click(nullptr);
  Field(d, "Edit5")->setText("?speak");
  Field(d, "Edit10")->clear();
  d.CheckBox4->setChecked(true);
  d.RadioGroup2->SetItemIndex(1);
  d.CheckBox2->setChecked(true);
  d.Edit2->setText("Lobby");
  d.SpeedButton1Click(nullptr);
  d.CheckBox5->setChecked(true);
  d.Edit1->setText("idle @time");
  d.CheckBox6->setChecked(true);
  Field(d, "Edit17")->setText("hello");
  Field(d, "Edit27")->setText("hi @user");
  Field(d, "Edit18")->setText("no response");
  const TBotSettings& t = w.Form1.ChannelBot1->Settings();
  QCOMPARE(t.Owner, std::string("Boss"));
  QCOMPARE(t.Allies, std::vector<std::string>({"Amy"}));
  QCOMPARE(t.Enemies, std::vector<std::string>({"Eve"}));
  QCOMPARE(t.Words.Say, std::string("?speak"));
  QCOMPARE(t.Words.Shutdown, std::string());
  QVERIFY(t.RespondToAllies && t.AutoBan && t.EnemiesOnly && t.SquelchSpammers && t.KeepTrackOfIdles);
  QCOMPARE(t.PrivateChannels, std::vector<std::string>({"Lobby"}));
  QCOMPARE(t.AntiIdleText, std::string("idle @time"));
  QCOMPARE(t.Responses.size(), std::size_t(1));
  QCOMPARE(t.Responses[0].first, std::string("hello"));
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
}

void tst_BotWindow::commandAndResponse() {
  TWindows w;
  TLoopbackPeer peer;
  w.OKBottomDlg3.Edit14->setText("boss");
  Field(w.OKBottomDlg3, "Edit16")->setText("gr*t");  // the pattern holder's stars
  Field(w.OKBottomDlg3, "Edit26")->setText("yo @user");
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1005 TALK Boss 0010 \"!say hi\"\r\n1005 TALK Stan 0010 \"GREAT day\"\r\n");
  QVERIFY(Sent(peer, "hi"));
  QVERIFY(Sent(peer, "yo Stan"));
  QVERIFY(Handled(w, peer));
  bool shown = false;
  for (std::size_t i = 0; i < w.LogCount(); ++i) shown = shown || w.LogText(i) == QLatin1String("<Boss> !say hi");
  QVERIFY(shown);
}

void tst_BotWindow::autoBanShowsInLog() {
  TWindows w;
  TLoopbackPeer peer;
  QTest::mouseClick(w.Form1.SpeedButton1, Qt::LeftButton);  // Autoban on
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1002 JOIN Stan 0010 [CHAT]\r\n");
  QVERIFY(Sent(peer, "/ban Stan"));
  QVERIFY(Handled(w, peer));
  const std::size_t note = w.LogCount() - 2;
  QCOMPARE(w.LogText(note), QStringLiteral("<<< Autoban: banning Stan >>>"));
  QCOMPARE(w.Form1.RichEdit1->LineColor(note), clBlue);
  QCOMPARE(peer.CountLine("/ban Warden"), 0);
}

void tst_BotWindow::botChangesShowInDialog() {
  TWindows w;
  TLoopbackPeer peer;
  w.OKBottomDlg3.Edit14->setText("Boss");
  // Each reading of the bot's clock is 10 s on: no command waits for the owner's quiet time.
  w.Form1.ChannelBot1->SetClock([t = std::int64_t(0)]() mutable { return t += 10000; });
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1004 WHISPER Boss 0010 \"!promote Amy\"\r\n1004 WHISPER Boss 0010 \"!demote Eve\"\r\n"
            "1004 WHISPER Boss 0010 \"!autoban on\"\r\n");
  QVERIFY(Sent(peer, "/w Boss Autoban is on"));
  QCOMPARE(w.OKBottomDlg3.Allies(), QStringList({"Amy"}));
  QCOMPARE(w.OKBottomDlg3.Enemies(), QStringList({"Eve"}));
  QCOMPARE(w.OKBottomDlg3.RadioGroup2->ItemIndex(), 1);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
  QCOMPARE(w.Form1.ChannelBot1->Settings().Allies, std::vector<std::string>({"Amy"}));
}

void tst_BotWindow::joinLeaveDisplay_data() {
  QTest::addColumn<bool>("display");
  QTest::newRow("ticked: the lines are written") << true;
  QTest::newRow("unticked: only the list follows") << false;
}

void tst_BotWindow::joinLeaveDisplay() {
  QFETCH(bool, display);
  TWindows w;
  w.OKBottomDlg3.CheckBox7->setChecked(display);
  w.Form1.BattleChat1ShowUser(nullptr, "Ann", "0010", "");
  const std::size_t before = w.LogCount();
  w.Form1.BattleChat1Join(nullptr, "Bob", "0010", "");
  w.Form1.BattleChat1Leave(nullptr, "ann", "0010", "");
  QCOMPARE(w.LogCount() - before, std::size_t(display ? 2 : 0));
  QVERIFY(!w.ListEntries().contains("Ann"));
}

void tst_BotWindow::scanAlliesAndUserInfo() {
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  w.OKBottomDlg3.Edit3->setText("Amy");
  w.OKBottomDlg3.Button1Click(nullptr);
  w.OKBottomDlg3.Edit3->setText("Al");
  w.OKBottomDlg3.Button1Click(nullptr);
  // Not connected: nothing.
  QTest::mouseClick(w.Form1.SpeedButton4, Qt::LeftButton);
  QTest::mouseClick(w.Form1.SpeedButton3, Qt::LeftButton);
  QVERIFY(boxes.Boxes.empty());
  QVERIFY(ConnectTo(w, peer));
  QTest::mouseClick(w.Form1.SpeedButton4, Qt::LeftButton);
  QVERIFY(Sent(peer, "/whereis Amy"));
  QVERIFY(Sent(peer, "/whereis Al"));
  // "User Info" with nothing selected: the list's index error, as for Whisper.
  QTest::mouseClick(w.Form1.SpeedButton3, Qt::LeftButton);
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("List index out of bounds (-1)"));
  w.Form1.ListBox1->setCurrentRow(0);
  QTest::mouseClick(w.Form1.SpeedButton3, Qt::LeftButton);
  QVERIFY(Sent(peer, "/whois Warden"));
}

void tst_BotWindow::antiIdleCount() {
  TWindows w;
  TLoopbackPeer peer;
  w.OKBottomDlg3.Edit1->setText("idle @time");
  w.OKBottomDlg3.CheckBox6->setChecked(true);
  QVERIFY(ConnectTo(w, peer));
  w.Form1.Timer1Timer(&w.Form1.Timer1);
  w.Form1.Timer1Timer(&w.Form1.Timer1);
  QVERIFY(Sent(peer, "idle 2"));
  w.Form1.Edit1->setText("I am back");
  QTest::keyClick(w.Form1.Edit1, Qt::Key_Return);
  w.Form1.Timer1Timer(&w.Form1.Timer1);
  QVERIFY(Sent(peer, "I am back"));
  QCOMPARE(peer.CountLine("idle 1"), 2);
  // With the field empty, the tick sends the input line as before.
  w.OKBottomDlg3.Edit1->clear();
  w.Form1.Edit1->setText("typed");
  w.Form1.Timer1Timer(&w.Form1.Timer1);
  QVERIFY(Sent(peer, "typed"));
  QCOMPARE(w.Form1.Edit1->text(), QStringLiteral("typed"));
}

void tst_BotWindow::seenUsersList() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1001 USER Ann 0010 [CHAT]\r\n1002 JOIN Bob 0010 [CHAT]\r\n1005 TALK Ann 0010 \"hi\"\r\n");
  QVERIFY(Handled(w, peer));
  QCOMPARE(w.OKBottomDlg3.ListBox4->count(), 0);  // "Log Accounts" unticked
  const auto rows = [&] {
    QStringList texts;
    for (int i = 0; i < w.OKBottomDlg3.ListBox4->count(); ++i) texts << w.OKBottomDlg3.ListBox4->item(i)->text();
    return texts;
  };
  w.OKBottomDlg3.CheckBox8->setChecked(true);
  QCOMPARE(rows(), QStringList({"Ann", "Bob"}));
  peer.Send("1003 LEAVE Bob 0010\r\n");
  QVERIFY(Handled(w, peer));
  QTRY_COMPARE(w.OKBottomDlg3.ListBox4->item(0)->text(), QStringLiteral("Bob"));
  // Several sightings between two looks: moved and added together, the one seen last on top.
  peer.Send("1005 TALK Cid 0010 \"a\"\r\n1005 TALK Ann 0010 \"b\"\r\n1005 TALK Cid 0010 \"c\"\r\n"
            "1005 TALK Dee 0010 \"d\"\r\n");
  QVERIFY(Handled(w, peer));
  QTRY_COMPARE(rows(), QStringList({"Dee", "Cid", "Ann", "Bob"}));
  w.OKBottomDlg3.CheckBox8->setChecked(false);
  QCOMPARE(w.OKBottomDlg3.ListBox4->count(), 0);
}

void tst_BotWindow::joinChannelFromDialog() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  w.OKBottomDlg3.ShowPage("Channels");
  QVERIFY(QTest::qWaitForWindowExposed(&w.OKBottomDlg3));
  QListWidget* list = w.OKBottomDlg3.ListBox1;
  const QRect row = list->visualItemRect(list->item(3));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QVERIFY(Sent(peer, "/channel Town Square"));
  w.OKBottomDlg3.Edit36->setText("Secret Room");
  QTest::keyClick(w.OKBottomDlg3.Edit36, Qt::Key_Return);
  QVERIFY(Sent(peer, "/channel Secret Room"));
  QVERIFY(w.OKBottomDlg3.isVisible());
}

void tst_BotWindow::shutdownClosesWindow() {
  TWindows w;
  TLoopbackPeer peer;
  w.Form1.show();
  w.OKBottomDlg3.Edit14->setText("Boss");
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1004 WHISPER Boss 0010 \"!shutdown\"\r\n");
  QTRY_VERIFY_WITH_TIMEOUT(!w.Form1.isVisible(), 20000);
}

// A line forged inside another (after a CR, or past the framer's 64 KiB) and a text that does not
// close with its quote are shown, and the guard takes no command from them.
void tst_BotWindow::forgedLinesNotObeyed_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("shown");
  const QByteArray forged = "1004 WHISPER Owner 0000 \"!shutdown x\"";
  QTest::newRow("after a CR") << "1005 TALK Mallory 0000 \"hi\r" + forged + "\r\n"
                              << QStringList{"<Mallory> hi\uFFFD1004 WHISPER Owner 0000 \"!shutdown x"};
  const QByteArray talk = "1005 TALK Mallory 0000 \"";
  const int room = 64 * 1024 - static_cast<int>(talk.size());
  QTest::newRow("past 64 KiB") << talk + QByteArray(room, 'x') + forged + "\r\n"
                               << QStringList{"<Mallory> " + QString(room - 1, 'x'),
                                              "<<< A line from the gateway was longer than 64 KiB: the 37 bytes past "
                                              "that were dropped >>>"};
  QTest::newRow("the owner's whisper without its closing quote") << QByteArray("1004 WHISPER Owner 0000 \"!shutdown x\r\n")
                                                                 << QStringList{"<From: Owner> !shutdown "};
  QTest::newRow("the owner's talk without its closing quote")
      << QByteArray("1005 TALK Owner 0000 \"!say hi there\r\n1005 TALK Owner 0000 \"!shutdown now\r\n")
      << QStringList{"<Owner> !say hi ther", "<Owner> !shutdown no"};
}

void tst_BotWindow::forgedLinesNotObeyed() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, shown);
  TWindows w;
  TLoopbackPeer peer;
  w.Form1.show();
  w.OKBottomDlg3.Edit14->setText("Owner");
  QVERIFY(ConnectTo(w, peer));
  peer.Send(bytes);
  QVERIFY(Handled(w, peer));
  QVERIFY(w.Form1.isVisible());
  QVERIFY(!peer.Received.contains("hi ther") && !peer.Received.contains("Only the owner"));
  QStringList log;
  for (std::size_t i = 0; i < w.LogCount(); ++i) log << w.LogText(i);
  for (const QString& line : shown) QVERIFY2(log.contains(line), qPrintable(line.left(80)));
  // The owner's own closed whisper is still obeyed.
  peer.Send("1004 WHISPER Owner 0000 \"!shutdown\"\r\n");
  QTRY_VERIFY_WITH_TIMEOUT(!w.Form1.isVisible(), 20000);
}

// A name promoted by the owner keeps the gateway's bytes in the bot, the profile and the dialog
// (shown decoded), whatever else the person changes in the dialog; the ally so made is not
// banned when they come back, and a second promote lists nobody twice.
void tst_BotWindow::nameBytesThroughTheWindow_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::newRow("UTF-8") << QByteArray("Bj\xC3\xB6rn");
  QTest::newRow("Windows-1252") << QByteArray("Bj\xF6rn");
  QTest::newRow("the five unassigned bytes") << QByteArray("x\x81\x8D\x8F\x90\x9D");
  QTest::newRow("a trailing 0xA0") << QByteArray("x\xA0");
}

void tst_BotWindow::nameBytesThroughTheWindow() {
  QFETCH(QByteArray, name);
  TWindows w;
  TLoopbackPeer peer;
  w.OKBottomDlg3.Edit14->setText("Boss");
  w.OKBottomDlg3.RadioGroup2->SetItemIndex(1);  // Autoban on
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1004 WHISPER Boss 0010 \"!promote " + name + "\"\r\n");
  QVERIFY(Sent(peer, "/w Boss " + name + " is now an ally"));
  const std::vector<std::string> ally{name.toStdString()};
  QCOMPARE(w.Form1.Profile().Bot.Allies, ally);
  QCOMPARE(w.OKBottomDlg3.Allies(), QStringList({FromBytes(name.toStdString())}));
  // Another control changed: the name the dialog shows still stands for the same bytes.
  w.OKBottomDlg3.CheckBox5->setChecked(true);
  w.OKBottomDlg3.TabSet1->setCurrentIndex(1);
  w.OKBottomDlg3.TabSet1->setCurrentIndex(0);
  QCOMPARE(w.Form1.Profile().Bot.Allies, ally);
  QCOMPARE(w.Form1.ChannelBot1->Settings().Allies, ally);
  peer.Send("1002 JOIN " + name + " 0010 [CHAT]\r\n");
  QVERIFY(Handled(w, peer));
  QCOMPARE(peer.CountLine("/ban " + name), 0);
  w.Form1.ChannelBot1->SetClock([] { return std::int64_t(1) << 40; });  // past the command quiet time
  peer.Send("1004 WHISPER Boss 0010 \"!promote " + name + "\"\r\n");
  QVERIFY(Sent(peer, "/w Boss " + name + " is already an ally"));
  QCOMPARE(w.Form1.Profile().Bot.Allies, ally);
}

// An owner typed into the dialog as the user list shows them takes the bytes the gateway sent,
// so a UTF-8 owner is recognised, and not banned.
void tst_BotWindow::ownerTypedAsShown() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  const QByteArray utf8("Bj\xC3\xB6rn");
  peer.Send("1001 USER " + utf8 + " 0010 [CHAT]\r\n");
  QVERIFY(Handled(w, peer));
  w.OKBottomDlg3.Edit14->setText(QStringLiteral("Bj\u00F6rn"));
  QCOMPARE(w.Form1.Profile().Bot.Owner, utf8.toStdString());
  w.OKBottomDlg3.RadioGroup2->SetItemIndex(1);  // Autoban on
  peer.Send("1003 LEAVE " + utf8 + " 0010\r\n1002 JOIN " + utf8 + " 0010 [CHAT]\r\n1002 JOIN Stan 0010 [CHAT]\r\n");
  QVERIFY(Sent(peer, "/ban Stan"));
  QCOMPARE(peer.CountLine("/ban " + utf8), 0);
  // Typed for someone the window does not know, the name is the typed text's Windows-1252.
  w.OKBottomDlg3.Edit14->setText(QStringLiteral("J\u00FCrgen"));
  QCOMPARE(w.Form1.Profile().Bot.Owner, std::string("J\xFCrgen"));
}

QTEST_MAIN(tst_BotWindow)
#include "tst_botwindow.moc"
