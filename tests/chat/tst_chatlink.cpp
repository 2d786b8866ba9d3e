// The chat client's link on a driven clock: the connect and login time limits, Disconnect in
// every state, a refused login, the silence watch, reconnecting after a loss (the schedule's
// steps, going back to the channel, the end of a series), and going back after a kick or a ban.
// The resolver is the test's; the peer is a real loopback socket.

#include "BattleChat.h"
#include "Dialogs.h"
#include "FakeResolver.h"
#include "WinSock.h"
#include "WinSockPosix.h"
#include "Unanswering.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Milliseconds of real time, not of the test's Clock. It is an upper limit for waits on the
// sockets: they end as soon as their condition holds.
constexpr int Wait = 20000;

// Latin-1 maps each byte to one character, so no byte can fail to decode.
QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// What the chat client raised, in order.
struct Recorder {
  QStringList Log;
  void Attach(TBattleChat& c) {
    c.OnLinkChanged = [this, &c](TObject*) { Log << QStringLiteral("link %1").arg(LinkStateName(c.LinkState())); };
    c.OnConnect = [this](TObject*) { Log << QStringLiteral("connect"); };
    c.OnDisconnect = [this](TObject*) { Log << QStringLiteral("disconnect"); };
    c.OnSockError = [this](TObject*, int, int Error, std::string Msg) {
      Log << QStringLiteral("sockerror %1 %2").arg(Error).arg(Q(Msg));
    };
    c.OnError = [this](TObject*, std::string, std::string, std::string, std::string, std::string T) {
      Log << "error " + Q(T);
    };
    c.OnServerMsg = [this](TObject*, std::string, std::string, std::string, std::string, std::string T) {
      Log << "servermsg " + Q(T);
    };
    c.OnChannel = [this](TObject*, std::string, std::string, std::string T) { Log << "channel " + Q(T); };
    c.OnLinesDropped = [this](TObject*, int N) { Log << QStringLiteral("dropped %1").arg(N); };
    c.OnRemoved = [this](TObject*, TRemoval R) {
      QString plan = QStringLiteral("not going back");
      if (!R.ReturnTo.empty()) plan = QStringLiteral("back to %1 in %2").arg(Q(R.ReturnTo)).arg(R.DelayMs);
      if (R.KeptOut) plan = QStringLiteral("kept out");
      Log << QStringLiteral("removed %1 by %2 from %3, %4 kicks: %5")
                 .arg(R.Banned ? "banned" : "kicked", Q(R.By), Q(R.From))
                 .arg(R.Kicks)
                 .arg(plan);
    };
  }
  QStringList Take() { return std::exchange(Log, {}); }
};

// The chat client's clock, moved by the test; moving it lets the link timer fire.
struct Clock {
  std::int64_t Ms = 1000000;
  void Attach(TBattleChat& c) {
    c.SetClock([this] { return Ms; });
    c.SetRandom([] { return 0.5; });  // waits without jitter: 5 s, 10 s, 20 s ...
  }
  void Advance(TBattleChat& c, std::int64_t By) {
    Ms += By;
    c.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
    c.Perform(WM_TIMER, TBattleChat::ReturnTimerId, 0);
  }
};

// The gateway's side.
struct Peer {
  QTcpServer Server;
  // The latest accepted connection. It is a child of Server, so it goes away with the Peer; a
  // second Accept replaces the pointer, which the reconnect tests rely on.
  QTcpSocket* Conn = nullptr;
  // Port 0 lets the system choose a free port, which Port() then reports.
  Peer() { Server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
  int Port() const { return Server.serverPort(); }
  bool Accept() {
    // The pending check comes first because the event loop may already have taken the connection
    // in, and waitForNewConnection would then wait for another one.
    if (!Server.hasPendingConnections() && !Server.waitForNewConnection(Wait)) return false;
    Conn = Server.nextPendingConnection();
    return Conn != nullptr;
  }
  void Send(const QByteArray& Bytes) {
    Conn->write(Bytes);
    Conn->flush();
  }
  // Takes at most N bytes, so anything beyond them stays for the next Read or a bytesAvailable
  // check. After Wait it returns what it has, and the caller's compare fails on the short result.
  QByteArray Read(qsizetype N) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < N && t.elapsed() < Wait) {
      // The client under test lives in the same thread, so the event loop must run here for its
      // bytes to be sent at all.
      if (Conn->bytesAvailable() == 0) QTest::qWait(5);
      got += Conn->read(N - got.size());
    }
    return got;
  }
};


}  // namespace

