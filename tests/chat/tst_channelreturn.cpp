// The way back into a channel, on its own: which lines ask for a channel, which channel the
// gateway's answers make the one to return to, what a lost link owes the next login, and when
// a kick or a ban is followed by a try to go back, on a clock the test moves.

#include "KickReturn.h"
#include "ReturnChannel.h"

#include <QtTest>

namespace {

QString Q(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

constexpr std::int64_t T0 = 1'000'000;

}  // namespace

class tst_ChannelReturn : public QObject {
  Q_OBJECT
 private slots:
  void requested_data();
  void requested();
  void onlyAnsweredRequestsCount();
  void answersComeInOrder();
  void lostRequestOwedToTheNextLogin_data();
  void lostRequestOwedToTheNextLogin();
  void owedOnceAndNotAfterStop();
  void kickedBy_data();
  void kickedBy();
  void kickWaitsGrowThenStayOut();
  void kicksFarApartStartOver();
  void banTriedOnce();
};

void tst_ChannelReturn::requested_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("channel");
  QTest::newRow("/join") << "/join Room1" << "Room1";
  QTest::newRow("/channel, a name with blanks") << "/channel Blizzard Chat 1" << "Blizzard Chat 1";
  QTest::newRow("the word in any case") << "/JOIN Room1" << "Room1";
  QTest::newRow("blanks around the name") << "/join   Room1  " << "Room1";
  QTest::newRow("no name") << "/join " << "";
  QTest::newRow("no argument at all") << "/channel" << "";
  QTest::newRow("another command") << "/joinx Room1" << "";
  QTest::newRow("talk") << "join Room1" << "";
  QTest::newRow("a whisper about it") << "/w bob /join Room1" << "";
}

void tst_ChannelReturn::requested() {
  QFETCH(QString, line);
  QFETCH(QString, channel);
  QCOMPARE(Q(TReturnChannel::Requested(line.toStdString())), channel);
}

// The gateway's own choices (its default channel, The Void) never become the way back.
void tst_ChannelReturn::onlyAnsweredRequestsCount() {
  TReturnChannel r;
  r.LoggedIn();
  QVERIFY(!r.Entered("Chat"));  // the default channel at login
  QVERIFY(r.TakeOwed("Chat").empty());
  QVERIFY(r.Channel().empty());
  r.Asked("home", T0);
  QVERIFY(r.Entered("Home"));  // the gateway's spelling is kept
  QCOMPARE(r.Channel(), std::string("Home"));
  QVERIFY(!r.Waiting());
  QVERIFY(!r.Entered("The Void"));  // moved there by a ban
  QVERIFY(!r.Entered("Chat"));
  QCOMPARE(r.Channel(), std::string("Home"));
  // A refused request answered by The Void changes nothing either.
  r.Asked("Room1", T0 + 10);
  QVERIFY(!r.Entered("The Void"));
  QCOMPARE(r.Channel(), std::string("Home"));
}

void tst_ChannelReturn::answersComeInOrder() {
  TReturnChannel r;
  r.Asked("A", T0);
  r.Asked("B", T0 + 1);
  QVERIFY(r.Entered("A"));
  QCOMPARE(r.Channel(), std::string("A"));
  QVERIFY(r.Waiting());
  QVERIFY(r.Entered("B"));
  QCOMPARE(r.Channel(), std::string("B"));
  // D's answer means that C's came before it, whatever that was.
  r.Asked("C", T0 + 2);
  r.Asked("D", T0 + 3);
  QVERIFY(r.Entered("D"));  // C was answered otherwise
  QVERIFY(!r.Waiting());
  QVERIFY(!r.Entered("C"));
  QCOMPARE(r.Channel(), std::string("D"));
  // Only the last few are remembered.
  for (int i = 0; i < 10; ++i) r.Asked(std::to_string(i), T0 + 10 + i);
  QVERIFY(!r.Entered("0"));
  QVERIFY(r.Entered("6"));
}

void tst_ChannelReturn::lostRequestOwedToTheNextLogin_data() {
  QTest::addColumn<qint64>("heardAfter");  // last line heard, ms after the request; -1 none
  QTest::addColumn<QString>("owed");
  QTest::newRow("the link dropped before the answer") << qint64(-1) << "Room1";
  QTest::newRow("lines came, but no time for the answer") << qint64(TReturnChannel::AnswerMs - 1) << "Room1";
  QTest::newRow("the link lived on: the request was refused") << qint64(TReturnChannel::AnswerMs) << "Home";
}

