// The chat client's link units on their own: the link's table of steps (every happening in every
// state, and which endings are tried again), the time limit, the silence watch, the reconnect schedule and the round trips that size
// the queue's slack, all on a clock the test moves.

#include "LinkState.h"
#include "ReconnectSchedule.h"
#include "RoundTrips.h"
#include "SilenceWatch.h"
#include "TimeLimit.h"

#include <QtTest>

#include <algorithm>
#include <vector>
#include <limits>

Q_DECLARE_METATYPE(TLinkState)
Q_DECLARE_METATYPE(TLinkEvent)
Q_DECLARE_METATYPE(TLinkEnd)

class tst_LinkUnits : public QObject {
  Q_OBJECT
 private slots:
  void transitions_data();
  void transitions();
  void otherHappeningsAreNoSteps();
  void retryKeyedOnEnding_data();
  void retryKeyedOnEnding();
  void timeLimit();
  void silenceWatch();
  void silenceCountsFromTheQuestionsLeaving();
  void silenceAnsweredStartsOver();
  void scheduleDelays_data();
  void scheduleDelays();
  void scheduleJitterBounds_data();
  void scheduleJitterBounds();
  void scheduleStartsOverAfterStableLink_data();
  void scheduleStartsOverAfterStableLink();
  void scheduleReset();
  void scheduleToLongest();
  void roundTripSlack_data();
  void roundTripSlack();
};

namespace {

using S = TLinkState;
using E = TLinkEvent;
using End = TLinkEnd;
constexpr S N = S::NotConnected, C = S::Connecting, L = S::LoggingIn, K = S::Connected, W = S::WaitingToReconnect;
constexpr S AllStates[] = {N, C, L, K, W};
constexpr E AllEvents[] = {E::Connect, E::RetryDue, E::SocketConnected, E::LoggedIn, E::Ended};
constexpr End AllEnds[] = {End::None,   End::Asked, End::LookupFailed, End::ConnectRefused, End::Failed,
                           End::TimedOut, End::LoginTimedOut, End::Closed, End::Reset, End::Lost,
                           End::Silent, End::Refused, End::RefusedForNow};

// "ResetSchedule | StartAttempt", so that a failed comparison reads.
QString ActionNames(std::uint16_t Actions) {
  using namespace LinkAction;
  const std::pair<std::uint16_t, const char*> names[] = {
      {ResetSchedule, "ResetSchedule"}, {ForgetChannel, "ForgetChannel"}, {WaitToRetry, "WaitToRetry"},
      {StartAttempt, "StartAttempt"},   {SendLogin, "SendLogin"},         {Release, "Release"},
      {Abort, "Abort"},                 {CloseGently, "CloseGently"},     {DropWaiting, "DropWaiting"},
      {TellDisconnect, "TellDisconnect"}};
  QStringList list;
  for (const auto& [bit, name] : names)
    if ((Actions & bit) != 0) list << QString::fromLatin1(name);
  if ((Actions & ~0x3ffu) != 0) list << QStringLiteral("unknown");
  return list.join(QStringLiteral(" | "));
}

// The link's life as it is meant to be, written out on its own: (state, happening) ->
// (state, what is done), with reconnecting on and off.
struct Expected {
  S From;
  E Event;
  End How;
  S OnNext;
  std::uint16_t OnActions;
  S OffNext;
  std::uint16_t OffActions;
};

std::vector<Expected> ExpectedSteps() {
  using namespace LinkAction;
  const std::uint16_t stop = ResetSchedule | ForgetChannel;
  const std::uint16_t attempt = Abort | DropWaiting, link = Abort | DropWaiting | TellDisconnect;
  std::vector<Expected> rows = {
      {N, E::Connect, End::None, C, ResetSchedule | StartAttempt, C, ResetSchedule | StartAttempt},
      {W, E::Connect, End::None, C, ResetSchedule | StartAttempt, C, ResetSchedule | StartAttempt},
      {W, E::RetryDue, End::None, C, StartAttempt, C, StartAttempt},
      {C, E::SocketConnected, End::None, L, SendLogin, L, SendLogin},
      {L, E::LoggedIn, End::None, K, Release, K, Release},
      // Disconnect ends whatever runs; what a made connection's socket took still goes out.
      {C, E::Ended, End::Asked, N, Abort | DropWaiting | stop, N, Abort | DropWaiting | stop},
      {L, E::Ended, End::Asked, N, CloseGently | DropWaiting | stop, N, CloseGently | DropWaiting | stop},
      {K, E::Ended, End::Asked, N, CloseGently | DropWaiting | stop, N, CloseGently | DropWaiting | stop},
      {W, E::Ended, End::Asked, N, DropWaiting | stop, N, DropWaiting | stop},
      // Only wrong credentials stop the series.
      {L, E::Ended, End::Refused, N, link | stop, N, link | stop},
  };
  for (const End how : {End::LookupFailed, End::ConnectRefused, End::Failed, End::TimedOut})
    rows.push_back({C, E::Ended, how, W, attempt | WaitToRetry, N, attempt | stop});
  for (const End how : {End::RefusedForNow, End::LoginTimedOut, End::Closed, End::Reset, End::Lost})
    rows.push_back({L, E::Ended, how, W, link | WaitToRetry, N, link | stop});
  for (const End how : {End::Closed, End::Reset, End::Lost, End::Silent})
    rows.push_back({K, E::Ended, how, W, link | WaitToRetry, N, link | stop});
  return rows;
}

}  // namespace