class tst_ChatLink : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void attemptTimesOut_data();
  void attemptTimesOut();
  void disconnectEndsAttempt_data();
  void disconnectEndsAttempt();
  void loginStates();
  void loginTimesOut_data();
  void loginTimesOut();
  void loginRefused_data();
  void loginRefused();
  void silenceWatch();
  void silenceWatchBehindAPaste_data();
  void silenceWatchBehindAPaste();
  void reconnectGoesBackToTheChannel();
  void reconnectSeries();
  void reconnectSwitchedOffWhileWaiting();
  void lostJoinAskedAgain();
  void unaskedChannelKeepsTheWayBack_data();
  void unaskedChannelKeepsTheWayBack();
  void kickGoesBack_data();
  void kickGoesBack();
  void threeKicksKeepOut();
  void banTriedOnceAtTheLongestStep();
  void lookupFailure_data();
  void lookupFailure();
  void failedSendIsNotReportedSent();
  void throwingHandlerLeavesTheQueueWorking();

 private:
  // Starts an attempt on Chat to Server:Port; the attempt is pending afterwards.
  static void Start(TBattleChat& Chat, const std::string& Server, int Port) {
    Chat.SetUserName("bob");
    Chat.SetServer(Server);
    Chat.SetPort(Port);
    QCOMPARE(Chat.Connect(), 0);
    QVERIFY(Chat.LinkState() == TLinkState::Connecting);
  }
  // Connects, reads the login and lets the gateway name us.
  static void LogIn(TBattleChat& Chat, Peer& P) {
    QVERIFY(P.Accept());
    QTRY_VERIFY_WITH_TIMEOUT(Chat.LinkState() == TLinkState::LoggingIn, Wait);
    QCOMPARE(P.Read(9), QByteArray("\x03\x04" "bob\n\r\n\r"));
    P.Send("2010 NAME bob\r\n1007 CHANNEL \"Chat\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Chat.CurrentChannel(), std::string("Chat"), Wait);
    QVERIFY(Chat.LinkState() == TLinkState::Connected);
  }
  // Asks for Channel, as the person would, and lets the gateway put us there.
  static void Join(TBattleChat& Chat, Peer& P, const QByteArray& Channel) {
    Chat.SendLine("/join " + Channel.toStdString());
    QCOMPARE(P.Read(Channel.size() + 8), "/join " + Channel + "\r\n");
    P.Send("1007 CHANNEL \"" + Channel + "\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Q(Chat.CurrentChannel()), QString::fromLatin1(Channel), Wait);
  }
  // The link drops; the schedule's first wait passes and the gateway takes the login again and
  // puts us in its default channel.
  static void DropAndReconnect(TBattleChat& Chat, Peer& P, Clock& C) {
    P.Conn->abort();
    QTRY_VERIFY_WITH_TIMEOUT(Chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
    C.Advance(Chat, Chat.ReconnectDelay());
    QVERIFY(P.Accept());
    QTRY_VERIFY_WITH_TIMEOUT(Chat.LinkState() == TLinkState::LoggingIn, Wait);
    QCOMPARE(P.Read(9), QByteArray("\x03\x04" "bob\n\r\n\r"));
    P.Send("2010 NAME bob\r\n1007 CHANNEL \"Chat\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Chat.CurrentChannel(), std::string("Chat"), Wait);
  }
  // Channel is asked for (after the silence watch's question, if it came first).
  static bool JoinSent(Peer& P, const QByteArray& Channel) {
    const QByteArray line = "/join " + Channel + "\r\n";
    QByteArray sent;
    QElapsedTimer t;
    t.start();
    while (!sent.contains(line) && t.elapsed() < Wait) {
      if (P.Conn->bytesAvailable() == 0) QTest::qWait(5);
      sent += P.Conn->readAll();
    }
    return sent == line || sent == "/anti-idle\r\n" + line;
  }
  // No channel is asked for (the time for the client's lines to arrive is let pass; the silence
  // watch may ask its question meanwhile).
  static bool NoJoinSent(Peer& P) {
    QTest::qWait(100);
    const QByteArray sent = P.Conn->readAll();
    return !sent.contains("/join") && !sent.contains("/channel");
  }
  QList<MessageBoxRequest> FBoxes;
};

void tst_ChatLink::initTestCase() {
  // The hook answers every box with IDOK at once; the tests have nobody to press a button.
  SetMessageBoxHook([this](const MessageBoxRequest& b) {
    FBoxes << b;
    return IDOK;
  });
}

void tst_ChatLink::attemptTimesOut_data() {
  QTest::addColumn<bool>("lookup");
  QTest::newRow("a lookup that never answers") << true;
  QTest::newRow("a connect that never completes") << false;
}

void tst_ChatLink::attemptTimesOut() {
  QFETCH(bool, lookup);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Unanswering hole;
  QVERIFY(hole.Port != 0);
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);  // an attempt the person asked for is not repeated
  Recorder r;
  r.Attach(chat);
  Start(chat, lookup ? "gateway.test" : "127.0.0.1", hole.Port);
  QCOMPARE(r.Take(), QStringList{"link Connecting"});
  QVERIFY(chat.TimerActive(TBattleChat::LinkTimerId));
  QTest::qWait(100);
  clock.Advance(chat, TBattleChat::ConnectLimitMs - 1);
  QVERIFY(r.Log.isEmpty());
  QVERIFY(chat.Socket()->Busy());
  clock.Advance(chat, 1);
  QCOMPARE(r.Take(), (QStringList{"sockerror 10060 The gateway did not answer within 30 s", "link Not connected"}));
  QVERIFY(chat.LinkEnd() == TLinkEnd::TimedOut);
  QVERIFY(!chat.Socket()->Busy());
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
  // A lookup left to finish at the resolver is waited for by nobody: its answer opens nothing.
  resolver.Answer(0, {"127.0.0.1"});
  QVERIFY(!chat.Socket()->Busy());
  QTest::qWait(50);
  QVERIFY(r.Log.isEmpty());
}

void tst_ChatLink::disconnectEndsAttempt_data() {
  QTest::addColumn<QString>("during");
  QTest::newRow("the lookup") << "lookup";
  QTest::newRow("the TCP connect") << "connect";
  QTest::newRow("the login") << "login";
  QTest::newRow("the wait to reconnect") << "wait";
}

// Disconnect ends whatever runs, at once, and starts nothing new.
void tst_ChatLink::disconnectEndsAttempt() {
  QFETCH(QString, during);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Unanswering hole;
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  if (during == "lookup") Start(chat, "gateway.test", 6112);
  if (during == "connect") Start(chat, "127.0.0.1", hole.Port);
  if (during == "login" || during == "wait") {
    Start(chat, "127.0.0.1", p.Port());
    QVERIFY(p.Accept());
    QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::LoggingIn, Wait);
  }
  if (during == "wait") {
    p.Conn->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
  }
  r.Log.clear();
  chat.Disconnect();
  QCOMPARE(r.Take(), QStringList{"link Not connected"});
  QVERIFY(chat.LinkEnd() == TLinkEnd::Asked);
  QVERIFY(!chat.Socket()->Busy());
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
  // A lookup left to finish at the resolver is waited for by nobody: its answer opens nothing.
  resolver.Answer(0, {"127.0.0.1"});
  QVERIFY(!chat.Socket()->Busy());
  clock.Advance(chat, 10 * 60 * 1000);
  QTest::qWait(50);
  QVERIFY(r.Log.isEmpty());
  QVERIFY(chat.LinkState() == TLinkState::NotConnected);
  chat.Disconnect();  // nothing runs: nothing happens
  QVERIFY(r.Log.isEmpty());
}

void tst_ChatLink::loginStates() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  // OnConnect comes before the change to Logging in, and Connected is reported before the channel.
  QCOMPARE(r.Take(), (QStringList{"link Connecting", "connect", "link Logging in", "link Connected", "channel Chat"}));
  QCOMPARE(chat.UniqueName(), std::string("bob"));
  // A new attempt shows nothing under the old name and channel.
  chat.Disconnect();
  Start(chat, "127.0.0.1", p.Port());
  QVERIFY(chat.UniqueName().empty() && chat.CurrentChannel().empty());
  chat.Disconnect();
}

