// What the main window says of the link's life, on a clock the test moves: a refused first
// login, a login refused after a drop (the gateway still holding the old session) retried with
// a blue line each time and one red line after half an hour, the fact that these credentials
// logged in before kept with the profile and cleared by Setup, and lines typed while connecting
// that wait for the login and are dropped when it is refused.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "../net/FakeResolver.h"
#include "UiFixture.h"

namespace {

constexpr int Wait = 20000;
const QByteArray LoginFailed = "\r\nLogin failed.\r\n\r\nUsername: ";
const QString HeldLine = QStringLiteral("<<< Login failed: the gateway may still hold the last session; trying again >>>");
const QString FinalLine = QStringLiteral("<<< Login failed: the gateway refused the name or password >>>");
const QString LongLine = QStringLiteral(
    "<<< Login refused for 30 minutes: the password may have been changed as well. Still trying every 5 minutes "
    "until Disconnect >>>");

// The chat client's clock, moved by the test; moving it lets the link timer fire.
struct Clock {
  std::int64_t Ms = 9'000'000;
  TBattleChat& Chat;
  explicit Clock(TBattleChat& C) : Chat(C) {
    C.SetClock([this] { return Ms; });
    C.SetRandom([] { return 0.5; });  // waits without jitter
  }
  void Advance(std::int64_t By) {
    Ms += By;
    Chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
  }
};

bool LoginSent(TWindows& W, TLoopbackPeer& Peer) {
  return QTest::qWaitFor(
      [&] { return W.Form1.BattleChat1->LinkState() == TLinkState::LoggingIn && Peer.Received.endsWith("\n\r"); },
      Wait);
}

bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
  W.SetServer(Peer.Port());
  QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
  return LoginSent(W, Peer);
}

// The lines of the log from Index on, each with its colour's name.
QStringList LinesFrom(const TWindows& W, std::size_t Index) {
  QStringList lines;
  for (std::size_t i = Index; i < W.LogCount(); ++i) {
    const TColor c = W.Form1.RichEdit1->LineColor(i);
    lines << (c == clRed ? "red " : c == clBlue ? "blue " : "other ") + W.LogText(i);
  }
  return lines;
}

}  // namespace

class tst_LinkLines : public QObject {
  Q_OBJECT
 private slots:
  void firstLoginRefused_data();
  void firstLoginRefused();
  void refusedAfterDrop();
  void loggedInBeforeKept_data();
  void loggedInBeforeKept();
  void typedWhileConnecting_data();
  void typedWhileConnecting();
};

void tst_LinkLines::firstLoginRefused_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::newRow("wrong password") << LoginFailed;
  QTest::newRow("no bot access") << QByteArray("\r\nAccount has no bot access.\r\n\r\nUsername: ");
}

// Credentials never accepted in this window: the person typed them wrong. One red line, and
// nothing is tried again, reconnecting or not.
void tst_LinkLines::firstLoginRefused() {
  QFETCH(QByteArray, answer);
  TWindows w;
  TLoopbackPeer peer;
  Clock clock(*w.Form1.BattleChat1);
  QVERIFY(w.Form1.ReconnectAutomatically1->isChecked());
  QVERIFY(ConnectTo(w, peer));
  const std::size_t start = w.LogCount();
  peer.Send(answer);
  QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() == TLinkState::NotConnected, Wait);
  QCOMPARE(LinesFrom(w, start).filter(QStringLiteral("<<<")), QStringList{"red " + FinalLine});
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  clock.Advance(60 * 60 * 1000);
  QCOMPARE(peer.Sockets.size(), 1);
  QVERIFY(!w.Form1.Profile().LoggedInBefore);
}

// A drop, and the gateway still holds the old session: each refusal says so in blue and the
// wait in blue; after half an hour of them one red line, and the tries go on every 5 minutes
// until Disconnect.
void tst_LinkLines::refusedAfterDrop() {
  TWindows w;
  TLoopbackPeer peer;
  Clock clock(*w.Form1.BattleChat1);
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  QVERIFY(w.Form1.Profile().LoggedInBefore);
  peer.Close();
  QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() == TLinkState::WaitingToReconnect, Wait);
  std::int64_t refusedFor = -1;
  int refusals = 0, longLines = 0;
  while (refusedFor < 35 * 60 * 1000) {
    const std::int64_t wait = w.Form1.BattleChat1->ReconnectDelay();
    clock.Advance(wait);
    if (refusedFor >= 0) refusedFor += wait;
    QVERIFY(LoginSent(w, peer));
    const std::size_t start = w.LogCount();
    peer.Send(LoginFailed);
    QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() == TLinkState::WaitingToReconnect, Wait);
    if (refusedFor < 0) refusedFor = 0;
    ++refusals;
    const QStringList lines = LinesFrom(w, start).filter(QStringLiteral("<<<"));
    const bool longNow = refusedFor >= TBattleChat::LongRefusalMs && longLines == 0;
    QCOMPARE(lines, longNow ? QStringList({"blue " + HeldLine, "red " + LongLine}) : QStringList{"blue " + HeldLine});
    longLines += longNow ? 1 : 0;
    const qint64 next = w.Form1.BattleChat1->ReconnectDelay();
    QCOMPARE(w.LastLog(), QStringLiteral("Reconnecting in %1 s, attempt %2").arg(next / 1000).arg(refusals + 1));
    QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 1), clBlue);
    QVERIFY(w.Form1.StatusPanels[0]->text().startsWith(QLatin1String("Status: Reconnecting at ")));
    if (longLines > 0) QCOMPARE(next, TReconnectSchedule::MaxDelayMs);
  }
  QCOMPARE(longLines, 1);
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Reconnecting stopped >>>"));
  QVERIFY(w.Form1.BattleChat1->LinkState() == TLinkState::NotConnected);
}

