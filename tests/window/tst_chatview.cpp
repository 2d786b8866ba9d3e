// The chat client's events as the main window shows them: each handler's line and colour, the
// user list, the channel caption, the one request for the home channel per run, and a kick or a
// ban with the way back.

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "UiFixture.h"

namespace {

// One name for each chat event handler of the main window that a table row can choose. A row in
// lines_data() carries it as a value, and Raise() turns it into the matching call, so one test
// body serves every handler although their parameter lists differ. A new value needs a case in
// Raise() as well.
enum class Handler { Connect, Join, Leave, Whisper, Talk, Broadcast, Channel, UserFlags, WhisperSent, Info, Emote,
                     Error, UniqueName, ServerMsg };

// Calls the handler directly, with no connection and no parsing, so a failure points at the window
// and not at the wire. Connect takes only the sender, so the strings are dropped there; Error,
// UniqueName and ServerMsg take extra leading arguments, which are fixed here. The switch has no
// default: a value without a case would do nothing, and lines() would then find one log line
// instead of two.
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

// Lets a Handler travel through QVariant, which addColumn and QFETCH rely on. The macro
// specialises a Qt template, so it has to stand at global scope, after the enum and outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Handler)

class tst_ChatView : public QObject {
  Q_OBJECT

  static bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
    // The peer's port has to be in place before the click, since the click starts the connection.
    W.SetServer(Peer.Port());
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    // Being connected does not yet show that the client's first bytes have arrived, so the peer
    // must also have received text ending in LF CR, in that order. qWaitFor keeps the event loop
    // running while it polls and gives false after 20 s, which callers check with QVERIFY.
    return QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000);
  }
  // Logged in as Guest, in the home channel the window asked for, with ann there; the chat
  // client's clock is Now.
  static bool InHomeChannel(TWindows& W, TLoopbackPeer& Peer, std::int64_t& Now) {
    // The lambda holds a reference, so a test moves the client's time on by adding to its own
    // variable, without setting the clock again.
    W.Form1.BattleChat1->SetClock([&Now] { return Now; });
    if (!ConnectTo(W, Peer)) return false;
    Peer.Send("2010 NAME Guest\r\n1007 CHANNEL \"Chat\"\r\n");
    // The first channel event makes the window ask for its home channel. The peer answers only
    // after that request has come in, so the exchange keeps the order of a real login.
    if (!QTest::qWaitFor([&] { return Peer.ReceivedLine("/channel Blizzard Chat 1"); }, 20000)) return false;
    Peer.Send("1007 CHANNEL \"Blizzard Chat 1\"\r\n1001 USER Guest 0010 [CHAT]\r\n1001 USER ann 0010 [CHAT]\r\n");
    // The channel event empties the list and the two USER lines fill it, so two entries mean that
    // all three lines have been handled.
    return QTest::qWaitFor([&] { return W.ListEntries().size() == 2; }, 20000);
  }
  // The index of the log line Text, or -1.
  static int LogIndex(const TWindows& W, const QString& Text) {
    // Searches from the top, so with repeated text the oldest line wins. A caller that needs a
    // recent line must compare the index with a count taken earlier, as ban() does.
    for (std::size_t i = 0; i < W.LogCount(); ++i)
      if (W.LogText(i) == Text) return static_cast<int>(i);
    return -1;
  }

 private slots:
  // Qt Test runs each private slot as a test, except those ending in _data: these fill the table
  // for the test of the same name, which then runs once per row.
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
  void kickShowsNoChannelAndGoesBack();
  void ban_data();
  void ban();
};