void tst_ChatLink::loginTimesOut_data() {
  QTest::addColumn<bool>("reconnect");
  QTest::addColumn<QString>("after");
  QTest::newRow("not reconnecting") << false << "link Not connected";
  QTest::newRow("reconnecting") << true << "link Waiting to reconnect";
}

void tst_ChatLink::loginTimesOut() {
  QFETCH(bool, reconnect);
  QFETCH(QString, after);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(reconnect);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  QVERIFY(p.Accept());
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::LoggingIn, Wait);
  p.Send("BOT or Telnet Connection from [127.0.0.1]\r\n");  // the banner is no answer to the login
  // Three entries come from connecting and the fourth from the banner. Waiting for it makes sure
  // the banner was handled before the clock moves.
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 4, Wait);
  r.Log.clear();
  clock.Advance(chat, TBattleChat::LoginLimitMs - 1);
  QVERIFY(r.Log.isEmpty());
  clock.Advance(chat, 1);
  // Unlike a connect that times out, this one had a connection, so it ends with OnDisconnect and
  // no socket error, and the client goes on to reconnect if that is switched on.
  QCOMPARE(r.Take(), (QStringList{"disconnect", after}));
  QVERIFY(chat.LinkEnd() == TLinkEnd::LoginTimedOut);
  QTRY_COMPARE_WITH_TIMEOUT(p.Conn->state(), QAbstractSocket::UnconnectedState, Wait);
  chat.Disconnect();
}

void tst_ChatLink::loginRefused_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::newRow("wrong password") << QByteArray("\r\nLogin failed.\r\n\r\nUsername: ");
  QTest::newRow("no bot access") << QByteArray("\r\nAccount has no bot access.\r\n\r\nUsername: ");
}

