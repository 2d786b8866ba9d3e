// The outgoing side on its own: what a line costs, when the queue lets each line go (checked
// against the gateway's own rule at every phase of its whole-second clock), and how long lines
// are cut.

#include "FloodQuota.h"
#include "OutQueue.h"
#include "SplitLine.h"

#include <QtTest>

#include <QStringList>

#include <string>
#include <vector>

namespace {

using Lengths = std::vector<int>;

// The gateway's rule as recorded: the cost is added first, then the window is checked; its
// clock counts whole seconds, `PhaseMs` ahead of ours.
struct GatewayModel {
  std::int64_t PhaseMs = 0;
  struct Entry {
    std::int64_t Second;
    int Cost;
  };
  std::vector<Entry> Window;
  int Refused = 0;
  bool Closed = false;
  void Receive(std::int64_t AtMs, std::size_t Length) {
    const std::int64_t now = (AtMs + PhaseMs) / 1000;
    std::erase_if(Window, [&](const Entry& e) { return now >= e.Second + 5; });
    Window.push_back({now, FloodQuota::LineCost(Length)});
    int units = 0;
    for (const Entry& e : Window) units += e.Cost;
    if (units >= 5) ++Refused;
    if (units >= 10) Closed = true;
  }
};

// Sends every line through the queue as soon as it lets it, from `StartMs` on; returns the
// send times.
std::vector<std::int64_t> Drain(TOutQueue& Queue, std::int64_t StartMs) {
  std::vector<std::int64_t> times;
  std::int64_t now = StartMs;
  while (!Queue.Empty()) {
    const std::int64_t ready = Queue.ReadyAt(now, true);
    if (ready < now) return {};  // a queue that goes back in time is broken
    now = ready;
    Queue.Pop(now);
    times.push_back(now);
  }
  return times;
}

QByteArray Text(const std::string& s) { return QByteArray::fromStdString(s); }

QList<QByteArray> Pieces(const TSplitLine& Split) {
  QList<QByteArray> out;
  for (const std::string& p : Split.Pieces) out << Text(p);
  return out;
}

}  // namespace

Q_DECLARE_METATYPE(Lengths)

class tst_OutQueue : public QObject {
  Q_OBJECT
 private slots:
  void lineCost_data();
  void lineCost();
  void pacedLinesAreNeverRefused_data();
  void pacedLinesAreNeverRefused();
  void sendTimes_data();
  void sendTimes();
  void unpacedLeavesAtOnceButCounts();
  void split_data();
  void split();
  void classesLeaveInOrder();
  void questionLeavesAhead();
  void botShareIsBounded();
  void taggedLinesAreKept();
  void dropsAreNewsOnceABurst();
};

void tst_OutQueue::lineCost_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<int>("cost");
  QTest::newRow("one byte") << 1 << 1;
  QTest::newRow("40 bytes: one unit") << 40 << 1;
  QTest::newRow("41 bytes: two") << 41 << 2;
  QTest::newRow("160 bytes: the most that is delivered") << 160 << 4;
  QTest::newRow("161 bytes: refused by the quota") << 161 << 5;
  QTest::newRow("200 bytes") << 200 << 5;
}

void tst_OutQueue::lineCost() {
  QFETCH(int, length);
  QFETCH(int, cost);
  QCOMPARE(FloodQuota::LineCost(static_cast<std::size_t>(length)), cost);
  QCOMPARE(TOutQueue::CostOf(std::string(static_cast<std::size_t>(length), 'x')), cost);
}

void tst_OutQueue::pacedLinesAreNeverRefused_data() {
  QTest::addColumn<Lengths>("lengths");
  QTest::newRow("20 short lines") << Lengths(20, 30);
  QTest::newRow("20 lines of 150 bytes") << Lengths(20, 150);
  QTest::newRow("mixed costs") << Lengths{160, 1, 41, 80, 120, 5, 5, 5, 160, 40, 81, 1, 1, 1, 1, 159};
  QTest::newRow("keep-alive answers between talk") << Lengths{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
}

// Whatever the phase of the gateway's clock, no paced line is refused, and the queue never
// holds a line back longer than the window and its slack.
void tst_OutQueue::pacedLinesAreNeverRefused() {
  QFETCH(Lengths, lengths);
  for (std::int64_t phase = 0; phase < 1000; phase += 37) {
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{123456}}) {
      TOutQueue queue;
      for (const int n : lengths) queue.Push({std::string(static_cast<std::size_t>(n), 'x'), false});
      const std::vector<std::int64_t> times = Drain(queue, start);
      QCOMPARE(times.size(), lengths.size());
      GatewayModel gateway{phase, {}, 0, false};
      for (std::size_t i = 0; i < times.size(); ++i) gateway.Receive(times[i], static_cast<std::size_t>(lengths[i]));
      QVERIFY2(gateway.Refused == 0, qPrintable(QStringLiteral("phase %1: %2 refused").arg(phase).arg(gateway.Refused)));
      for (std::size_t i = 1; i < times.size(); ++i)
        QVERIFY(times[i] - times[i - 1] <= FloodQuota::WindowSeconds * 1000 + FloodQuota::SlackMs);
    }
  }
}