void tst_LinkUnits::transitions_data() {
  QTest::addColumn<TLinkState>("from");
  QTest::addColumn<TLinkEvent>("event");
  QTest::addColumn<TLinkEnd>("how");
  QTest::addColumn<bool>("reconnecting");
  QTest::addColumn<TLinkState>("next");
  QTest::addColumn<QString>("actions");
  for (const Expected& r : ExpectedSteps())
    for (const bool on : {true, false})
      QTest::addRow("%s, %s %s, reconnecting %s", LinkStateName(r.From), LinkEventName(r.Event),
                    r.Event == E::Ended ? LinkEndName(r.How) : "", on ? "on" : "off")
          << r.From << r.Event << r.How << on << (on ? r.OnNext : r.OffNext)
          << ActionNames(on ? r.OnActions : r.OffActions);
}

// Every step of the table, with reconnecting on and off.
void tst_LinkUnits::transitions() {
  QFETCH(TLinkState, from);
  QFETCH(TLinkEvent, event);
  QFETCH(TLinkEnd, how);
  QFETCH(bool, reconnecting);
  QFETCH(TLinkState, next);
  QFETCH(QString, actions);
  const std::optional<TLinkStep> step = LinkStep(from, event, how, reconnecting);
  QVERIFY(step.has_value());
  QCOMPARE(LinkStateName(step->Next), LinkStateName(next));
  QCOMPARE(ActionNames(step->Actions), actions);
}

// Every other happening in every state is no step at all: the state stays and nothing is done.
void tst_LinkUnits::otherHappeningsAreNoSteps() {
  const std::vector<Expected> rows = ExpectedSteps();
  int taken = 0;
  for (const S from : AllStates)
    for (const E event : AllEvents)
      for (const End how : AllEnds) {
        if ((event == E::Ended) == (how == End::None)) continue;
        const bool expected = std::any_of(rows.begin(), rows.end(), [&](const Expected& r) {
          return r.From == from && r.Event == event && r.How == how;
        });
        for (const bool on : {true, false}) {
          const bool stepped = LinkStep(from, event, how, on).has_value();
          QVERIFY2(stepped == expected, qPrintable(QStringLiteral("%1, %2 %3").arg(LinkStateName(from),
                                                                                LinkEventName(event), LinkEndName(how))));
          taken += stepped ? 1 : 0;
        }
      }
  QCOMPARE(taken, 2 * static_cast<int>(rows.size()));
  QCOMPARE(LinkTable().size(), rows.size());
  // An ending given with another event is not looked at.
  QVERIFY(LinkStep(N, E::Connect, End::Refused, true).has_value());
}

// Whether an ending is tried again depends on what ended it, in whatever state it came.
void tst_LinkUnits::retryKeyedOnEnding_data() {
  QTest::addColumn<TLinkEnd>("how");
  QTest::addColumn<bool>("retried");
  QTest::newRow("asked") << End::Asked << false;
  QTest::newRow("lookup failed") << End::LookupFailed << true;
  QTest::newRow("connect refused") << End::ConnectRefused << true;
  QTest::newRow("connect failed") << End::Failed << true;
  QTest::newRow("timed out") << End::TimedOut << true;
  QTest::newRow("login timed out") << End::LoginTimedOut << true;
  QTest::newRow("closed") << End::Closed << true;
  QTest::newRow("reset") << End::Reset << true;
  QTest::newRow("lost") << End::Lost << true;
  QTest::newRow("silent") << End::Silent << true;
  QTest::newRow("login refused for good") << End::Refused << false;
  QTest::newRow("login refused for now") << End::RefusedForNow << true;
}