// A refused login ends the connection and is never tried again by itself.
void tst_ChatLink::loginRefused() {
  QFETCH(QByteArray, answer);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  QVERIFY(p.Accept());
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::LoggingIn, Wait);
  r.Log.clear();
  p.Send("Username: bob\r\nPassword: " + answer);
  // Cuts the message out of the answer: the CR LF at its start is skipped and the text runs to the
  // next CR. For "Login failed." that CR is at 15, so 15 - 2 = 13 characters are taken.
  const QString said = Q(answer.mid(2, answer.indexOf('\r', 2) - 2).toStdString());
  // The five are three lines and the two events of the end. The CR LF that opens the answer is
  // what completes "Password: "; the last "Username: " has no CR and never becomes a line.
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 5, Wait);
  QCOMPARE(r.Log, (QStringList{"servermsg Username: bob", "servermsg Password: ", "servermsg " + said, "disconnect",
                               "link Not connected"}));
  QVERIFY(chat.LinkEnd() == TLinkEnd::Refused);
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
  QTRY_COMPARE_WITH_TIMEOUT(p.Conn->state(), QAbstractSocket::UnconnectedState, Wait);
  clock.Advance(chat, 10 * 60 * 1000);
  QVERIFY(chat.LinkState() == TLinkState::NotConnected);
  // "Login failed." once logged in is only a line.
  r.Log.clear();
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  p.Send("Login failed.\r\n1018 INFO \"after\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.filter(QStringLiteral("servermsg")).size(), 1, Wait);
  QVERIFY(chat.LinkState() == TLinkState::Connected);
  chat.Disconnect();
}

// Nothing heard for two minutes: one question; no answer within a minute: the link is lost.
void tst_ChatLink::silenceWatch() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  r.Log.clear();
  clock.Advance(chat, TSilenceWatch::QuietMs - 1);
  // Arriving bytes need real time, so an empty buffer proves nothing until the event loop has run
  // for a while.
  QTest::qWait(50);
  QCOMPARE(p.Conn->bytesAvailable(), 0);
  clock.Advance(chat, 1);
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  // Its answer is no news, and any answer means the link lives.
  p.Send("1019 ERROR \"Unknown command.\"\r\n");
  // The answer raises no event that could be waited for, hence a fixed time.
  QTest::qWait(100);
  // Had the answer not counted, this step would end the link. It came at 2 minutes and the clock
  // now shows 3; the next step adds 1 more, which makes 2 minutes of silence since the answer and
  // brings the second question.
  clock.Advance(chat, TSilenceWatch::AnswerMs);
  QVERIFY(chat.LinkState() == TLinkState::Connected);
  QVERIFY(r.Log.isEmpty());
  // Silence again: asked, unanswered, given up.
  clock.Advance(chat, TSilenceWatch::QuietMs - TSilenceWatch::AnswerMs);
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  clock.Advance(chat, TSilenceWatch::AnswerMs - 1);
  QVERIFY(r.Log.isEmpty());
  clock.Advance(chat, 1);
  QCOMPARE(r.Take(), (QStringList{"disconnect", "link Waiting to reconnect"}));
  QVERIFY(chat.LinkEnd() == TLinkEnd::Silent);
  // Counted from the last thing heard, not from the question: 2 minutes of quiet and 1 of waiting
  // for the answer.
  QCOMPARE(chat.SilentFor(), TSilenceWatch::QuietMs + TSilenceWatch::AnswerMs);
  chat.Disconnect();
}

void tst_ChatLink::silenceWatchBehindAPaste_data() {
  QTest::addColumn<bool>("answered");
  QTest::newRow("answered at the end of its time") << true;
  QTest::newRow("unanswered") << false;
}

