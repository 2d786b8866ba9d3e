// The chat client against the local gateway with its flood quota on, both on one clock that the
// test moves: a burst of typed lines and a long line all reach the channel, none is refused and
// the connection stays; without pacing the same burst is refused and the connection closed.
// Through a slow link whose delays vary (a delaying proxy on the same clock), the queue's slack,
// sized by the round trip the link shows (at the login, or at the answer to a later question),
// keeps the burst within the quota; held at its smallest, it does not; at its bound, on a link
// slower still, it does.

#include "BattleChat.h"
#include "DelayProxy.h"
#include "InProcessGateway.h"

#include <QtTest>

#include <algorithm>
#include <string>

namespace {

constexpr int Wait = 20000;
const QByteArray QuotaExceeded = "Your message quota has been exceeded!";

QByteArray Talk(const std::string& Text) { return "1005 TALK alice 0010 \"" + QByteArray::fromStdString(Text) + "\""; }

// Short lines typed at once, then one of 299 bytes that leaves in pieces.
std::vector<std::string> TypedBurst(int Short) {
  std::vector<std::string> typed;
  for (int i = 1; i <= Short; ++i) typed.push_back("line " + std::to_string(i));
  std::string longLine;
  for (int i = 0; longLine.size() < 290; ++i) longLine += "word" + std::to_string(i) + " ";
  longLine += "end";
  typed.push_back(longLine);
  return typed;
}

// What Bob heard Alice say.
QList<QByteArray> HeardFromAlice(const ScriptedClient& Bob) {
  QList<QByteArray> heard;
  for (const QByteArray& line : Bob.allLines())
    if (line.startsWith("1005 TALK alice")) heard << line;
  return heard;
}

// Heard is every typed line in order, the long last one in pieces of at most 160 bytes that
// give back its words.
bool HeardAsTyped(const QList<QByteArray>& Heard, const std::vector<std::string>& Typed) {
  const auto whole = static_cast<qsizetype>(Typed.size() - 1);
  if (Heard.size() <= whole) return false;
  for (qsizetype i = 0; i < whole; ++i)
    if (Heard[i] != Talk(Typed[static_cast<std::size_t>(i)])) return false;
  QByteArray joined;
  for (const QByteArray& line : Heard.mid(whole)) {
    const QByteArray text = line.mid(Talk("").size() - 1).chopped(1);
    if (text.size() > 160) return false;
    joined += (joined.isEmpty() ? "" : " ") + text;
  }
  return joined == QByteArray::fromStdString(Typed.back());
}

// The chat client "alice" on the test's clock, and what it reported.
struct Alice {
  TBattleChat Chat{nullptr};
  QStringList Errors;
  bool Ready = false, Closed = false;
  int Sent = 0;
  std::int64_t LoginAt = -1;

  Alice(const std::int64_t& Now, quint16 Port, bool Paced) {
    Chat.SetClock([&Now] { return Now; });
    Chat.SetAntiFlood(Paced);
    Chat.OnError = [this](TObject*, std::string, std::string, std::string, std::string, std::string T) {
      Errors << QString::fromStdString(T);
    };
    Chat.OnInfo = [this](TObject*, std::string, std::string, std::string T) { Ready = Ready || T == "motd-end"; };
    Chat.OnConnect = [this, &Now](TObject*) { LoginAt = Now; };  // the login leaves right after
    Chat.OnDisconnect = [this](TObject*) { Closed = true; };
    Chat.OnLineSent = [this](TObject*, std::string) { ++Sent; };
    Chat.SetUserName("alice");
    Chat.SetPassword("pw");
    Chat.SetServer("127.0.0.1");
    Chat.SetPort(Port);
  }
};

// The gateway with its flood quota on, reading the test's clock.
gateway::GatewayConfig QuotaOn(std::int64_t& Now) {
  gateway::GatewayConfig config = quietConfig();
  config.quota = true;
  config.clock = [&Now] { return Now; };
  return config;
}

}  // namespace

class tst_Pacing : public QObject {
  Q_OBJECT
 private slots:
  void burstAgainstQuota_data();
  void burstAgainstQuota();
  void burstThroughSlowLink_data();
  void burstThroughSlowLink();
};

void tst_Pacing::burstAgainstQuota_data() {
  QTest::addColumn<bool>("paced");
  QTest::addColumn<qint64>("phase");  // where in the gateway's whole second the burst starts
  for (const qint64 phase : {0, 400, 999}) {
    QTest::addRow("paced, %lld ms into a second", static_cast<long long>(phase)) << true << phase;
  }
  QTest::newRow("not paced") << false << qint64{500};
}

