// The chat client's link units on their own: the link state's transitions (every event in every
// state), the time limit, the silence watch, the reconnect schedule and the round trips that size
// the queue's slack, all on a clock the test moves.

#include "LinkState.h"
#include "ReconnectSchedule.h"
#include "RoundTrips.h"
#include "SilenceWatch.h"
#include "TimeLimit.h"

#include <QtTest>

#include <limits>

Q_DECLARE_METATYPE(TLinkState)
Q_DECLARE_METATYPE(TLinkEvent)

class tst_LinkUnits : public QObject {
  Q_OBJECT
 private slots:
  void transitions_data();
  void transitions();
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
  void roundTripSlack_data();
  void roundTripSlack();
};

void tst_LinkUnits::transitions_data() {
  using S = TLinkState;
  using E = TLinkEvent;
  QTest::addColumn<TLinkState>("from");
  QTest::addColumn<TLinkEvent>("event");
  QTest::addColumn<TLinkState>("withRetry");
  QTest::addColumn<TLinkState>("withoutRetry");
  const S N = S::NotConnected, C = S::Connecting, L = S::LoggingIn, K = S::Connected, W = S::WaitingToReconnect;
  struct Row {
    S From;
    E Event;
    S Retry;
    S NoRetry;
  };
  // Every event in every state.
  const Row rows[] = {
      {N, E::Connect, C, C},         {C, E::Connect, C, C},         {L, E::Connect, L, L},
      {K, E::Connect, K, K},         {W, E::Connect, C, C},         {N, E::SocketConnected, N, N},
      {C, E::SocketConnected, L, L}, {L, E::SocketConnected, L, L}, {K, E::SocketConnected, K, K},
      {W, E::SocketConnected, W, W}, {N, E::LoggedIn, N, N},        {C, E::LoggedIn, C, C},
      {L, E::LoggedIn, K, K},        {K, E::LoggedIn, K, K},        {W, E::LoggedIn, W, W},
      {N, E::LoginRefused, N, N},    {C, E::LoginRefused, C, C},    {L, E::LoginRefused, N, N},
      {K, E::LoginRefused, K, K},    {W, E::LoginRefused, W, W},    {N, E::AttemptFailed, N, N},
      {C, E::AttemptFailed, W, N},   {L, E::AttemptFailed, L, L},   {K, E::AttemptFailed, K, K},
      {W, E::AttemptFailed, W, W},   {N, E::Lost, N, N},            {C, E::Lost, C, C},
      {L, E::Lost, W, N},            {K, E::Lost, W, N},            {W, E::Lost, W, W},
      {N, E::Disconnect, N, N},      {C, E::Disconnect, N, N},      {L, E::Disconnect, N, N},
      {K, E::Disconnect, N, N},      {W, E::Disconnect, N, N},
  };
  const char* const events[] = {"Connect", "SocketConnected", "LoggedIn", "LoginRefused", "AttemptFailed", "Lost",
                                "Disconnect"};
  for (const Row& r : rows)
    QTest::addRow("%s, %s", LinkStateName(r.From), events[static_cast<int>(r.Event)])
        << r.From << r.Event << r.Retry << r.NoRetry;
}

void tst_LinkUnits::transitions() {
  QFETCH(TLinkState, from);
  QFETCH(TLinkEvent, event);
  QFETCH(TLinkState, withRetry);
  QFETCH(TLinkState, withoutRetry);
  QCOMPARE(LinkStateName(NextLinkState(from, event, true)), LinkStateName(withRetry));
  QCOMPARE(LinkStateName(NextLinkState(from, event, false)), LinkStateName(withoutRetry));
}

void tst_LinkUnits::timeLimit() {
  TTimeLimit limit;
  QVERIFY(!limit.Running() && !limit.Expired(1000000));
  limit.Start(1000, 30000);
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
  QCOMPARE(w.Check(TSilenceWatch::QuietMs + TSilenceWatch::AnswerMs), Step::None);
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
    QCOMPARE(s.Attempt(), i + 1);
    now += delays[i] + 100;  // the attempt fails at once
  }
}

void tst_LinkUnits::scheduleJitterBounds_data() {
  QTest::addColumn<double>("random");
  QTest::addColumn<qint64>("first");
  QTest::addColumn<qint64>("third");
  QTest::addColumn<qint64>("capped");
  QTest::newRow("lowest") << 0.0 << qint64(4000) << qint64(16000) << qint64(240000);
  QTest::newRow("middle") << 0.5 << qint64(5000) << qint64(20000) << qint64(300000);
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
  for (int i = 0; i < 10; ++i) s.NextDelay(0);
  QCOMPARE(s.NextDelay(0), capped);
  // The default source stays within the same bounds.
  TReconnectSchedule real;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t d = real.NextDelay(0);
    real.Reset();
    QVERIFY2(d >= 4000 && d <= 6000, qPrintable(QString::number(d)));
  }
}

void tst_LinkUnits::scheduleStartsOverAfterStableLink_data() {
  QTest::addColumn<qint64>("upFor");
  QTest::addColumn<qint64>("next");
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
  QCOMPARE(s.Attempt(), 3);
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
  QCOMPARE(r.Slack(), slack);
}

QTEST_GUILESS_MAIN(tst_LinkUnits)
#include "tst_linkunits.moc"