void tst_OutQueue::sendTimes_data() {
  QTest::addColumn<Lengths>("lengths");
  QTest::addColumn<QList<qint64>>("times");
  const qint64 w = FloodQuota::WindowSeconds * 1000 + FloodQuota::SlackMs;
  QTest::newRow("four short lines leave at once") << Lengths(4, 10) << QList<qint64>{0, 0, 0, 0};
  QTest::newRow("the fifth waits for the first") << Lengths(8, 10) << QList<qint64>{0, 0, 0, 0, w, w, w, w};
  QTest::newRow("one 160-byte line a window") << Lengths(3, 160) << QList<qint64>{0, w, 2 * w};
  QTest::newRow("a long line waits only for the units it needs")
      << Lengths{40, 40, 120, 10} << QList<qint64>{0, 0, w, w};
  QTest::newRow("empty lines cost nothing") << Lengths{10, 10, 10, 10, 0, 0} << QList<qint64>{0, 0, 0, 0, 0, 0};
}

void tst_OutQueue::sendTimes() {
  QFETCH(Lengths, lengths);
  QFETCH(QList<qint64>, times);
  TOutQueue queue;
  for (const int n : lengths) queue.Push({std::string(static_cast<std::size_t>(n), 'x'), false});
  const std::vector<std::int64_t> got = Drain(queue, 0);
  QCOMPARE(QList<qint64>(got.begin(), got.end()), times);
}

// Lines sent unpaced still count, so pacing switched on afterwards knows what was spent.
void tst_OutQueue::unpacedLeavesAtOnceButCounts() {
  TOutQueue queue;
  for (int i = 0; i < 5; ++i) queue.Push({"hello", false});
  for (int i = 0; i < 5; ++i) {
    QCOMPARE(queue.ReadyAt(1000, false), 1000);
    queue.Pop(1000);
  }
  queue.Push({"more", false});
  QCOMPARE(queue.ReadyAt(1000, true), 1000 + FloodQuota::WindowSeconds * 1000 + FloodQuota::SlackMs);
  queue.ResetQuota();  // a new connection
  QCOMPARE(queue.ReadyAt(1000, true), 1000);
}

