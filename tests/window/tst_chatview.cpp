// The chat client's events as the main window shows them: each handler's line and colour, the
// user list, the channel caption and the one request for the home channel per run.

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "UiFixture.h"

namespace {

enum class Handler { Connect, Join, Leave, Whisper, Talk, Broadcast, Channel, UserFlags, WhisperSent, Info, Emote,
                     Error, UniqueName, ServerMsg };

void Raise(TForm1& F, Handler H, const std::string& Speaker, const std::string& Flags, const std::string& Text) {
  switch (H) {
    case Handler::Connect: return F.BattleChat1Connect(F.BattleChat1);
    case Handler::Join: return F.BattleChat1Join(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Leave: return F.BattleChat1Leave(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Whisper: return F.BattleChat1Whisper(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Talk: return F.BattleChat1Talk(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Broadcast: return F.BattleChat1Broadcast(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Channel: return F.BattleChat1Channel(F.BattleChat1, Speaker, Flags, Text);
    case Handler::UserFlags: return F.BattleChat1UserFlags(F.BattleChat1, Speaker, Flags, Text);
    case Handler::WhisperSent: return F.BattleChat1WhisperSent(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Info: return F.BattleChat1Info(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Emote: return F.BattleChat1Emote(F.BattleChat1, Speaker, Flags, Text);
    case Handler::Error: return F.BattleChat1Error(F.BattleChat1, "1019", "ERROR", Speaker, Flags, Text);
    case Handler::UniqueName: return F.BattleChat1UniqueName(F.BattleChat1, "NAME", Speaker, Flags, Text);
    case Handler::ServerMsg: return F.BattleChat1ServerMsg(F.BattleChat1, "", "", Speaker, Flags, Text);
  }
}

}  // namespace

Q_DECLARE_METATYPE(Handler)

class tst_ChatView : public QObject {
  Q_OBJECT

  static bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
    W.SetServer(Peer.Port());
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    return QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000);
  }

 private slots:
  void lines_data();
  void lines();
  void connectLineTakesServerTextOfTheMoment();
  void userList();
  void homeChannelOncePerRun();
  void homeChannelEmptyField();
  void throughTheWire();
  void flagsLine_data();
  void flagsLine();
  void channelCaptionIsPlainText();
};

void tst_ChatView::lines_data() {
  QTest::addColumn<Handler>("handler");
  QTest::addColumn<QByteArray>("speaker");
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<uint>("colour");
  QTest::newRow("connect") << Handler::Connect << QByteArray() << QByteArray()
                           << QByteArray("<<< Connecting to useast.battle.net >>>") << uint(qRgb(0, 0, 255));
  QTest::newRow("join") << Handler::Join << QByteArray("Ann") << QByteArray("")
                        << QByteArray("Ann has joined the channel") << uint(qRgb(0, 255, 0));
  QTest::newRow("leave") << Handler::Leave << QByteArray("Ann") << QByteArray("")
                         << QByteArray("Ann has left the channel") << uint(qRgb(0, 255, 0));
  QTest::newRow("whisper") << Handler::Whisper << QByteArray("Ann") << QByteArray("hi")
                           << QByteArray("<From: Ann> hi") << uint(qRgb(192, 192, 192));
  QTest::newRow("talk") << Handler::Talk << QByteArray("Ann") << QByteArray("hi") << QByteArray("<Ann> hi")
                        << uint(qRgb(255, 255, 255));
  QTest::newRow("talk, empty speaker") << Handler::Talk << QByteArray() << QByteArray("hi") << QByteArray("<> hi")
                                       << uint(qRgb(255, 255, 255));
  QTest::newRow("broadcast") << Handler::Broadcast << QByteArray("_") << QByteArray("server going down")
                             << QByteArray("<_> server going down") << uint(qRgb(255, 255, 255));
  QTest::newRow("channel") << Handler::Channel << QByteArray() << QByteArray("Town Square")
                           << QByteArray("Joining channel: Town Square") << uint(qRgb(0, 255, 0));
  QTest::newRow("user flags") << Handler::UserFlags << QByteArray("Ann") << QByteArray("0002")
                              << QByteArray("<Ann> 0002") << uint(qRgb(0, 255, 0));
  QTest::newRow("whisper sent") << Handler::WhisperSent << QByteArray("Ann") << QByteArray("hi")
                                << QByteArray("<To: Ann> hi") << uint(qRgb(192, 192, 192));
  QTest::newRow("info") << Handler::Info << QByteArray("") << QByteArray("You are in channel \"Chat\".")
                        << QByteArray("You are in channel \"Chat\".") << uint(qRgb(255, 255, 0));
  QTest::newRow("emote") << Handler::Emote << QByteArray("Ann") << QByteArray("waves") << QByteArray("<Ann waves>")
                         << uint(qRgb(255, 255, 255));
  QTest::newRow("error") << Handler::Error << QByteArray("") << QByteArray("That user is not logged on.")
                         << QByteArray("That user is not logged on.") << uint(qRgb(255, 0, 0));
  QTest::newRow("unique name") << Handler::UniqueName << QByteArray("") << QByteArray("Ann#2")
                               << QByteArray("<<< Account exists, renaming to Ann#2 >>>") << uint(qRgb(0, 0, 255));
  QTest::newRow("server message") << Handler::ServerMsg << QByteArray("") << QByteArray("3000 SOMETHING new")
                                  << QByteArray("3000 SOMETHING new") << uint(qRgb(255, 255, 0));
  QTest::newRow("high bytes kept") << Handler::Talk << QByteArray("J\xf6rg") << QByteArray("gr\xfc\xdf" "e")
                                   << QByteArray("<J\xf6rg> gr\xfc\xdf" "e") << uint(qRgb(255, 255, 255));
}

void tst_ChatView::lines() {
  QFETCH(Handler, handler);
  QFETCH(QByteArray, speaker);
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, line);
  QFETCH(uint, colour);
  TWindows w;
  w.Form1.HomeChannelJoined = true;  // this table is about the line alone
  w.Form1.RichEdit1->Append("earlier line", clSilver);
  Raise(w.Form1, handler, speaker.toStdString(), "0010", text.toStdString());
  QCOMPARE(w.LogCount(), std::size_t(2));
  QCOMPARE(w.Form1.RichEdit1->Lines().Text(1), std::string_view(line.constData(), line.size()));
  QCOMPARE(uint(w.Form1.RichEdit1->LineColor(1)), colour);
  // Each line has its own colour: the earlier one keeps its.
  QCOMPARE(w.Form1.RichEdit1->LineColor(0), clSilver);
}

void tst_ChatView::connectLineTakesServerTextOfTheMoment() {
  TWindows w;
  w.OKBottomDlg.ComboBox1->setEditText(QStringLiteral("edited.example"));
  w.Form1.BattleChat1Connect(w.Form1.BattleChat1);
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Connecting to edited.example >>>"));
}

void tst_ChatView::userList() {
  TWindows w;
  TForm1& f = w.Form1;
  for (const char* name : {"carl", "Bob", "Ann", "bob", "Ann"}) f.BattleChat1ShowUser(f.BattleChat1, name, "0010", "");
  // Sorted without regard to case; the same name may stand twice.
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl"}));
  QCOMPARE(w.LogCount(), std::size_t(0));
  // A join is logged and listed in its sorted place, so that the list shows who is present.
  f.BattleChat1Join(f.BattleChat1, "Dave", "0010", "");
  QCOMPARE(w.LastLog(), QStringLiteral("Dave has joined the channel"));
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl", "Dave"}));
  // One who is listed already, in any case, is not listed twice; the line still shows.
  f.BattleChat1Join(f.BattleChat1, "DAVE", "0010", "");
  QCOMPARE(w.LastLog(), QStringLiteral("DAVE has joined the channel"));
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl", "Dave"}));
  f.BattleChat1Leave(f.BattleChat1, "Dave", "0010", "");
  // A leave removes the first entry equal to the name, ignoring case, after its line.
  f.BattleChat1Leave(f.BattleChat1, "ann", "0010", "");
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Bob", "bob", "carl"}));
  QCOMPARE(w.LastLog(), QStringLiteral("ann has left the channel"));
  f.BattleChat1Leave(f.BattleChat1, "CARL", "0010", "");
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Bob", "bob"}));
  // A name that is not listed changes the log only.
  f.BattleChat1Leave(f.BattleChat1, "Eve", "0010", "");
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Bob", "bob"}));
  QCOMPARE(w.LastLog(), QStringLiteral("Eve has left the channel"));
  // A channel event empties the list and sets the caption.
  QCOMPARE(f.Panel1->text(), QStringLiteral("Blizzard Chat 1"));
  f.HomeChannelJoined = true;
  f.BattleChat1Channel(f.BattleChat1, "", "", "Town Square");
  QVERIFY(w.ListEntries().isEmpty());
  QCOMPARE(f.Panel1->text(), QStringLiteral("Town Square"));
}

void tst_ChatView::homeChannelOncePerRun() {
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.BattleChat1ShowUser(f.BattleChat1, "Ann", "0010", "");
  QVERIFY(!f.HomeChannelJoined);
  f.BattleChat1Channel(f.BattleChat1, "", "", "Town Square");
  QVERIFY(f.HomeChannelJoined);
  QVERIFY(w.ListEntries().isEmpty());
  QCOMPARE(f.Panel1->text(), QStringLiteral("Town Square"));
  QCOMPARE(w.LastLog(), QStringLiteral("Joining channel: Town Square"));
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/channel Blizzard Chat 1"), 20000);
  // The next channel event, and the first after a reconnection, send nothing.
  f.BattleChat1Channel(f.BattleChat1, "", "", "Blizzard Chat 1");
  QCOMPARE(f.Panel1->text(), QStringLiteral("Blizzard Chat 1"));
  f.Connect1Click(f.Button1);
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.BattleChat1Channel(f.BattleChat1, "", "", "Town Square");
  f.SpeedButton8Click(f.SpeedButton8);  // an empty line marks the end of what was sent
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine(""), 20000);
  QVERIFY(!peer.Received.contains("/channel"));
}

void tst_ChatView::homeChannelEmptyField() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  w.OKBottomDlg.Edit3->clear();
  w.Form1.BattleChat1Channel(w.Form1.BattleChat1, "", "", "Chat");
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/channel "), 20000);
}

void tst_ChatView::throughTheWire() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  peer.Send("2010 NAME Guest\r\n1007 CHANNEL \"Chat\"\r\n1001 USER Guest 0010 [CHAT]\r\n"
            "1001 USER ann 0010 [CHAT]\r\n1005 TALK ann 0010 \"hi there\"\r\n1023 EMOTE ann 0010 \"waves\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), QStringLiteral("<ann waves>"), 20000);
  QCOMPARE(w.ListEntries(), (QStringList{"ann", "Guest"}));
  QCOMPARE(w.Form1.Panel1->text(), QStringLiteral("Chat"));
  QCOMPARE(w.LogText(w.LogCount() - 2), QStringLiteral("<ann> hi there"));
  QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 2), clWhite);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/channel Blizzard Chat 1"), 20000);
}