void tst_ChannelReturn::lostRequestOwedToTheNextLogin() {
  QFETCH(qint64, heardAfter);
  QFETCH(QString, owed);
  TReturnChannel r;
  r.Asked("Home", T0);
  QVERIFY(r.Entered("Home"));
  r.Asked("Room1", T0 + 1000);
  if (heardAfter >= 0) r.Heard(T0 + 1000 + heardAfter);
  r.LoggedIn();
  QVERIFY(!r.Waiting());
  QVERIFY(!r.Entered("Chat"));
  QCOMPARE(Q(r.TakeOwed("Chat")), owed);
  QCOMPARE(r.Channel(), std::string("Home"));  // until the gateway confirms the lost one
}

void tst_ChannelReturn::owedOnceAndNotAfterStop() {
  TReturnChannel r;
  r.Asked("Home", T0);
  QVERIFY(r.Entered("Home"));
  r.LoggedIn();
  QCOMPARE(r.TakeOwed("Chat"), std::string("Home"));
  QVERIFY(r.TakeOwed("Chat").empty());  // a later channel change is someone's own
  // Already where the gateway put us: nothing to ask.
  r.LoggedIn();
  QVERIFY(r.TakeOwed("HOME").empty());
  // A request of the new connection that is already on its way comes first.
  r.LoggedIn();
  r.Asked("Room2", T0 + 5);
  QVERIFY(r.TakeOwed("Chat").empty());
  QVERIFY(r.Entered("Room2"));
  // The person ended the link: the next login goes nowhere by itself, the channel is kept.
  r.Asked("Room3", T0 + 6);
  r.Stopped();
  r.LoggedIn();
  QVERIFY(r.TakeOwed("Chat").empty());
  QCOMPARE(r.Channel(), std::string("Room2"));
  r.LoggedIn();
  QCOMPARE(r.TakeOwed("Chat"), std::string("Room2"));
}

void tst_ChannelReturn::kickedBy_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("by");
  const QString verb = Q(TKickReturn::KickedVerb);
  QTest::newRow("about us") << "Warden has been kicked by bob." << "bob";
  QTest::newRow("our name in another case") << "warden has been kicked by bob." << "bob";
  QTest::newRow("about someone else") << "Eve has been kicked by bob." << "";
  QTest::newRow("a name that begins with ours") << "Wardens has been kicked by bob." << "";
  QTest::newRow("no full stop") << "Warden has been kicked by bob" << "";
  QTest::newRow("no one named") << "Warden has been kicked by ." << "";
  QTest::newRow("said in talk") << "Warden has been kicked by bob. Ha!" << "";
  QTest::newRow("a ban is no kick") << "Warden has been banned by bob." << "";
}

void tst_ChannelReturn::kickedBy() {
  QFETCH(QString, text);
  QFETCH(QString, by);
  QCOMPARE(Q(TKickReturn::By(text.toStdString(), "Warden", TKickReturn::KickedVerb)), by);
}

void tst_ChannelReturn::kickWaitsGrowThenStayOut() {
  TKickReturn k;
  QCOMPARE(k.Kicked(T0), std::int64_t{5000});
  QVERIFY(!k.KeptOut(T0));
  QCOMPARE(k.Kicked(T0 + 60'000), std::int64_t{10000});
  QCOMPARE(k.Kicks(T0 + 60'000), 2);
  // The third within ten minutes of the first.
  QCOMPARE(k.Kicked(T0 + TKickReturn::WindowMs - 1), TKickReturn::StayOut);
  QVERIFY(k.KeptOut(T0 + TKickReturn::WindowMs - 1));
  // The first falls out of the window: two kicks within it again, no longer kept out.
  QVERIFY(!k.KeptOut(T0 + TKickReturn::WindowMs));
}

void tst_ChannelReturn::kicksFarApartStartOver() {
  TKickReturn k;
  const std::int64_t apart = TKickReturn::WindowMs - 1000;
  // Each within ten minutes of the one before, never three within ten minutes: the waits grow.
  QCOMPARE(k.Kicked(T0), std::int64_t{5000});
  QCOMPARE(k.Kicked(T0 + apart), std::int64_t{10000});
  QCOMPARE(k.Kicked(T0 + 2 * apart), std::int64_t{20000});
  QCOMPARE(k.Kicked(T0 + 3 * apart), std::int64_t{40000});
  // Ten minutes without a kick: the next starts from 5 s.
  QCOMPARE(k.Kicked(T0 + 3 * apart + TKickReturn::WindowMs), std::int64_t{5000});
}

void tst_ChannelReturn::banTriedOnce() {
  TKickReturn k;
  QCOMPARE(k.Banned(), TReconnectSchedule::MaxDelayMs);
  QCOMPARE(k.Banned(), TKickReturn::StayOut);  // banned again on the way back: never a loop
  QCOMPARE(k.Banned(), TKickReturn::StayOut);
  k.Asked();  // the person asked for a channel
  QCOMPARE(k.Banned(), TReconnectSchedule::MaxDelayMs);
}

QTEST_GUILESS_MAIN(tst_ChannelReturn)
#include "tst_channelreturn.moc"