// A paste drains at the quota's pace with nothing coming back (the gateway does not echo our
// own talk). The question goes ahead of the waiting lines, and its answer counts from when it
// left: an answer within that time keeps the link and is no news; none gives it up, not sooner.
void tst_ChatLink::silenceWatchBehindAPaste() {
  QFETCH(bool, answered);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  struct Sent {
    std::int64_t At;
    std::string Text;
  };
  std::vector<Sent> sent;
  chat.OnLineSent = [&](TObject*, std::string T) { sent.push_back({clock.Ms, std::move(T)}); };
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  r.Log.clear();
  const std::int64_t heard = clock.Ms;
  // Four units each: one line a window.
  constexpr int Lines = 40;
  std::vector<std::string> paste;
  for (int i = 0; i < Lines; ++i) {
    std::string line = "paste " + std::to_string(i) + " ";
    paste.push_back(line.append(160 - line.size(), 'x'));
    chat.SendLine(paste.back());
  }
  // The clock moves in small steps, and both timers fire as they would.
  const auto runTo = [&](std::int64_t To) {
    while (clock.Ms < To) {
      clock.Ms = std::min(To, clock.Ms + 100);
      chat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
      chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
    }
  };
  const auto question = [&] {
    return std::find_if(sent.begin(), sent.end(), [](const Sent& s) { return s.Text == TBattleChat::SilenceQuestion; });
  };
  const std::int64_t asked = heard + TSilenceWatch::QuietMs;
  runTo(asked - 1);
  QVERIFY(question() == sent.end());
  const std::size_t before = sent.size();
  QVERIFY(before > 1 && static_cast<int>(before) < Lines);
  runTo(asked + FloodQuota::WindowSeconds * 1000 + FloodQuota::SlackMs);
  QVERIFY(question() != sent.end());
  // It waited for the quota only, not for the lines waiting before it.
  QCOMPARE(static_cast<std::size_t>(question() - sent.begin()), before);
  const std::int64_t left = question()->At;
  QVERIFY(left > asked);
  QCOMPARE(sent.size(), before + 1);
  runTo(left + TSilenceWatch::AnswerMs - 1);
  QVERIFY(chat.LinkState() == TLinkState::Connected);
  QVERIFY(r.Log.isEmpty());
  QVERIFY(static_cast<int>(sent.size()) < Lines + 1);  // the paste is still draining
  if (!answered) {
    runTo(left + TSilenceWatch::AnswerMs);
    const int unsent = Lines + 1 - static_cast<int>(sent.size());
    QCOMPARE(r.Take(), (QStringList{QStringLiteral("dropped %1").arg(unsent), "disconnect", "link Waiting to reconnect"}));
    QVERIFY(chat.LinkEnd() == TLinkEnd::Silent);
    QCOMPARE(chat.SilentFor(), left + TSilenceWatch::AnswerMs - heard);
    chat.Disconnect();
    return;
  }
  p.Send("1019 ERROR \"Unknown command.\"\r\n");
  // Taken as the question's answer: the link's round trip, the queue's slack at its bound.
  QTRY_COMPARE_WITH_TIMEOUT(chat.QueueSlack(), FloodQuota::MaxSlackMs, Wait);
  for (int step = 0; step < 100 && chat.Waiting() > 0; ++step) runTo(clock.Ms + 10000);
  QCOMPARE(chat.Waiting(), 0);
  QVERIFY(r.Log.isEmpty());  // never given up, and the answer is no news
  QVERIFY(chat.LinkState() == TLinkState::Connected);
  std::vector<std::string> lines;
  QByteArray wire;
  for (const Sent& s : sent) {
    if (s.Text != TBattleChat::SilenceQuestion) lines.push_back(s.Text);
    wire += QByteArray::fromStdString(s.Text) + "\r\n";
  }
  QCOMPARE(lines, paste);
  QCOMPARE(p.Read(wire.size()), wire);
  chat.Disconnect();
}

// After a loss the client comes back by itself and goes back to the channel it was in.
void tst_ChatLink::reconnectGoesBackToTheChannel() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  Join(chat, p, "Room1");
  r.Log.clear();
  p.Conn->disconnectFromHost();
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
  QCOMPARE(r.Take(), (QStringList{"disconnect", "link Waiting to reconnect"}));
  QVERIFY(chat.LinkEnd() == TLinkEnd::Closed);
  QCOMPARE(chat.ReconnectDelay(), std::int64_t(5000));
  QCOMPARE(chat.ReconnectAttempt(), 1);
  QCOMPARE(chat.RejoinChannel(), std::string("Room1"));
  clock.Advance(chat, 4999);
  QVERIFY(r.Log.isEmpty());
  clock.Advance(chat, 1);
  QCOMPARE(r.Take(), QStringList{"link Connecting"});
  QVERIFY(p.Accept());
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::LoggingIn, Wait);
  QCOMPARE(p.Read(9), QByteArray("\x03\x04" "bob\n\r\n\r"));
  p.Send("2010 NAME bob\r\n1007 CHANNEL \"Chat\"\r\n");
  QCOMPARE(p.Read(13), QByteArray("/join Room1\r\n"));
  p.Send("1007 CHANNEL \"Room1\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Room1"), Wait);
  QCOMPARE(r.Take(), (QStringList{"connect", "link Logging in", "link Connected", "channel Chat", "channel Room1"}));
  // Only once: a later channel change is the person's own.
  p.Send("1007 CHANNEL \"Chat\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Chat"), Wait);
  QTest::qWait(50);
  QCOMPARE(p.Conn->bytesAvailable(), 0);
  chat.Disconnect();
}