void tst_LinkLines::loggedInBeforeKept_data() {
  QTest::addColumn<QString>("changed");  // the Setup field changed before the next start
  QTest::addColumn<bool>("held");
  QTest::newRow("nothing changed: the old session may be held") << "" << true;
  QTest::newRow("port changed: still the same credentials") << "port" << true;
  QTest::newRow("login name changed") << "name" << false;
  QTest::newRow("password changed") << "password" << false;
  QTest::newRow("server changed") << "server" << false;
}

// A window whose credentials logged in keeps that fact in its profile (never the password);
// a window started with that profile takes a first "Login failed." as the old session held.
void tst_LinkLines::loggedInBeforeKept() {
  QFETCH(QString, changed);
  QFETCH(bool, held);
  TLoopbackPeer peer;
  TProfile profile;
  {
    TWindows w;
    w.OKBottomDlg.Edit2->setText(QStringLiteral("pw"));
    QVERIFY(!w.Form1.Profile().LoggedInBefore);
    QVERIFY(ConnectTo(w, peer));
    QVERIFY(!w.Form1.Profile().LoggedInBefore);  // sent is not accepted
    QVERIFY(NamedBy(w, peer));
    QVERIFY(w.Form1.Profile().LoggedInBefore);
    profile = w.Form1.Profile();
  }
  TWindows w;
  Clock clock(*w.Form1.BattleChat1);
  w.Form1.SetProfile(profile);
  QVERIFY(w.Form1.Profile().LoggedInBefore);
  if (changed == "port") w.OKBottomDlg.SpinEdit1->SetText(QStringLiteral("1"));
  if (changed == "name") w.OKBottomDlg.Edit1->setText(QStringLiteral("Other"));
  if (changed == "password") w.OKBottomDlg.Edit2->setText(QStringLiteral("new"));
  if (changed == "server") w.OKBottomDlg.ComboBox1->setEditText(QStringLiteral("localhost"));
  QCOMPARE(w.Form1.Profile().LoggedInBefore, held);
  if (changed == "server") w.OKBottomDlg.ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
  QCOMPARE(w.Form1.Profile().LoggedInBefore, held);  // changing it back proves nothing
  QVERIFY(ConnectTo(w, peer));
  const std::size_t start = w.LogCount();
  peer.Send(LoginFailed);
  QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() != TLinkState::LoggingIn, Wait);
  QCOMPARE(LinesFrom(w, start).filter(QStringLiteral("<<<")),
           QStringList{held ? "blue " + HeldLine : "red " + FinalLine});
  QVERIFY(w.Form1.BattleChat1->LinkState() ==
          (held ? TLinkState::WaitingToReconnect : TLinkState::NotConnected));
  w.Form1.BattleChat1->Disconnect();
}

void tst_LinkLines::typedWhileConnecting_data() {
  QTest::addColumn<bool>("accepted");
  QTest::newRow("login accepted: they follow it") << true;
  QTest::newRow("login refused: dropped and said") << false;
}

// Lines typed while the name is looked up and while the login is answered wait for the gateway
// to name the user; a refused login drops them, said as for a lost connection.
void tst_LinkLines::typedWhileConnecting() {
  QFETCH(bool, accepted);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  TWindows w;
  TLoopbackPeer peer;
  Clock clock(*w.Form1.BattleChat1);
  w.Form1.ReconnectAutomatically1->setChecked(false);
  w.SetServer(peer.Port(), QStringLiteral("gateway.test"));
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QVERIFY(w.Form1.BattleChat1->AttemptPending());
  w.Form1.Edit1->setText(QStringLiteral("while connecting"));
  QTest::keyClick(w.Form1.Edit1, Qt::Key_Return);
  QCOMPARE(w.Form1.Edit1->text(), QString());
  QCOMPARE(w.Form1.BattleChat1->Waiting(), 1);
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QVERIFY(LoginSent(w, peer));
  w.Form1.Edit1->setText(QStringLiteral("while logging in"));
  QTest::mouseClick(w.Form1.SpeedButton8, Qt::LeftButton);
  QCOMPARE(w.Form1.BattleChat1->Waiting(), 2);
  QTest::qWait(100);
  QCOMPARE(peer.Received, QByteArray("\x03\x04" "Guest\n\r\n\r"));
  const std::size_t start = w.LogCount();
  if (accepted) {
    w.Form1.HomeChannelJoined = true;
    QVERIFY(NamedBy(w, peer));
    QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("while logging in"), Wait);
    QCOMPARE(peer.Received, QByteArray("\x03\x04" "Guest\n\r\n\rwhile connecting\r\nwhile logging in\r\n"));
    QVERIFY(LinesFrom(w, start).contains(QStringLiteral("other <Guest> while connecting")));
    return;
  }
  peer.Send(LoginFailed);
  QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() == TLinkState::NotConnected, Wait);
  QCOMPARE(LinesFrom(w, start).filter(QStringLiteral("<<<")),
           (QStringList{"red <<< 2 lines were not sent >>>", "red " + FinalLine}));
  QTRY_COMPARE_WITH_TIMEOUT(peer.OpenConnections(), 0, Wait);
  QCOMPARE(peer.Received, QByteArray("\x03\x04" "Guest\n\r\n\r"));
}

QTEST_MAIN(tst_LinkLines)
#include "tst_linklines.moc"