void tst_LinkUnits::retryKeyedOnEnding() {
  QFETCH(TLinkEnd, how);
  QFETCH(bool, retried);
  int rows = 0;
  for (const TLinkRow& row : LinkTable()) {
    if (row.Event != E::Ended || row.End != how) continue;
    ++rows;
    QCOMPARE(row.Retried, retried);
    QCOMPARE(row.Next == W, retried);
  }
  QVERIFY(rows > 0);
}

void tst_LinkUnits::timeLimit() {
  TTimeLimit limit;
  QVERIFY(!limit.Running() && !limit.Expired(1000000));
  limit.Start(1000, 30000);
  // The deadline is start plus length, 1000 + 30000 = 31000, and that millisecond itself already
  // counts as expired.
  QCOMPARE(limit.Deadline(), std::int64_t(31000));
  QVERIFY(!limit.Expired(30999));
  QVERIFY(limit.Expired(31000));
  limit.Stop();
  QVERIFY(!limit.Expired(100000));
  limit.Start(50000, 30000);  // started again, it counts from then
  QVERIFY(!limit.Expired(79999));
  QVERIFY(limit.Expired(80000));
}

void tst_LinkUnits::silenceWatch() {
  using Step = TSilenceWatch::TStep;
  TSilenceWatch w;
  QCOMPARE(w.Check(10000000), Step::None);  // stopped: nothing
  w.Start(0);
  QCOMPARE(w.Deadline(), TSilenceWatch::QuietMs);
  w.Heard(70000);  // traffic moves the deadline on
  QCOMPARE(w.Check(120000), Step::None);
  QCOMPARE(w.Deadline(), 70000 + TSilenceWatch::QuietMs);
  QCOMPARE(w.Check(70000 + TSilenceWatch::QuietMs - 1), Step::None);
  const std::int64_t asked = 70000 + TSilenceWatch::QuietMs;
  QCOMPARE(w.Check(asked), Step::Ask);
  QCOMPARE(w.Check(asked), Step::None);  // asked once only
  w.Sent(asked);
  QCOMPARE(w.Deadline(), asked + TSilenceWatch::AnswerMs);
  QCOMPARE(w.Check(asked + TSilenceWatch::AnswerMs - 1), Step::None);
  QCOMPARE(w.Check(asked + TSilenceWatch::AnswerMs), Step::GiveUp);
  QCOMPARE(w.SilentFor(asked + TSilenceWatch::AnswerMs), TSilenceWatch::QuietMs + TSilenceWatch::AnswerMs);
  QVERIFY(!w.Running());
  QCOMPARE(w.Check(asked + 10 * TSilenceWatch::AnswerMs), Step::None);
}

// The question may wait in the queue: the answer's time counts from when it left.
void tst_LinkUnits::silenceCountsFromTheQuestionsLeaving() {
  using Step = TSilenceWatch::TStep;
  constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
  TSilenceWatch w;
  w.Start(0);
  w.Sent(1000);  // nothing asked yet: not the watch's question
  QCOMPARE(w.Deadline(), TSilenceWatch::QuietMs);
  const std::int64_t asked = TSilenceWatch::QuietMs;
  QCOMPARE(w.Check(asked), Step::Ask);
  // Waiting to leave, it has nothing due.
  QCOMPARE(w.Deadline(), Never);
  QCOMPARE(w.Check(asked + 10 * TSilenceWatch::AnswerMs), Step::None);
  const std::int64_t left = asked + 10 * TSilenceWatch::AnswerMs + 1;
  w.Sent(left);
  w.Sent(left + 5000);  // said twice, the first counts
  QCOMPARE(w.Deadline(), left + TSilenceWatch::AnswerMs);
  QCOMPARE(w.Check(left + TSilenceWatch::AnswerMs - 1), Step::None);
  QCOMPARE(w.Check(left + TSilenceWatch::AnswerMs), Step::GiveUp);
  QCOMPARE(w.SilentFor(left + TSilenceWatch::AnswerMs), left + TSilenceWatch::AnswerMs);

  // Something arrived before the question left: the watch is quiet again, the question that
  // leaves later is no longer awaited, and the next silence asks anew.
  w.Start(0);
  QCOMPARE(w.Check(asked), Step::Ask);
  w.Heard(asked + 100);
  w.Sent(asked + 200);
  QCOMPARE(w.Deadline(), asked + 100 + TSilenceWatch::QuietMs);
  QCOMPARE(w.Check(asked + 100 + TSilenceWatch::QuietMs), Step::Ask);
  QCOMPARE(w.Deadline(), Never);
}