// Failed attempts of a series are steps of it; Disconnect ends it; a person's attempt is no series.
void tst_ChatLink::reconnectSeries() {
  // Held by pointer so that the gateway can be destroyed in the middle of the test, together with
  // its listener and connection.
  auto p = std::make_unique<Peer>();
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p->Port());
  LogIn(chat, *p);
  const int port = p->Port();
  p.reset();  // the gateway goes away: the connection closes and nothing listens any more
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
  r.Log.clear();
  // The delay doubles with each failure. Each pass starts and ends in the waiting state, so the
  // delay read at the top is the one set by the failure before.
  for (const std::int64_t delay : {5000, 10000, 20000, 40000}) {
    QCOMPARE(chat.ReconnectDelay(), delay);
    clock.Advance(chat, delay);
    QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
    QCOMPARE(r.Take(), (QStringList{"link Connecting", "sockerror 10061 Connection refused", "link Waiting to reconnect"}));
  }
  // The first wait already counts as attempt 1, and four failures bring it to 5.
  QCOMPARE(chat.ReconnectAttempt(), 5);
  chat.Disconnect();
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
  r.Log.clear();
  chat.SetPort(port);
  QCOMPARE(chat.Connect(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::NotConnected, Wait);
  // Reconnecting is still switched on, yet a first attempt that a person asked for fails once and
  // leaves no wait behind.
  QCOMPARE(r.Take(), (QStringList{"link Connecting", "sockerror 10061 Connection refused", "link Not connected"}));
}

void tst_ChatLink::reconnectSwitchedOffWhileWaiting() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  p.Conn->abort();
  QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
  // The setter itself ends the wait; the checks below follow without a tick or a turn of the event
  // loop.
  chat.SetReconnectAutomatically(false);
  QVERIFY(chat.LinkState() == TLinkState::NotConnected);
  QVERIFY(!chat.TimerActive(TBattleChat::LinkTimerId));
}

void tst_ChatLink::lookupFailure_data() {
  QTest::addColumn<bool>("inSeries");
  QTest::newRow("asked for: the box") << false;
  QTest::newRow("in a reconnect series: no box") << true;
}

void tst_ChatLink::lookupFailure() {
  QFETCH(bool, inSeries);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  chat.SetUserName("bob");
  chat.SetServer("gateway.test");
  chat.SetPort(p.Port());
  QCOMPARE(chat.Connect(), 0);
  if (inSeries) {
    // The lookup must succeed once, as only a link that was up and then lost begins a series. The
    // clock then moves by exactly the delay, which starts an attempt with a new lookup for the
    // failure below.
    QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
    LogIn(chat, p);
    p.Conn->abort();
    QTRY_VERIFY_WITH_TIMEOUT(chat.LinkState() == TLinkState::WaitingToReconnect, Wait);
    clock.Advance(chat, chat.ReconnectDelay());
  }
  r.Log.clear();
  FBoxes.clear();
  QVERIFY(resolver.Answer(WinSock::WSAHOST_NOT_FOUND));
  QCOMPARE(r.Log.first(), QStringLiteral("sockerror 11001 Cannot convert host address"));
  QCOMPARE(r.Log.last(), inSeries ? QStringLiteral("link Waiting to reconnect") : QStringLiteral("link Not connected"));
  // The box belongs to an attempt someone asked for; in a series the failure is only logged and
  // the next wait begins.
  QCOMPARE(FBoxes.size(), inSeries ? 0 : 1);
  if (!inSeries) QCOMPARE(FBoxes.first().Text, std::string("Cannot convert host address"));
  FBoxes.clear();
  chat.Disconnect();
}

// Sends fail with a reset once Fail is set.
class FailSendApi : public WinSock::PosixApi {
 public:
  bool Fail = false;
  int send(WinSock::SOCKET S, const char* Buf, int Len, int Flags) override {
    if (!Fail) return PosixApi::send(S, Buf, Len, Flags);
    // 10054 is the Winsock code for a connection reset. It is set before the return because a
    // caller asks for the code after seeing -1.
    WSASetLastError(10054);
    return -1;
  }
};

// A line the socket refused is never reported sent, and nothing leaves after it.
void tst_ChatLink::failedSendIsNotReportedSent() {
  // Declared before the guard and the client, so it is destroyed after both: the client never
  // calls into an object that is gone, and the old Api is back in place by then.
  FailSendApi api;
  WinSock::Api* old = WinSock::SetApi(&api);
  const auto restore = qScopeGuard([old] { WinSock::SetApi(old); });
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  // Without the flood limit a line leaves within SendLine, so the results can be checked right
  // after the call.
  chat.SetAntiFlood(false);
  QStringList sent;
  chat.OnLineSent = [&](TObject*, std::string T) { sent << Q(T); };
  Recorder r;
  r.Attach(chat);
  chat.OnLineSent = [&](TObject*, std::string T) { sent << Q(T); };
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  chat.SendLine("one");
  QCOMPARE(sent, QStringList{"one"});
  r.Log.clear();
  api.Fail = true;
  // A handler of the failure sends more; nothing of it leaves, nothing is reported sent.
  chat.OnSockError = [&](TObject*, int, int, std::string) { chat.SendLine("from the handler"); };
  chat.SendLine("two");
  QCOMPARE(sent, QStringList{"one"});
  QVERIFY(chat.LinkState() == TLinkState::NotConnected);
  // There is no sockerror entry because the test's handler took the place of the recorder's.
  // Reconnecting was not switched on, so the link ends in Not connected.
  QCOMPARE(r.Log, (QStringList{"dropped 1", "disconnect", "link Not connected"}));
}