void tst_ChatView::lines_data() {
  QTest::addColumn<Handler>("handler");
  QTest::addColumn<QByteArray>("speaker");
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("line");
  // The colour is kept as the unsigned number that qRgb gives, with the alpha byte at 0xff: blue
  // is 0xff0000ff. lines() casts the stored colour to the same type before comparing.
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
  // With no speaker the angle brackets go too, unlike a talk line, which keeps them as "<> hi".
  QTest::newRow("broadcast without a speaker")
      << Handler::Broadcast << QByteArray() << QByteArray("Announcement from carol: back soon")
      << QByteArray("Announcement from carol: back soon") << uint(qRgb(255, 255, 255));
  QTest::newRow("channel") << Handler::Channel << QByteArray() << QByteArray("Town Square")
                           << QByteArray("Joining channel: Town Square") << uint(qRgb(0, 255, 0));
  // lines() passes 0010 as the flags for every row, so 0002 here shows that the line takes the
  // event text when there is one. flagsLine() covers the case where the text is empty.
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
  // These are single bytes above 0x7f and not valid UTF-8, so any decoding on the way would change
  // them. The literal is split before the e because a hex escape takes every hex digit that
  // follows, and \xdfe would be one escape too large for a char.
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
  // Gives the log a line with a colour of its own, so the test can tell whether adding a line
  // repaints those before it. The line under test is then at index 1.
  w.Form1.RichEdit1->Append("earlier line", clSilver);
  Raise(w.Form1, handler, speaker.toStdString(), "0010", text.toStdString());
  QCOMPARE(w.LogCount(), std::size_t(2));
  // Compares the stored bytes and not a QString, so the high byte row is checked without a
  // conversion.
  QCOMPARE(w.Form1.RichEdit1->Lines().Text(1), std::string_view(line.constData(), line.size()));
  QCOMPARE(uint(w.Form1.RichEdit1->LineColor(1)), colour);
  // Each line has its own colour: the earlier one keeps its.
  QCOMPARE(w.Form1.RichEdit1->LineColor(0), clSilver);
}

void tst_ChatView::connectLineTakesServerTextOfTheMoment() {
  TWindows w;
  w.OKBottomDlg.ComboBox1->setEditText(QStringLiteral("edited.example"));
  // No connection is opened: the event is raised by hand after the edit, so the name can only come
  // from the field's text at that moment.
  w.Form1.BattleChat1Connect(w.Form1.BattleChat1);
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Connecting to edited.example >>>"));
}

void tst_ChatView::userList() {
  TWindows w;
  TForm1& f = w.Form1;
  // The names arrive unsorted, with one exact duplicate and one pair that differs only in case.
  // Sorting by character code would put bob after carl's capitalised neighbours and split it from
  // Bob.
  for (const char* name : {"carl", "Bob", "Ann", "bob", "Ann"}) f.BattleChat1ShowUser(f.BattleChat1, name, "0010", "");
  // Sorted without regard to case; the same name may stand twice.
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl"}));
  // Users reported as already present are listed without a log line, unlike those who join.
  QCOMPARE(w.LogCount(), std::size_t(0));
  // A join is logged and listed in its sorted place, so that the list shows who is present.
  f.BattleChat1Join(f.BattleChat1, "Dave", "0010", "");
  QCOMPARE(w.LastLog(), QStringLiteral("Dave has joined the channel"));
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl", "Dave"}));
  // One who is listed already, in any case, is not listed twice; the line still shows.
  f.BattleChat1Join(f.BattleChat1, "DAVE", "0010", "");
  QCOMPARE(w.LastLog(), QStringLiteral("DAVE has joined the channel"));
  QCOMPARE(w.ListEntries(), (QStringList{"Ann", "Ann", "Bob", "bob", "carl", "Dave"}));
  // Takes Dave out again, which brings the list back to the five names the next checks start from.
  // Had DAVE been listed twice, one entry would be left and the next comparison would fail.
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
  // With the flag set, the channel event below does not ask for the home channel, which matters
  // because this test has no connection.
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
  f.BattleChat1ShowUser(f.BattleChat1, "Ann", "0010", "");
  // The flag starts out false and the first channel event sets it, so connecting alone does not
  // use up the one request.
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
  // The same window is connected a second time, so HomeChannelJoined keeps its value across the
  // two connections.
  f.Connect1Click(f.Button1);
  QVERIFY(ConnectTo(w, peer));
  f.BattleChat1Channel(f.BattleChat1, "", "", "Town Square");
  f.SpeedButton8Click(f.SpeedButton8);  // an empty line marks the end of what was sent
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine(""), 20000);
  // Bytes arrive in the order they were sent, so once the empty line is in, a request sent before
  // it would be here too. The check counts on Received holding only the second connection's bytes,
  // as the first one did carry a /channel line.
  QVERIFY(!peer.Received.contains("/channel"));
}

void tst_ChatView::homeChannelEmptyField() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  w.OKBottomDlg.Edit3->clear();
  w.Form1.BattleChat1Channel(w.Form1.BattleChat1, "", "", "Chat");
  // An empty field does not suppress the request: it goes out with an empty name, and the space
  // after the command stays.
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/channel "), 20000);
}