// The person's lines first, then the guard's, then the bot's; first in first out within each.
void tst_OutQueue::classesLeaveInOrder() {
  TOutQueue queue;
  queue.Push({"reply 1", false, TOutClass::Bot});
  queue.Push({"/ban a", false, TOutClass::Guard});
  queue.Push({"typed 1", false, TOutClass::Person});
  queue.Push({"/squelch b", false, TOutClass::Guard});
  queue.Push({"reply 2", false, TOutClass::Bot});
  queue.Push({"typed 2", false, TOutClass::Person});
  // The same guard line in other ASCII case waits already; another name does not.
  QCOMPARE(queue.Push({"/BAN A", false, TOutClass::Guard}), TOutQueue::TPushed::Duplicate);
  QCOMPARE(queue.Push({"/ban a2", false, TOutClass::Guard}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.Withdraw(TOutClass::Guard, [](const std::string& l) { return l == "/ban a2"; }), std::size_t(1));
  QStringList order;
  std::int64_t now = 0;
  while (!queue.Empty()) order << QString::fromStdString(queue.Pop(now++).Text);
  QCOMPARE(order, QStringList({"typed 1", "typed 2", "/ban a", "/squelch b", "reply 1", "reply 2"}));
  // Once it has left, the same line may be queued again.
  QCOMPARE(queue.Push({"/ban a", false, TOutClass::Guard}), TOutQueue::TPushed::Queued);
}

// The silence watch's question goes ahead of every waiting line, the person's included, but
// waits for the quota as they do.
void tst_OutQueue::questionLeavesAhead() {
  TOutQueue queue;
  queue.Push({std::string(160, 'a'), false});  // four units: the window is full once it has left
  queue.Pop(0);
  queue.Push({"/ban a", false, TOutClass::Guard});
  queue.Push({"typed 1", false});
  queue.Push({"/anti-idle", true});  // the keep-alive answer keeps its place
  queue.Push({"typed 2", false});
  QCOMPARE(queue.Push({"/anti-idle", true, TOutClass::Person, true}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.Size(), std::size_t(5));
  const std::int64_t free = FloodQuota::WindowSeconds * 1000 + FloodQuota::SlackMs;
  QCOMPARE(queue.ReadyAt(1000, true), free);
  QCOMPARE(queue.ReadyAt(1000, false), 1000);
  const TOutLine first = queue.Pop(free);
  QVERIFY(first.Question && first.KeepAlive);
  QStringList order;
  while (!queue.Empty()) {
    const TOutLine l = queue.Pop(free);
    QVERIFY(!l.Question);
    order << QString::fromStdString(l.Text);
  }
  QCOMPARE(order, QStringList({"typed 1", "/anti-idle", "typed 2", "/ban a"}));
}

// While replies wait, at most MaxBotLines of the bot's lines do: past it a reply is dropped and
// a guard line takes the newest reply's place. Guard lines are never dropped: they wait however
// many there are (the guard queues one per name). The person's lines are never held back.
void tst_OutQueue::botShareIsBounded() {
  TOutQueue queue;
  const std::size_t max = TOutQueue::MaxBotLines;
  for (std::size_t i = 0; i < max; ++i) queue.Push({"reply " + std::to_string(i), false, TOutClass::Bot});
  QCOMPARE(queue.Push({"reply more", false, TOutClass::Bot}), TOutQueue::TPushed::Dropped);
  QCOMPARE(queue.Push({"/ban x", false, TOutClass::Guard}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.BotWaiting(), max);
  QCOMPARE(queue.Waiting(TOutClass::Bot), max - 1);
  for (std::size_t i = 1; i < max; ++i)
    QCOMPARE(queue.Push({"/ban y" + std::to_string(i), false, TOutClass::Guard}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.Waiting(TOutClass::Bot), std::size_t(0));
  // Guard lines only: a new one finds no reply to give way, and waits all the same.
  for (int i = 0; i < 30; ++i)
    QCOMPARE(queue.Push({"/squelch z" + std::to_string(i), false, TOutClass::Guard}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.Waiting(TOutClass::Guard), max + 30);
  QCOMPARE(queue.Push({"/squelch Z0", false, TOutClass::Guard}), TOutQueue::TPushed::Duplicate);
  QCOMPARE(queue.Push({"reply late", false, TOutClass::Bot}), TOutQueue::TPushed::Dropped);
  for (int i = 0; i < 50; ++i) QCOMPARE(queue.Push({"typed", false, TOutClass::Person}), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.Size(), max + 30 + 50);
  QCOMPARE(queue.TakeDropped(), max + 2);  // "reply more", the max replies that gave way, "reply late"
  QCOMPARE(queue.TakeDropped(), std::size_t(0));
  // Every guard line leaves, in order, after the person's.
  QStringList guard;
  while (!queue.Empty()) {
    const TOutLine line = queue.Pop(0);
    if (line.Class == TOutClass::Guard) guard << QString::fromStdString(line.Text);
  }
  QCOMPARE(guard.size(), static_cast<qsizetype>(max + 30));
  QCOMPARE(guard.first(), QString("/ban x"));
  QCOMPARE(guard.last(), QString("/squelch z29"));
}

// A tagged line is one its sender follows until it leaves: it is never dropped for room nor
// gives way to a guard line, and the queue says how many of a tag wait.
void tst_OutQueue::taggedLinesAreKept() {
  TOutQueue queue;
  const std::size_t max = TOutQueue::MaxBotLines;
  for (std::size_t i = 0; i < max; ++i) queue.Push({"reply " + std::to_string(i), false, TOutClass::Bot});
  TOutLine scan{"/whereis Amy", false, TOutClass::Bot};
  scan.Tag = 7;
  QCOMPARE(queue.Push(scan), TOutQueue::TPushed::Queued);
  QCOMPARE(queue.BotWaiting(), max + 1);
  QCOMPARE(queue.Tagged(7), std::size_t(1));
  QCOMPARE(queue.Tagged(8), std::size_t(0));
  // Guard lines push the untagged replies out, newest first, and leave the tagged one.
  for (std::size_t i = 0; i <= max; ++i) queue.Push({"/ban b" + std::to_string(i), false, TOutClass::Guard});
  QCOMPARE(queue.Waiting(TOutClass::Bot), std::size_t(1));
  QCOMPARE(queue.Tagged(7), std::size_t(1));
  QCOMPARE(queue.TakeDropped(), max);
  QStringList order;
  while (!queue.Empty()) {
    const TOutLine line = queue.Pop(0);
    if (line.Class == TOutClass::Bot) order << QString::fromStdString(line.Text) + " " + QString::number(line.Tag);
  }
  QCOMPARE(order, QStringList({"/whereis Amy 7"}));
  QCOMPARE(queue.Tagged(7), std::size_t(0));
}

// Dropped replies are news once a burst, at the first of them: a burst lasts until none of the
// bot's lines waits.
void tst_OutQueue::dropsAreNewsOnceABurst() {
  TOutQueue queue;
  const std::size_t max = TOutQueue::MaxBotLines;
  for (std::size_t i = 0; i < max; ++i) queue.Push({"reply " + std::to_string(i), false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(0));
  queue.Push({"reply more", false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(1));
  // The same burst: more drops, no more news, also after some have left.
  queue.Push({"reply more", false, TOutClass::Bot});
  queue.Pop(0);
  queue.Push({"reply fits", false, TOutClass::Bot});
  queue.Push({"reply more", false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(0));
  while (queue.BotWaiting() > 0) queue.Pop(0);
  // The person's lines are no part of it.
  queue.Push({"typed", false, TOutClass::Person});
  // All the bot's lines have left: the next drop is news again.
  for (std::size_t i = 0; i <= max; ++i) queue.Push({"again " + std::to_string(i), false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(1));
  // Taken back or cleared counts as gone too.
  queue.Withdraw(TOutClass::Bot, [](const std::string&) { return true; });
  for (std::size_t i = 0; i <= max + 1; ++i) queue.Push({"third " + std::to_string(i), false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(2));
  queue.Clear();
  for (std::size_t i = 0; i <= max; ++i) queue.Push({"fourth " + std::to_string(i), false, TOutClass::Bot});
  QCOMPARE(queue.TakeDropped(), std::size_t(1));
}

void tst_OutQueue::split_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<int>("max");
  QTest::addColumn<QList<QByteArray>>("pieces");  // empty: refused
  const QByteArray e2 = "\xc3\xa9";          // é, two bytes
  const QByteArray check = "\xe2\x9c\x93";   // ✓, three bytes
  QTest::newRow("fits: unchanged") << QByteArray("  spaces kept  ") << 20 << QList<QByteArray>{"  spaces kept  "};
  QTest::newRow("at blanks") << QByteArray("aaa bbb ccc ddd") << 8 << QList<QByteArray>{"aaa bbb", "ccc ddd"};
  QTest::newRow("runs of blanks at a cut are dropped")
      << QByteArray("aaa    bbbbbbb") << 8 << QList<QByteArray>{"aaa", "bbbbbbb"};
  QTest::newRow("a word longer than a piece is cut")
      << QByteArray("abcdefghijklmnopqrst uv") << 8 << QList<QByteArray>{"abcdefgh", "ijklmnop", "qrst uv"};
  QTest::newRow("whisper keeps command and name")
      << QByteArray("/w bob one two three four") << 16 << QList<QByteArray>{"/w bob one two", "/w bob three", "/w bob four"};
  for (const char* cmd : {"/whisper", "/m", "/MSG"}) {
    const QByteArray prefix = QByteArray(cmd) + " ann ";
    QTest::newRow(cmd) << prefix + "xx yy zz" << static_cast<int>(prefix.size()) + 5
                       << QList<QByteArray>{prefix + "xx yy", prefix + "zz"};
  }
  QTest::newRow("emote keeps its command") << QByteArray("/me waves and bows") << 13
                                           << QList<QByteArray>{"/me waves and", "/me bows"};
  QTest::newRow("/emote") << QByteArray("/emote a b c d") << 10 << QList<QByteArray>{"/emote a b", "/emote c d"};
  QTest::newRow("UTF-8 character never cut")
      << QByteArray("ab") + e2 + e2 + e2 << 5 << QList<QByteArray>{QByteArray("ab") + e2, e2 + e2};
  QTest::newRow("three-byte character never cut")
      << check + check + check << 7 << QList<QByteArray>{check + check, check};
  QTest::newRow("code page bytes are single characters")
      << QByteArray("\xe9\xe9\xe9\xe9\xe9\xe9") << 4 << QList<QByteArray>{"\xe9\xe9\xe9\xe9", "\xe9\xe9"};
  // A line that mixes a name's code page bytes with UTF-8 text: the valid sequences stay whole.
  const QByteArray emoji = "\xf0\x9f\x98\x80";  // four bytes
  QTest::newRow("mixed: a code page byte before UTF-8 text")
      << QByteArray("\xe9") + "a" + e2 + e2 + e2 << 5 << QList<QByteArray>{QByteArray("\xe9" "a") + e2, e2 + e2};
  QTest::newRow("mixed: a code page byte that looks like a continuation")
      << QByteArray("\x92") + check + check << 5 << QList<QByteArray>{QByteArray("\x92") + check, check};
  QTest::newRow("mixed: stray continuation bytes after a character stand alone")
      << e2 + "\x80\x80\x80" << 3 << QList<QByteArray>{e2 + "\x80", "\x80\x80"};
  QTest::newRow("mixed: a broken sequence is single bytes")
      << QByteArray("ab\xe2\x9cxyz") << 3 << QList<QByteArray>{"ab\xe2", "\x9cxy", "z"};
  QTest::newRow("mixed: whisper to a code page name, four-byte characters")
      << QByteArray("/w \xe9ric ") + emoji + emoji + emoji << 14
      << QList<QByteArray>{QByteArray("/w \xe9ric ") + emoji, QByteArray("/w \xe9ric ") + emoji,
                           QByteArray("/w \xe9ric ") + emoji};
  QTest::newRow("mixed: a character is never cut to fit a slash rule")
      << QByteArray("\xe9") + e2 + "/xy" << 3 << QList<QByteArray>{"\xe9", e2 + "/", "xy"};
  QTest::newRow("talk split before a slash keeps the blank: no command")
      << QByteArray("aaaaaaa /ban bob") << 10 << QList<QByteArray>{"aaaaaaa", " /ban bob"};
  QTest::newRow("a word cut before a slash is cut a character earlier")
      << QByteArray("aaaaaaaaaa/ban") << 10 << QList<QByteArray>{"aaaaaaaaa", "a/ban"};
  QTest::newRow("a run of slashes is led by a blank")
      << QByteArray("a") + QByteArray(15, '/') << 10 << QList<QByteArray>{"a/////////", " //////"};
  QTest::newRow("a whispered piece may begin with a slash")
      << QByteArray("/w bob aaaa /x") << 12 << QList<QByteArray>{"/w bob aaaa", "/w bob /x"};
  QTest::newRow("another command is never split") << QByteArray("/ban aaaa bbbb cccc") << 10 << QList<QByteArray>{};
  QTest::newRow("a command that fits is sent") << QByteArray("/ban bob") << 10 << QList<QByteArray>{"/ban bob"};
  QTest::newRow("whisper without text") << QByteArray("/w averyveryverylongname") << 10 << QList<QByteArray>{};
  QTest::newRow("whisper name longer than a piece") << QByteArray("/w averylongname hi") << 10 << QList<QByteArray>{};
  QTest::newRow("command word alone") << QByteArray("/aaaaaaaaaaaaaaa") << 10 << QList<QByteArray>{};
}

void tst_OutQueue::split() {
  QFETCH(QByteArray, line);
  QFETCH(int, max);
  QFETCH(QList<QByteArray>, pieces);
  const TSplitLine split = SplitChatLine(line.toStdString(), static_cast<std::size_t>(max));
  QCOMPARE(split.Refused, pieces.isEmpty());
  QCOMPARE(Pieces(split), pieces);
  for (const std::string& p : split.Pieces) QVERIFY(p.size() <= static_cast<std::size_t>(max));
  // Talk stays talk: no piece after the first begins a command.
  if (!line.startsWith('/'))
    for (const std::string& p : split.Pieces) QVERIFY(p.empty() || p.front() != '/');
}

QTEST_GUILESS_MAIN(tst_OutQueue)
#include "tst_outqueue.moc"
