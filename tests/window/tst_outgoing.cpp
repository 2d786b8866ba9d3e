// What the main window shows of its outgoing lines: your own talk in the log as it leaves, in
// order with what arrives; how many lines wait; the anti-flood switch taking effect at once;
// lines not sent; and an attempt that does not start, which never reads as connected.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>

#include "../net/FakeResolver.h"
#include "UiFixture.h"
#include "WinSock.h"
#include "WinSockPosix.h"

namespace {

constexpr int Wait = 20000;

// The queue's clock, moved by the test; the timer fires as it would have by then.
struct FakeClock {
  std::int64_t Ms = 5'000'000;
  explicit FakeClock(TBattleChat& Chat) : FChat(Chat) {
    Chat.SetClock([this] { return Ms; });
  }
  void Advance(std::int64_t By) {
    Ms += By;
    FChat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
  }
  TBattleChat& FChat;
};

// Names fail to resolve, or the connect fails at once with a given code.
class FailingStartApi : public WinSock::PosixApi {
 public:
  int ConnectError = 0;  // 0: the connect goes through (the test makes the name fail)
  int connect(WinSock::SOCKET S, const ::sockaddr* Name, int NameLen) override {
    if (ConnectError == 0) return PosixApi::connect(S, Name, NameLen);
    WSASetLastError(ConnectError);
    return -1;
  }
};

}  // namespace

class tst_Outgoing : public QObject {
  Q_OBJECT

  static bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
    W.SetServer(Peer.Port());
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, Wait))
      return false;
    Peer.Send("2010 NAME Ann#2\r\n");
    return QTest::qWaitFor([&] { return W.Form1.BattleChat1->UniqueName() == "Ann#2"; }, Wait);
  }
  static void Type(TWindows& W, const QString& Text) {
    W.Form1.Edit1->setText(Text);
    QTest::keyClick(W.Form1.Edit1, Qt::Key_Return);
  }

 private slots:
  void ownTalkShownAsItLeaves();
  void waitingLinesShown();
  void antiFloodSwitchCountsAtOnce();
  void notSentSaidInRed_data();
  void notSentSaidInRed();
  void failedStart_data();
  void failedStart();
};

void tst_Outgoing::ownTalkShownAsItLeaves() {
  TWindows w;
  TLoopbackPeer peer;
  FakeClock clock(*w.Form1.BattleChat1);
  QVERIFY(ConnectTo(w, peer));
  const std::size_t start = w.LogCount();
  for (int i = 1; i <= 5; ++i) Type(w, QStringLiteral("line %1").arg(i));
  Type(w, QStringLiteral("/w bob psst"));   // the gateway echoes whispers itself
  Type(w, QStringLiteral("/me waves"));     // and emotes
  // Four leave at once and are shown; the fifth is shown when it leaves, after what came meanwhile.
  peer.Send("1005 TALK bob 0010 \"meanwhile\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(w.LogCount(), start + 5, Wait);
  clock.Advance(5200);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("/me waves"), Wait);
  QStringList shown;
  for (std::size_t i = start; i < w.LogCount(); ++i) {
    shown << w.LogText(i);
    QCOMPARE(w.Form1.RichEdit1->LineColor(i), clWhite);
  }
  QCOMPARE(shown, (QStringList{"<Ann#2> line 1", "<Ann#2> line 2", "<Ann#2> line 3", "<Ann#2> line 4",
                               "<bob> meanwhile", "<Ann#2> line 5"}));
}

// How many lines wait shows beside the status panels, which stay where they are.
void tst_Outgoing::waitingLinesShown() {
  TWindows w;
  TLoopbackPeer peer;
  FakeClock clock(*w.Form1.BattleChat1);
  w.Form1.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.Form1));
  QVERIFY(ConnectTo(w, peer));
  const QRect panel0 = w.Form1.StatusPanels[0]->geometry(), panel1 = w.Form1.StatusPanels[1]->geometry();
  QVERIFY(!w.Form1.QueuePanel->isVisible());
  for (int i = 0; i < 7; ++i) Type(w, QStringLiteral("x"));
  QVERIFY(w.Form1.QueuePanel->isVisible());
  QCOMPARE(w.Form1.QueuePanel->text(), QStringLiteral("3 lines waiting"));
  QCOMPARE(w.Form1.StatusPanels[0]->geometry(), panel0);
  QCOMPARE(w.Form1.StatusPanels[1]->geometry(), panel1);
  clock.Advance(5200);
  QVERIFY(!w.Form1.QueuePanel->isVisible());
  QTRY_COMPARE_WITH_TIMEOUT(peer.CountLine("x"), 7, Wait);
}