void tst_ChatView::throughTheWire() {
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  peer.Send("2010 NAME Guest\r\n1007 CHANNEL \"Chat\"\r\n1001 USER Guest 0010 [CHAT]\r\n"
            "1001 USER ann 0010 [CHAT]\r\n1005 TALK ann 0010 \"hi there\"\r\n1023 EMOTE ann 0010 \"waves\"\r\n"
            "1006 _ \"Announcement from carol: back soon\"\r\n");
  // Waits for the last line sent; the lines before it have then been handled, and the checks below
  // need no waiting. They count back from the end of the log, so earlier lines such as the connect
  // line do not shift them.
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), QStringLiteral("Announcement from carol: back soon"), 20000);
  QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 1), clWhite);
  QCOMPARE(w.LogText(w.LogCount() - 2), QStringLiteral("<ann waves>"));
  // Guest arrived first, yet ann stands first: the sort ignores case, where plain character order
  // would put the capital G ahead.
  QCOMPARE(w.ListEntries(), (QStringList{"ann", "Guest"}));
  QCOMPARE(w.Form1.Panel1->text(), QStringLiteral("Chat"));
  QCOMPARE(w.LogText(w.LogCount() - 3), QStringLiteral("<ann> hi there"));
  QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 3), clWhite);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/channel Blizzard Chat 1"), 20000);
}

void tst_ChatView::flagsLine_data() {
  QTest::addColumn<QByteArray>("received");
  QTest::addColumn<QString>("shown");
  // Gateways put the flags word last: the cut leaves it in Flags and EventText empty.
  QTest::newRow("flags word last") << QByteArray("1009 USER bob 0030") << QStringLiteral("<bob> 0030");
  QTest::newRow("flags word then more") << QByteArray("1009 USER bob 0010 [CHAT]") << QStringLiteral("<bob> 0010");
  // With a single word after USER there is nothing to cut a speaker from, so bob becomes the text
  // and the speaker stays empty.
  QTest::newRow("no flags word") << QByteArray("1009 USER bob") << QStringLiteral("<> bob");
}

void tst_ChatView::flagsLine() {
  QFETCH(QByteArray, received);
  QFETCH(QString, shown);
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  w.Form1.HomeChannelJoined = true;
  // Taken after connecting, which writes to the log itself, so that exactly one new line is
  // expected.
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
  // text() returns the string as it was set even when a label renders it as markup, so the
  // comparison above is not enough. Rendered markup would drop the tags and be narrower, so a size
  // hint at least as wide as the literal string shows that the tags are drawn.
  QVERIFY2(w.Form1.Panel1->sizeHint().width() >= metrics.horizontalAdvance(name),
           qPrintable(QString::number(w.Form1.Panel1->sizeHint().width())));
}

// Kicked: in no channel, said in the caption and the log; back after 5 s, then 10 s; the third
// kick within ten minutes keeps us out with a red line that names who kicked.
void tst_ChatView::kickShowsNoChannelAndGoesBack() {
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  std::int64_t now = 1'000'000;
  QVERIFY(InHomeChannel(w, peer, now));
  const QByteArray kick = "1018 INFO \"Guest has been kicked by ann.\"\r\n1003 LEAVE Guest 0010\r\n";
  // The clock goes from 1,000,000 ms to 1,005,000 and then 1,015,000, so all three kicks fall well
  // within ten minutes.
  for (const int wait : {5, 10}) {
    peer.Send(kick);
    const QString back = QStringLiteral("Going back to Blizzard Chat 1 in %1 s").arg(wait);
    QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), back, 20000);
    QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 1), clBlue);
    QCOMPARE(w.LogText(w.LogCount() - 2), QStringLiteral("<<< In no channel >>>"));
    QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 2), clBlue);
    QCOMPARE(f.Panel1->text(), QString::fromLatin1(TForm1::NoChannelCaption));
    QVERIFY(w.ListEntries().isEmpty());
    // The clock has to reach the return time before the timer message is delivered. Sending
    // WM_TIMER by hand then spares the test the real wait.
    now += wait * 1000;
    f.BattleChat1->Perform(WM_TIMER, TBattleChat::ReturnTimerId, 0);
    // Lines from the first round are still in Received, so the count has to rise from 1 to 2;
    // looking for the line alone would pass at once in the second round.
    QTRY_COMPARE_WITH_TIMEOUT(peer.CountLine("/join Blizzard Chat 1"), wait == 5 ? 1 : 2, 20000);
    peer.Send("1007 CHANNEL \"Blizzard Chat 1\"\r\n1001 USER Guest 0000 [CHAT]\r\n1001 USER ann 0002 [CHAT]\r\n");
    // The kick emptied the list, so two entries prove that the return was handled before the next
    // kick is sent.
    QTRY_COMPARE_WITH_TIMEOUT(w.ListEntries().size(), 2, 20000);
    QCOMPARE(f.Panel1->text(), QStringLiteral("Blizzard Chat 1"));
  }
  peer.Send(kick);
  const QString out =
      QStringLiteral("<<< Kicked out of Blizzard Chat 1 by ann 3 times within 10 minutes: not going back >>>");
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), out, 20000);
  QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 1), clRed);
  QCOMPARE(f.Panel1->text(), QString::fromLatin1(TForm1::NoChannelCaption));
}