// A handler that throws out of OnLineSent leaves the queue able to send.
void tst_ChatLink::throwingHandlerLeavesTheQueueWorking() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetAntiFlood(false);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  bool thrown = false;
  chat.OnLineSent = [&](TObject*, std::string) {
    // Throws for the first line only, so that the second one shows whether the queue still works.
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("handler failed");
    }
  };
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, chat.SendLine("first"));
  chat.SendLine("second");
  // 7 + 8 = 15 bytes: the first line had left before its handler threw, and it is neither lost nor
  // sent again with the second.
  QCOMPARE(p.Read(15), QByteArray("first\r\nsecond\r\n"));
  QCOMPARE(chat.Waiting(), 0);
  chat.Disconnect();
}

// The link drops between a "/join" and the gateway's answer: the next connection asks again
// for the channel asked for, not the one the link was in.
void tst_ChatLink::lostJoinAskedAgain() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  Join(chat, p, "Home");
  chat.SendLine("/join Room1");
  QCOMPARE(p.Read(13), QByteArray("/join Room1\r\n"));
  DropAndReconnect(chat, p, clock);
  QCOMPARE(p.Read(13), QByteArray("/join Room1\r\n"));
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));  // until the gateway answers
  p.Send("1007 CHANNEL \"Room1\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(chat.RejoinChannel(), std::string("Room1"), Wait);
  chat.Disconnect();
}

void tst_ChatLink::unaskedChannelKeepsTheWayBack_data() {
  QTest::addColumn<QByteArray>("moved");
  QTest::newRow("banned to The Void") << QByteArray(
      "1018 INFO \"bob has been banned by carol.\"\r\n1007 CHANNEL \"The Void\"\r\n"
      "1018 INFO \"This channel does not have chat privileges.\"\r\n1019 ERROR \"This channel is moderated.\"\r\n");
  QTest::newRow("moved by the gateway") << QByteArray("1007 CHANNEL \"Elsewhere\"\r\n");
}

// A channel the gateway puts us in without our asking (its default one at login included)
// never becomes the one to return to: a guard would guard nothing after the next reconnect.
void tst_ChatLink::unaskedChannelKeepsTheWayBack() {
  QFETCH(QByteArray, moved);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  QVERIFY(chat.RejoinChannel().empty());  // the default channel at login was not asked for
  Join(chat, p, "Home");
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));
  p.Send(moved);
  QTRY_VERIFY_WITH_TIMEOUT(chat.CurrentChannel() != "Home", Wait);
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));
  DropAndReconnect(chat, p, clock);
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));
  QCOMPARE(p.Read(12), QByteArray("/join Home\r\n"));
  chat.Disconnect();
}

void tst_ChatLink::kickGoesBack_data() {
  QTest::addColumn<bool>("reconnect");
  QTest::addColumn<bool>("switchedOff");  // Reconnect Automatically unticked during the wait
  QTest::newRow("reconnecting: back after 5 s") << true << false;
  QTest::newRow("not reconnecting: stays out") << false << false;
  QTest::newRow("switched off during the wait: stays out") << true << true;
}

// A kicked client is in no channel until it asks: it asks for the channel to return to after 5 s.
void tst_ChatLink::kickGoesBack() {
  QFETCH(bool, reconnect);
  QFETCH(bool, switchedOff);
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(reconnect);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  Join(chat, p, "Home");
  r.Log.clear();
  p.Send("1018 INFO \"bob has been kicked by op.\"\r\n1003 LEAVE bob 0010\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
  QCOMPARE(r.Take(), QStringList{reconnect ? "removed kicked by op from Home, 1 kicks: back to Home in 5000"
                                           : "removed kicked by op from Home, 0 kicks: not going back"});
  QVERIFY(chat.CurrentChannel().empty());
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));
  clock.Advance(chat, 4999);
  QVERIFY(NoJoinSent(p));
  if (switchedOff) chat.SetReconnectAutomatically(false);
  clock.Advance(chat, 1);
  if (!reconnect || switchedOff) {
    clock.Advance(chat, TKickReturn::WindowMs);
    QVERIFY(NoJoinSent(p));
    return;
  }
  QCOMPARE(p.Read(12), QByteArray("/join Home\r\n"));
  p.Send("1007 CHANNEL \"Home\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Home"), Wait);
  QCOMPARE(r.Take(), QStringList{"channel Home"});
  // A leave about someone else is only a leave.
  p.Send("1003 LEAVE bobby 0010\r\n1003 LEAVE Bob2 0010\r\n");
  clock.Advance(chat, 60'000);
  QVERIFY(NoJoinSent(p));
  QCOMPARE(chat.CurrentChannel(), std::string("Home"));
  QVERIFY(r.Log.isEmpty());
  chat.Disconnect();
}