void tst_ChatView::flagsLine_data() {
  QTest::addColumn<QByteArray>("received");
  QTest::addColumn<QString>("shown");
  // Gateways put the flags word last: the cut leaves it in Flags and EventText empty.
  QTest::newRow("flags word last") << QByteArray("1009 USER bob 0030") << QStringLiteral("<bob> 0030");
  QTest::newRow("flags word then more") << QByteArray("1009 USER bob 0010 [CHAT]") << QStringLiteral("<bob> 0010");
  QTest::newRow("no flags word") << QByteArray("1009 USER bob") << QStringLiteral("<> bob");
}

void tst_ChatView::flagsLine() {
  QFETCH(QByteArray, received);
  QFETCH(QString, shown);
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  w.Form1.HomeChannelJoined = true;
  const std::size_t before = w.LogCount();
  peer.Send(received + "\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(w.LogCount(), before + 1, 20000);
  QCOMPARE(w.LastLog(), shown);
  QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 1), clLime);
}

void tst_ChatView::channelCaptionIsPlainText() {
  // A channel name that looks like markup is shown as it is.
  TWindows w;
  w.Form1.HomeChannelJoined = true;
  const QString name = QStringLiteral("<b>Clan</b> &amp; <img src=x>");
  w.Form1.BattleChat1Channel(w.Form1.BattleChat1, "", "", name.toStdString());
  QCOMPARE(w.Form1.Panel1->text(), name);
  const QFontMetrics metrics(w.Form1.Panel1->font());
  QVERIFY2(w.Form1.Panel1->sizeHint().width() >= metrics.horizontalAdvance(name),
           qPrintable(QString::number(w.Form1.Panel1->sizeHint().width())));
}

QTEST_MAIN(tst_ChatView)
#include "tst_chatview.moc"