void tst_ChatView::ban_data() {
  QTest::addColumn<bool>("reconnect");
  // How many bans the test sends in all. Those before the last are each followed by a return to
  // the channel, and the expected line belongs to the last one.
  QTest::addColumn<int>("bans");
  QTest::addColumn<QString>("shown");
  QTest::newRow("reconnecting: one try")
      << true << 1
      << "<<< Banned from Blizzard Chat 1 by ann: one more try to go back to Blizzard Chat 1 in 300 s >>>";
  QTest::newRow("banned again on that try")
      << true << 2 << "<<< Banned from Blizzard Chat 1 by ann again: not going back >>>";
  QTest::newRow("not reconnecting") << false << 1 << "<<< Banned from Blizzard Chat 1 by ann >>>";
}

// A ban moves us to The Void, which the channel caption shows; a red line says what follows.
void tst_ChatView::ban() {
  QFETCH(bool, reconnect);
  QFETCH(int, bans);
  QFETCH(QString, shown);
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  f.ReconnectAutomatically1->setChecked(reconnect);
  std::int64_t now = 1'000'000;
  QVERIFY(InHomeChannel(w, peer, now));
  const QByteArray ban = "1018 INFO \"Guest has been banned by ann.\"\r\n1007 CHANNEL \"The Void\"\r\n"
                         "1018 INFO \"This channel does not have chat privileges.\"\r\n"
                         "1019 ERROR \"This channel is moderated.\"\r\n";
  // Runs only for the row with two bans, and once: ban, wait out the delay on the test clock,
  // return. The request for the home channel at login used /channel, so a /join line can only come
  // from the return.
  for (int i = 1; i < bans; ++i) {
    peer.Send(ban);
    QTRY_COMPARE_WITH_TIMEOUT(f.Panel1->text(), QStringLiteral("The Void"), 20000);
    now += TKickReturn::BanDelayMs;
    f.BattleChat1->Perform(WM_TIMER, TBattleChat::ReturnTimerId, 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/join Blizzard Chat 1"), 20000);
    peer.Send("1007 CHANNEL \"Blizzard Chat 1\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.Panel1->text(), QStringLiteral("Blizzard Chat 1"), 20000);
  }
  // Marks where the last ban's lines begin, so a red line from an earlier ban cannot satisfy the
  // check below.
  const std::size_t before = w.LogCount();
  peer.Send(ban);
  // The red line is not the last one, as two more server lines follow it. Waiting for the final
  // one ensures the whole burst is in the log before it is searched.
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), QStringLiteral("This channel is moderated."), 20000);
  const int red = LogIndex(w, shown);
  // Also catches a text that was not found: -1 is below any count.
  QVERIFY2(red >= static_cast<int>(before), qPrintable(w.LastLog()));
  QCOMPARE(f.RichEdit1->LineColor(static_cast<std::size_t>(red)), clRed);
  // The red line comes right after the move to The Void, so it is written once the channel event
  // arrives and not at the ban notice before it.
  QCOMPARE(w.LogText(static_cast<std::size_t>(red) - 1), QStringLiteral("Joining channel: The Void"));
  QCOMPARE(f.Panel1->text(), QStringLiteral("The Void"));
}

// Supplies main() and runs the slots. The class is declared in a .cpp file, so its moc output has
// to be included below for Q_OBJECT to link.
QTEST_MAIN(tst_ChatView)
#include "tst_chatview.moc"