// Kicks go on: each wait is longer, and the third kick within ten minutes keeps us out, so that
// two programs never fight over the channel.
void tst_ChatLink::threeKicksKeepOut() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  Join(chat, p, "Home");
  r.Log.clear();
  const QByteArray kick = "1018 INFO \"bob has been kicked by Guard2.\"\r\n1003 LEAVE bob 0000\r\n";
  int kicks = 0;
  for (const std::int64_t wait : {5000, 10000}) {
    p.Send(kick);
    QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
    QCOMPARE(r.Take(), QStringList{QStringLiteral("removed kicked by Guard2 from Home, %1 kicks: back to Home in %2")
                                       .arg(++kicks)
                                       .arg(wait)});
    clock.Advance(chat, wait - 1);
    QVERIFY(NoJoinSent(p));
    clock.Advance(chat, 1);
    QCOMPARE(p.Read(12), QByteArray("/join Home\r\n"));
    p.Send("1007 CHANNEL \"Home\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(chat.CurrentChannel(), std::string("Home"), Wait);
    r.Log.clear();
  }
  p.Send(kick);
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
  QCOMPARE(r.Take(), QStringList{"removed kicked by Guard2 from Home, 3 kicks: kept out"});
  clock.Advance(chat, 4 * 60'000);
  QVERIFY(NoJoinSent(p));
  // A reconnect within those ten minutes does not go back either; one after them does.
  DropAndReconnect(chat, p, clock);
  QVERIFY(NoJoinSent(p));
  clock.Advance(chat, TKickReturn::WindowMs);
  DropAndReconnect(chat, p, clock);
  QCOMPARE(p.Read(12), QByteArray("/join Home\r\n"));
  chat.Disconnect();
}

// A ban gets one try at the reconnect schedule's longest step; a ban on that try keeps us out.
void tst_ChatLink::banTriedOnceAtTheLongestStep() {
  Peer p;
  TBattleChat chat(nullptr);
  Clock clock;
  clock.Attach(chat);
  chat.SetReconnectAutomatically(true);
  Recorder r;
  r.Attach(chat);
  Start(chat, "127.0.0.1", p.Port());
  LogIn(chat, p);
  Join(chat, p, "Home");
  r.Log.clear();
  const QByteArray ban = "1018 INFO \"bob has been banned by carol.\"\r\n1007 CHANNEL \"The Void\"\r\n"
                         "1018 INFO \"This channel does not have chat privileges.\"\r\n"
                         "1019 ERROR \"This channel is moderated.\"\r\n";
  const QByteArray refused = "1019 ERROR \"You are banned from that channel.\"\r\n1007 CHANNEL \"The Void\"\r\n"
                             "1018 INFO \"This channel does not have chat privileges.\"\r\n"
                             "1019 ERROR \"This channel is moderated.\"\r\n";
  const QString oneTry = QStringLiteral("removed banned by carol from Home, 0 kicks: back to Home in %1")
                             .arg(TReconnectSchedule::MaxDelayMs);
  p.Send(ban);
  QTRY_VERIFY_WITH_TIMEOUT(r.Log.contains(oneTry), Wait);
  QCOMPARE(chat.CurrentChannel(), std::string("The Void"));
  QCOMPARE(chat.RejoinChannel(), std::string("Home"));
  clock.Advance(chat, TReconnectSchedule::MaxDelayMs - 1);
  QVERIFY(NoJoinSent(p));
  clock.Advance(chat, 1);
  QVERIFY(JoinSent(p, "Home"));
  // Still banned: that was the one try.
  r.Log.clear();
  p.Send(refused);
  QTRY_VERIFY_WITH_TIMEOUT(r.Log.contains("channel The Void"), Wait);
  clock.Advance(chat, 4 * TReconnectSchedule::MaxDelayMs);  // one timer: the silence watch only asks
  QVERIFY(NoJoinSent(p));
  QVERIFY(r.Log.filter("removed").isEmpty());
  // Unbanned, the person goes back; banned again: one try again.
  Join(chat, p, "Home");
  r.Log.clear();
  p.Send(ban);
  QTRY_VERIFY_WITH_TIMEOUT(r.Log.contains(oneTry), Wait);
  clock.Advance(chat, TReconnectSchedule::MaxDelayMs);
  QVERIFY(JoinSent(p, "Home"));
  // Let in, and banned at once again (a guard on the other side): kept out, never a loop.
  p.Send("1007 CHANNEL \"Home\"\r\n");
  r.Log.clear();
  p.Send(ban);
  QTRY_VERIFY_WITH_TIMEOUT(r.Log.filter("removed").size() == 1, Wait);
  QCOMPARE(r.Log.filter("removed"), QStringList{"removed banned by carol from Home, 0 kicks: kept out"});
  clock.Advance(chat, 4 * TReconnectSchedule::MaxDelayMs);  // one timer: the silence watch only asks
  QVERIFY(NoJoinSent(p));
  chat.Disconnect();
}

// A QCoreApplication is enough, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_ChatLink)
#include "tst_chatlink.moc"