void tst_LinkUnits::silenceAnsweredStartsOver() {
  using Step = TSilenceWatch::TStep;
  TSilenceWatch w;
  w.Start(0);
  QCOMPARE(w.Check(TSilenceWatch::QuietMs), Step::Ask);
  w.Heard(TSilenceWatch::QuietMs + 500);  // the answer
  // Without the answer this would be the moment to give up.
  QCOMPARE(w.Check(TSilenceWatch::QuietMs + TSilenceWatch::AnswerMs), Step::None);
  // The quiet time runs again from the answer: QuietMs + 500 plus another QuietMs.
  QCOMPARE(w.Check(2 * TSilenceWatch::QuietMs + 500), Step::Ask);
  w.Stop();
  QCOMPARE(w.Check(100 * TSilenceWatch::QuietMs), Step::None);
}

void tst_LinkUnits::scheduleDelays_data() {
  QTest::addColumn<QList<qint64>>("delays");
  QTest::newRow("doubling to five minutes")
      << QList<qint64>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000};
}

// With the jitter at its middle, the waits double from 5 s and stop at 5 minutes; the attempts
// count from 1.
void tst_LinkUnits::scheduleDelays() {
  QFETCH(QList<qint64>, delays);
  TReconnectSchedule s;
  s.SetRandom([] { return 0.5; });
  std::int64_t now = 0;
  for (int i = 0; i < delays.size(); ++i) {
    QCOMPARE(s.NextDelay(now), delays[i]);
    // NextDelay itself counts the attempt, so it must be called once per wait.
    QCOMPARE(s.Attempt(), i + 1);
    now += delays[i] + 100;  // the attempt fails at once
  }
}

void tst_LinkUnits::scheduleJitterBounds_data() {
  QTest::addColumn<double>("random");
  QTest::addColumn<qint64>("first");
  QTest::addColumn<qint64>("third");
  QTest::addColumn<qint64>("capped");
  // Jitter also applies to the capped wait: 300000 less a fifth is 240000.
  QTest::newRow("lowest") << 0.0 << qint64(4000) << qint64(16000) << qint64(240000);
  QTest::newRow("middle") << 0.5 << qint64(5000) << qint64(20000) << qint64(300000);
  // 5000 × 1.1999996 is 5999.998, so 6000 expects rounding, not truncation. At the cap, a fifth
  // more would be 360000, which is held to 300000.
  QTest::newRow("highest") << 0.999999 << qint64(6000) << qint64(24000) << qint64(300000);
}

// Up to a fifth either way, never beyond five minutes.
void tst_LinkUnits::scheduleJitterBounds() {
  QFETCH(double, random);
  QFETCH(qint64, first);
  QFETCH(qint64, third);
  QFETCH(qint64, capped);
  TReconnectSchedule s;
  s.SetRandom([random] { return random; });
  QCOMPARE(s.NextDelay(0), first);
  s.NextDelay(0);
  QCOMPARE(s.NextDelay(0), third);
  // Thirteen calls are made by the end of this loop; doubling passes the cap at the seventh, 5000
  // × 64 = 320000.
  for (int i = 0; i < 10; ++i) s.NextDelay(0);
  QCOMPARE(s.NextDelay(0), capped);
  // The default source stays within the same bounds.
  TReconnectSchedule real;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t d = real.NextDelay(0);
    // Resetting makes every draw a first wait, 5000 give or take 1000.
    real.Reset();
    QVERIFY2(d >= 4000 && d <= 6000, qPrintable(QString::number(d)));
  }
}

void tst_LinkUnits::scheduleStartsOverAfterStableLink_data() {
  QTest::addColumn<qint64>("upFor");
  QTest::addColumn<qint64>("next");
  // 40000 is the fourth wait, 5000 doubled three times, after the three short links in the test.
  QTest::newRow("closed right after each login: still growing") << qint64(1000) << qint64(40000);
  QTest::newRow("just short of a minute") << qint64(TReconnectSchedule::StableMs - 1) << qint64(40000);
  QTest::newRow("a minute up: from 5 s again") << qint64(TReconnectSchedule::StableMs) << qint64(5000);
}

void tst_LinkUnits::scheduleStartsOverAfterStableLink() {
  QFETCH(qint64, upFor);
  QFETCH(qint64, next);
  TReconnectSchedule s;
  s.SetRandom([] { return 0.5; });
  std::int64_t now = 0;
  for (int i = 0; i < 3; ++i) {
    now += s.NextDelay(now);
    s.LoggedIn(now);
    now += 1000;  // lost a second after the login
  }
  // Logging in does not clear the count; how long the link stayed up is judged at the next
  // NextDelay.
  QCOMPARE(s.Attempt(), 3);
  // This login replaces the one a second earlier. Were the older time kept, the row just short of
  // a minute would already start over.
  s.LoggedIn(now);
  QCOMPARE(s.NextDelay(now + upFor), next);
}