// Unticking "Anti-Flood Protection" lets what waits go at once, without pressing OK.
void tst_Outgoing::antiFloodSwitchCountsAtOnce() {
  TWindows w;
  TLoopbackPeer peer;
  FakeClock clock(*w.Form1.BattleChat1);
  QVERIFY(w.OKBottomDlg3.CheckBox3->isChecked());
  QVERIFY(ConnectTo(w, peer));
  for (int i = 0; i < 6; ++i) Type(w, QStringLiteral("y"));
  QCOMPARE(w.Form1.BattleChat1->Waiting(), 2);
  w.OKBottomDlg3.CheckBox3->click();
  QVERIFY(!w.Form1.BattleChat1->AntiFlood());
  QCOMPARE(w.Form1.BattleChat1->Waiting(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(peer.CountLine("y"), 6, Wait);
  w.OKBottomDlg3.CheckBox3->click();
  QVERIFY(w.Form1.BattleChat1->AntiFlood());
}

void tst_Outgoing::notSentSaidInRed_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("line");
  QTest::newRow("disconnect with lines waiting") << "disconnect" << "<<< 2 lines were not sent >>>";
  QTest::newRow("gateway closes with a line waiting") << "close" << "<<< 1 line was not sent >>>";
  QTest::newRow("command too long")
      << "command"
      << "<<< Not sent: a command longer than 160 bytes cannot be split into lines the gateway delivers >>>";
}

void tst_Outgoing::notSentSaidInRed() {
  QFETCH(QString, how);
  QFETCH(QString, line);
  TWindows w;
  TLoopbackPeer peer;
  FakeClock clock(*w.Form1.BattleChat1);
  QVERIFY(ConnectTo(w, peer));
  if (how == "disconnect") {
    for (int i = 0; i < 6; ++i) Type(w, QStringLiteral("z"));
    QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  } else if (how == "close") {
    w.Form1.ReconnectAutomatically1->setChecked(false);  // the red line is then the last
    for (int i = 0; i < 5; ++i) Type(w, QStringLiteral("z"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.CountLine("z"), 4, Wait);  // read, so that the close is orderly
    peer.Close();
  } else {
    Type(w, QStringLiteral("/ban ") + QString(200, QLatin1Char('c')));
  }
  QStringList red;
  QTRY_VERIFY_WITH_TIMEOUT(w.LogCount() > 0 && w.Form1.RichEdit1->LineColor(w.LogCount() - 1) == clRed, Wait);
  for (std::size_t i = 0; i < w.LogCount(); ++i)
    if (w.Form1.RichEdit1->LineColor(i) == clRed) red << w.LogText(i);
  QVERIFY2(red.contains(line), qPrintable(red.join(QStringLiteral(" | "))));
  QCOMPARE(w.Form1.BattleChat1->Waiting(), 0);
  if (how == "command") QVERIFY(!peer.Received.contains("/ban"));
}

void tst_Outgoing::failedStart_data() {
  QTest::addColumn<int>("connectError");
  QTest::addColumn<QString>("server");
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("reconnect");
  QTest::newRow("host name does not resolve")
      << 0 << "no-such-host" << "<<< Cannot connect to no-such-host port 6112: Cannot convert host address >>>" << false;
  QTest::newRow("connect refused at once: permission")
      << 10013 << "127.0.0.1" << "<<< Cannot connect to 127.0.0.1 port 6112: Permission denied >>>" << false;
  QTest::newRow("connect refused at once: address not available")
      << 10049 << "127.0.0.1" << "<<< Cannot connect to 127.0.0.1 port 6112: Can't assign requested address >>>" << false;
  QTest::newRow("host name does not resolve, reconnecting")
      << 0 << "no-such-host" << "<<< Cannot connect to no-such-host port 6112: Cannot convert host address >>>" << true;
  QTest::newRow("connect refused at once, reconnecting")
      << 10013 << "127.0.0.1" << "<<< Cannot connect to 127.0.0.1 port 6112: Permission denied >>>" << true;
}

// An attempt that did not start leaves the captions at not connected and one red line why;
// while reconnecting is on it is tried again, and the wait is said as for a lost connection.
void tst_Outgoing::failedStart() {
  QFETCH(int, connectError);
  QFETCH(QString, server);
  QFETCH(QString, line);
  QFETCH(bool, reconnect);
  FailingStartApi api;
  api.ConnectError = connectError;
  WinSock::Api* old = WinSock::SetApi(&api);
  const auto restore = qScopeGuard([old] { WinSock::SetApi(old); });
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  {
    TBoxRecorder boxes;
    TWindows w;
    w.Form1.ReconnectAutomatically1->setChecked(reconnect);
    w.SetServer(6112, server);
    QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
    // A name is looked up first; the answer comes later.
    if (connectError == 0) {
      QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Disconnect"));
      QVERIFY(resolver.Answer(WinSock::WSAHOST_NOT_FOUND));
    }
    if (reconnect) {
      QCOMPARE(w.LogCount(), std::size_t(2));
      QCOMPARE(w.LogText(0), line);
      QCOMPARE(w.Form1.RichEdit1->LineColor(0), clRed);
      const qint64 seconds = (w.Form1.BattleChat1->ReconnectDelay() + 500) / 1000;
      QVERIFY(seconds >= 4 && seconds <= 6);
      QCOMPARE(w.LastLog(), QStringLiteral("Reconnecting in %1 s, attempt 1").arg(seconds));
      QVERIFY(w.Form1.StatusPanels[0]->text().startsWith(QLatin1String("Status: Reconnecting at ")));
      QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Disconnect"));
      QCOMPARE(boxes.Boxes.size(), connectError == 0 ? std::size_t(1) : std::size_t(0));
      w.Form1.Connect1Click(w.Form1.Button1);
      QCOMPARE(w.LastLog(), QStringLiteral("<<< Reconnecting stopped >>>"));
      QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
      return;
    }
    QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
    QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
    QCOMPARE(w.Form1.Connect1->text(), QStringLiteral("&Connect"));
    QVERIFY(!w.Form1.BattleChat1->AttemptPending() && !w.Form1.BattleChat1->Connected());
    QCOMPARE(w.LogCount(), std::size_t(1));
    QCOMPARE(w.LogText(0), line);
    QCOMPARE(w.Form1.RichEdit1->LineColor(0), clRed);
    QTest::qWait(50);
    QCOMPARE(w.LogCount(), std::size_t(1));
    // The socket component's own box is shown only for the name it cannot convert.
    QCOMPARE(boxes.Boxes.size(), connectError == 0 ? std::size_t(1) : std::size_t(0));
  }
}

QTEST_MAIN(tst_Outgoing)
#include "tst_outgoing.moc"