void tst_Pacing::burstAgainstQuota() {
  QFETCH(bool, paced);
  QFETCH(qint64, phase);
  std::int64_t now = 7'000'000 + phase;
  InProcessGateway gw(QuotaOn(now));
  QVERIFY(gw.isListening());
  auto bob = gw.logIn("bob");

  Alice alice(now, gw.port(), paced);
  TBattleChat& chat = alice.Chat;
  QCOMPARE(chat.Connect(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(alice.Ready, Wait);

  const std::vector<std::string> typed = TypedBurst(8);
  // The gateway has handled every line sent so far, at the time it was sent.
  const auto caughtUp = [&] {
    return QTest::qWaitFor(
        [&] { return alice.Closed || HeardFromAlice(*bob).size() + alice.Errors.size() >= alice.Sent; }, Wait);
  };
  for (const std::string& t : typed) chat.SendLine(t);
  QVERIFY(caughtUp());

  // Time passes; the queue's timer fires as it would have.
  for (int step = 0; step < 400 && chat.Waiting() > 0 && !alice.Closed; ++step) {
    now += 50;
    chat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
    QVERIFY(caughtUp());
  }
  QCOMPARE(chat.Waiting(), 0);
  if (!paced) {
    // The control: the same burst unpaced overruns the quota.
    QTRY_VERIFY_WITH_TIMEOUT(alice.Closed, Wait);
    QVERIFY(alice.Errors.contains(QuotaExceeded));
    QVERIFY(HeardFromAlice(*bob).size() < 8);
    return;
  }
  QTRY_COMPARE_WITH_TIMEOUT(HeardFromAlice(*bob).size(), 10, Wait);
  QCOMPARE(alice.Errors, QStringList{});
  QVERIFY(chat.Connected() && !alice.Closed);
  QVERIFY(HeardAsTyped(HeardFromAlice(*bob), typed));
}

void tst_Pacing::burstThroughSlowLink_data() {
  QTest::addColumn<std::uint32_t>("seed");      // the link's jitter
  QTest::addColumn<bool>("slowLogin");          // false: the link slows down only after the login
  QTest::addColumn<bool>("asked");              // the silence watch's question crosses the slow link
  QTest::addColumn<qint64>("delay");            // each way, before the jitter
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u})
    QTest::addRow("slack from the login's round trip, seed %u", seed) << seed << true << false << qint64{300};
  for (const std::uint32_t seed : {2u, 3u, 4u})
    QTest::addRow("fast login, slack from the question's round trip, seed %u", seed)
        << seed << false << true << qint64{300};
  for (const std::uint32_t seed : {2u, 3u, 4u})
    QTest::addRow("fast login: the smallest slack, refused, seed %u", seed) << seed << false << false << qint64{300};
  // Round trips of 3 s and more: the slack stops at its bound, which still covers the spread.
  for (const std::uint32_t seed : {1u, 2u})
    QTest::addRow("slower link: the slack at its bound from the login, seed %u", seed)
        << seed << true << false << qint64{1500};
  for (const std::uint32_t seed : {3u, 4u})
    QTest::addRow("slower link: the slack at its bound from the question, seed %u", seed)
        << seed << false << true << qint64{1500};
}