void tst_LinkUnits::scheduleReset() {
  TReconnectSchedule s;
  s.SetRandom([] { return 0.5; });
  s.NextDelay(0);
  s.NextDelay(0);
  s.Reset();
  QCOMPARE(s.NextDelay(0), std::int64_t(5000));
  QCOMPARE(s.Attempt(), 1);
}

// Sent to the longest step, every later wait is five minutes, jitter still applied; a reset
// starts from 5 s again.
void tst_LinkUnits::scheduleToLongest() {
  TReconnectSchedule s;
  double random = 0.5;
  s.SetRandom([&random] { return random; });
  s.NextDelay(0);
  s.ToLongest();
  QCOMPARE(s.NextDelay(0), TReconnectSchedule::MaxDelayMs);
  random = 0.0;
  QCOMPARE(s.NextDelay(0), std::int64_t(240000));
  s.ToLongest();  // already there: stays
  random = 0.5;
  QCOMPARE(s.NextDelay(0), TReconnectSchedule::MaxDelayMs);
  s.Reset();
  QCOMPARE(s.NextDelay(0), TReconnectSchedule::FirstDelayMs);
}

void tst_LinkUnits::roundTripSlack_data() {
  QTest::addColumn<QList<qint64>>("trips");  // in the order measured; -1: a new connection
  QTest::addColumn<qint64>("slack");
  QTest::newRow("nothing measured: the quota's own slack") << QList<qint64>{} << qint64{200};
  QTest::newRow("a fast link keeps the smallest slack") << QList<qint64>{40, 60} << qint64{200};
  QTest::newRow("twice the login's round trip") << QList<qint64>{950} << qint64{1900};
  QTest::newRow("a link that slows after the login widens it at once") << QList<qint64>{5, 1300} << qint64{2600};
  QTest::newRow("one fast answer after slow ones does not narrow it")
      << QList<qint64>{1300, 1200, 900, 400} << qint64{2600};
  QTest::newRow("four fast answers in a row narrow it") << QList<qint64>{1300, 10, 10, 10, 10} << qint64{200};
  QTest::newRow("the longest of the last four counts") << QList<qint64>{100, 700, 300, 400, 500} << qint64{1400};
  QTest::newRow("a new connection starts from nothing") << QList<qint64>{1300, -1, 50} << qint64{200};
  // Bounded: a link slower than that gains nothing from more.
  QTest::newRow("at most 5 s") << QList<qint64>{2600} << qint64{5000};
  QTest::newRow("a 30 s answer widens it to the bound only") << QList<qint64>{100, 100, 100, 30000} << qint64{5000};
  // A single answer more than 4 times the median of the others counts only while it is the
  // latest.
  QTest::newRow("a single slow answer counts once") << QList<qint64>{100, 100, 100, 30000, 100} << qint64{200};
  QTest::newRow("an outlier among uneven ones counts once")
      << QList<qint64>{300, 400, 500, 2500, 450} << qint64{1000};
  QTest::newRow("no more than 4 times the median counts as ever")
      << QList<qint64>{300, 400, 500, 1700, 450} << qint64{3400};
  QTest::newRow("exactly 4 times the median counts as ever") << QList<qint64>{100, 100, 100, 400, 100} << qint64{800};
  QTest::newRow("the median of the two others") << QList<qint64>{100, 3000, 200} << qint64{400};
  QTest::newRow("a slow login answer followed by a fast one") << QList<qint64>{2000, 100} << qint64{200};
  QTest::newRow("two slow answers are no single one") << QList<qint64>{100, 1000, 1000, 100} << qint64{2000};
  QTest::newRow("a link that slows for good") << QList<qint64>{100, 100, 100, 1000, 1000} << qint64{2000};
  QTest::newRow("a fast answer is never an outlier") << QList<qint64>{1000, 1000, 1000, 10} << qint64{2000};
}

void tst_LinkUnits::roundTripSlack() {
  QFETCH(QList<qint64>, trips);
  QFETCH(qint64, slack);
  TRoundTrips r;
  for (const qint64 t : trips) {
    if (t < 0)
      r.Reset();
    else
      r.Add(t);
  }
  // Read once after all trips, so a row checks the final slack and not the steps between.
  QCOMPARE(r.Slack(), slack);
}

QTEST_GUILESS_MAIN(tst_LinkUnits)
#include "tst_linkunits.moc"
