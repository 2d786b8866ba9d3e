// The chat client against the local gateway with its flood quota on, both on one clock that the
// test moves: a burst of typed lines and a long line all reach the channel, none is refused and
// the connection stays; without pacing the same burst is refused and the connection closed.

#include "BattleChat.h"
#include "InProcessGateway.h"

#include <QtTest>

#include <string>

namespace {

constexpr int Wait = 20000;

QByteArray Talk(const std::string& Text) { return "1005 TALK alice 0010 \"" + QByteArray::fromStdString(Text) + "\""; }

}  // namespace

class tst_Pacing : public QObject {
  Q_OBJECT
 private slots:
  void burstAgainstQuota_data();
  void burstAgainstQuota();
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
  gateway::GatewayConfig config = quietConfig();
  config.quota = true;
  config.clock = [&] { return now; };
  InProcessGateway gw(config);
  QVERIFY(gw.isListening());
  auto bob = gw.logIn("bob");

  TBattleChat chat(nullptr);
  chat.SetClock([&] { return now; });
  chat.SetAntiFlood(paced);
  QStringList errors;
  bool ready = false, closed = false;
  chat.OnError = [&](TObject*, std::string, std::string, std::string, std::string, std::string T) {
    errors << QString::fromStdString(T);
  };
  chat.OnInfo = [&](TObject*, std::string, std::string, std::string T) { ready = ready || T == "motd-end"; };
  chat.OnDisconnect = [&](TObject*) { closed = true; };
  chat.SetUserName("alice");
  chat.SetPassword("pw");
  chat.SetServer("127.0.0.1");
  chat.SetPort(gw.port());
  QCOMPARE(chat.Connect(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(ready, Wait);

  // Eight short lines typed at once, then one of 299 bytes.
  std::vector<std::string> typed;
  for (int i = 1; i <= 8; ++i) typed.push_back("line " + std::to_string(i));
  std::string longLine;
  for (int i = 0; longLine.size() < 290; ++i) longLine += "word" + std::to_string(i) + " ";
  longLine += "end";
  typed.push_back(longLine);
  const auto heardFromAlice = [&] {
    QList<QByteArray> heard;
    for (const QByteArray& line : bob->allLines())
      if (line.startsWith("1005 TALK alice")) heard << line;
    return heard;
  };
  int sent = 0;
  chat.OnLineSent = [&](TObject*, std::string) { ++sent; };
  // The gateway has handled every line sent so far, at the time it was sent.
  const auto caughtUp = [&] {
    return QTest::qWaitFor([&] { return closed || heardFromAlice().size() + errors.size() >= sent; }, Wait);
  };
  for (const std::string& t : typed) chat.SendLine(t);
  QVERIFY(caughtUp());

  // Time passes; the queue's timer fires as it would have.
  for (int step = 0; step < 400 && chat.Waiting() > 0 && !closed; ++step) {
    now += 50;
    chat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
    QVERIFY(caughtUp());
  }
  QCOMPARE(chat.Waiting(), 0);
  if (!paced) {
    // The control: the same burst unpaced overruns the quota.
    QTRY_VERIFY_WITH_TIMEOUT(closed, Wait);
    QVERIFY(errors.contains(QStringLiteral("Your message quota has been exceeded!")));
    QVERIFY(heardFromAlice().size() < 8);
    return;
  }
  QTRY_COMPARE_WITH_TIMEOUT(heardFromAlice().size(), 10, Wait);
  const QList<QByteArray> heard = heardFromAlice();
  QCOMPARE(errors, QStringList{});
  QVERIFY(chat.Connected() && !closed);
  QList<QByteArray> expected;
  for (int i = 0; i < 8; ++i) expected << Talk(typed[static_cast<std::size_t>(i)]);
  QCOMPARE(heard.mid(0, 8), expected);
  // The long line arrives in pieces of at most 160 bytes that give back its words.
  QByteArray joined;
  for (const QByteArray& line : heard.mid(8)) {
    const QByteArray text = line.mid(Talk("").size() - 1).chopped(1);
    QVERIFY(text.size() <= 160);
    joined += (joined.isEmpty() ? "" : " ") + text;
  }
  QCOMPARE(joined, QByteArray::fromStdString(longLine));
}

QTEST_GUILESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