// 300 ms (or 1.5 s) of delay and up to 1 s of jitter each way. A line held long and a later one
// held short reach the gateway closer together than they left (or bunched up behind it), so the
// gateway may still count the first when the client's window has let it go: the slack must cover
// the spread of the delays. Twice the link's round trip (at least 2 x 2 x 300 ms) does, whether
// the login measured it or the answer to the silence watch's question did after the link slowed
// down, and so does the bound of 5 s that the slack stops at on the slower link (its round trip
// of 3 s or more would ask for 6 s or more); the smallest slack, kept when nothing crossed the
// link after it slowed down, does not.
void tst_Pacing::burstThroughSlowLink() {
  QFETCH(std::uint32_t, seed);
  QFETCH(bool, slowLogin);
  QFETCH(bool, asked);
  QFETCH(qint64, delay);
  const std::int64_t DelayMs = delay;
  constexpr std::int64_t JitterMs = 1000, Step = 50;
  // What the slack should be for a round trip: twice it, within its bounds.
  const auto slackFor = [](std::int64_t RoundTrip) { return std::min(2 * RoundTrip, FloodQuota::MaxSlackMs); };
  std::int64_t now = 7'000'000;
  InProcessGateway gw(QuotaOn(now));
  QVERIFY(gw.isListening());
  auto bob = gw.logIn("bob");
  DelayProxy link(gw.port(), [&] { return now; }, seed);
  QVERIFY(link.isListening());
  if (slowLogin) link.setDelay(DelayMs, JitterMs);

  Alice alice(now, link.port(), true);
  TBattleChat& chat = alice.Chat;
  QCOMPARE(chat.Connect(), 0);
  for (int step = 0; step < 3000 && !alice.Ready; ++step) {
    now += Step;
    link.release();
    QTest::qWait(2);
  }
  QVERIFY(alice.Ready);
  const std::int64_t roundTrip = link.firstAnswerAt() - alice.LoginAt;
  if (slowLogin) {
    QVERIFY2(roundTrip >= 2 * DelayMs, qPrintable(QString::number(roundTrip)));
    QVERIFY(chat.QueueSlack() >= slackFor(roundTrip) && chat.QueueSlack() <= FloodQuota::MaxSlackMs);
  } else {
    QCOMPARE(chat.QueueSlack(), FloodQuota::SlackMs);
    link.setDelay(DelayMs, JitterMs);
  }
  qsizetype ownLineEnds = 2;  // the login's; then the question's
  std::int64_t askedRoundTrip = 0;
  if (asked) {
    // Two quiet minutes: the silence watch asks, and the gateway's answer comes back over the
    // slow link.
    now += 121'000;
    chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
    QCOMPARE(alice.Sent, 1);
    const std::int64_t askedAt = now;
    for (int step = 0; step < 3000 && chat.QueueSlack() == FloodQuota::SlackMs; ++step) {
      now += Step;
      link.release();
      QTest::qWait(2);
    }
    askedRoundTrip = now - askedAt;
    QVERIFY2(askedRoundTrip >= 2 * DelayMs, qPrintable(QString::number(askedRoundTrip)));
    QCOMPARE(chat.QueueSlack(), slackFor(askedRoundTrip));
    QCOMPARE(alice.Errors, QStringList{});  // the answer is no news
    QVERIFY(chat.Connected());
    ownLineEnds += alice.Sent;
    alice.Sent = 0;
  }

  // The typing starts at the same moment of the gateway's second in every row, whatever the
  // login took: a line every TypingGap, faster than the quota lets them go, so the queue holds
  // them and sends each as soon as its window lets it.
  constexpr std::int64_t TypingGap = 600;
  const std::int64_t start = asked ? 7'140'000 : 7'010'000;
  QVERIFY(now < start);
  now = start;
  const std::vector<std::string> typed = TypedBurst(20);
  // Every line the client sent has reached the link, and every line the link passed on has
  // been handled by the gateway (heard by Bob or refused), at the time it was passed on.
  const auto caughtUp = [&] {
    return QTest::qWaitFor(
        [&] {
          const qsizetype passed = link.passed(DelayProxy::Up).count('\n') - ownLineEnds;
          const qsizetype handled =
              HeardFromAlice(*bob).size() + link.arrived(DelayProxy::Down).count(QuotaExceeded);
          return link.arrived(DelayProxy::Up).count('\n') == ownLineEnds + alice.Sent &&
                 (handled >= passed || link.closedFrom(DelayProxy::Down));
        },
        Wait);
  };
  std::size_t next = 0;
  std::int64_t lastPassedAt = start;
  for (int step = 0; step < 10000 && (next < typed.size() || chat.Waiting() > 0 || link.holding()); ++step) {
    if (next < typed.size() && now >= start + static_cast<std::int64_t>(next) * TypingGap) chat.SendLine(typed[next++]);
    const qsizetype passedBefore = link.passed(DelayProxy::Up).size();
    link.release();
    chat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
    QCoreApplication::processEvents();
    QVERIFY(caughtUp());
    if (link.passed(DelayProxy::Up).size() != passedBefore) lastPassedAt = now;
    now += Step;
  }
  QCOMPARE(chat.Waiting(), 0);
  QVERIFY(!link.holding());
  const QList<QByteArray> heard = HeardFromAlice(*bob);
  qInfo("login round trip %lld ms, question's %lld ms, slack %lld ms; %d lines (%lld refused) in %lld ms; held up to "
        "%lld ms up, %lld ms down",
        static_cast<long long>(roundTrip), static_cast<long long>(askedRoundTrip),
        static_cast<long long>(chat.QueueSlack()), alice.Sent,
        static_cast<long long>(link.arrived(DelayProxy::Down).count(QuotaExceeded)),
        static_cast<long long>(lastPassedAt - start), static_cast<long long>(link.longestHold(DelayProxy::Up)),
        static_cast<long long>(link.longestHold(DelayProxy::Down)));
  if (!slowLogin && !asked) {
    // The gateway's refusal comes back over the slow link.
    QTRY_VERIFY_WITH_TIMEOUT(alice.Errors.contains(QuotaExceeded), Wait);
    QVERIFY(heard.size() < alice.Sent);
    return;
  }
  QCOMPARE(alice.Errors, QStringList{});
  QVERIFY(chat.Connected() && !alice.Closed);
  QVERIFY(HeardAsTyped(heard, typed));
  QCOMPARE(heard.size(), alice.Sent);
}

QTEST_GUILESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
