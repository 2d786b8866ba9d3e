// The flood quota and the long-line rule, on the chat server driven by a fake clock: what is
// delivered, what is refused and with which words, and when the connection is closed.
#include "LineQuota.h"
#include "ServerModel.h"

#include <QTest>

using gateway::LineQuota;

namespace {

// Whole server lines as FakePeer::take returns them, without CR LF. The outcome function compares
// the full list Alice received with one of these, so an extra line beside the error does not pass
// as a refusal.
const std::string QuotaError = "1019 ERROR \"Your message quota has been exceeded!\"";
const std::string LengthError = "1019 ERROR \"Your line length quota has been exceeded!\"";

// Alice speaks, Bob listens. What became of one of Alice's lines:
// D delivered (Bob got the talk, or Alice the command's answer), R refused with the quota error,
// C refused and then closed, L refused for its length, S nothing at all.
char outcome(FakePeer& alice, FakePeer& bob, const std::string& line)
{
    // Both outputs are emptied on each call, so call this once after every line sent; anything
    // left over from before would be credited to this line.
    const auto toAlice = alice.take();
    const auto toBob = bob.take();
    // This comes before the general closed check because the closing line also gets the quota
    // error. A peer stays closed, so a further unanswered line gives '!', not a second C.
    if (toAlice == std::vector<std::string>{QuotaError})
        return alice.closed ? 'C' : 'R';
    if (alice.closed)
        return '!';
    if (toAlice == std::vector<std::string>{LengthError})
        return 'L';
    if (toAlice.empty() && toBob.empty())
        return 'S';
    if (!line.empty() && line.front() != '/') {
        const std::string talk = "1005 TALK alice ";
        // Only the start and the quoted text are compared; the number field between them is left
        // open. Alice must get nothing herself, since talk is not echoed to its speaker here.
        const bool relayed = toBob.size() == 1 && toBob.front().compare(0, talk.size(), talk) == 0
                             && toBob.front().ends_with(" \"" + line + "\"");
        return relayed && toAlice.empty() ? 'D' : '?';
    }
    return toAlice.empty() ? '?' : 'D';
}

// The time is an absolute reading for the model's clock, not a delay after the previous step.
struct Step {
    int atMs;
    QByteArray line;
};

QList<Step> burst(int count, int atMs, const QByteArray& line)
{
    return QList<Step>(count, Step{atMs, line});
}

} // namespace

// Lets a test data column hold the list of steps. The macro specializes a template, so it has to
// stay outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestFloodQuota : public QObject {
    Q_OBJECT
private slots:
    void cost_data();
    void cost();
    void rule_data();
    void rule();
    void longLines_data();
    void longLines();
    void closedConnectionHandlesNoMoreLines();
    void loginLinesAreNotCounted();
};

void TestFloodQuota::cost_data()
{
    // The cost is one unit per started 40 bytes, so the rows sit on both sides of a boundary: 160
    // bytes make 4 units, 161 make 5.
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("units");
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("40 bytes") << 40 << 1;
    QTest::newRow("41 bytes") << 41 << 2;
    QTest::newRow("160 bytes") << 160 << 4;
    QTest::newRow("161 bytes") << 161 << 5;
    QTest::newRow("200 bytes") << 200 << 5;
}

void TestFloodQuota::cost()
{
    QFETCH(int, length);
    QFETCH(int, units);
    QCOMPARE(LineQuota::cost(static_cast<std::size_t>(length)), units);
}

void TestFloodQuota::rule_data()
{
    QTest::addColumn<bool>("quota");
    QTest::addColumn<bool>("simulated");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QByteArray>("outcomes");
    const QByteArray s = "hi";
    const QByteArray b40(40, 'a'), b41(41, 'b'), b160(160, 'c'), b200(200, 'd');

    QTest::newRow("burst of 10 short lines: 4 delivered, 6 refused, closed")
        << true << false << burst(10, 0, s) << QByteArray("DDDDRRRRRC");
    // Also shows that the CR LF is not charged: 42 bytes would cost 2 units, and the third line
    // would already be refused.
    QTest::newRow("40 bytes cost 1 unit") << true << false << burst(5, 0, b40) << QByteArray("DDDDR");
    // 2 + 2 units fill the quota of 4, so even a one-unit line after them is refused.
    QTest::newRow("41 bytes cost 2 units") << true << false << (burst(2, 0, b41) + burst(1, 0, s))
                                           << QByteArray("DDR");
    QTest::newRow("160 bytes cost 4 units") << true << false << QList<Step>{{0, b160}, {0, s}}
                                            << QByteArray("DR");
    QTest::newRow("200 bytes cost 5 units: refused") << true << false << QList<Step>{{0, b200}}
                                                     << QByteArray("R");
    QTest::newRow("commands count like talk") << true << false << burst(5, 0, "/whoami")
                                              << QByteArray("DDDDR");
    QTest::newRow("empty lines are ignored, not counted")
        << true << false << (burst(6, 0, "") + burst(5, 0, s)) << QByteArray("SSSSSSDDDDR");
    // Age is counted in whole seconds, and an entry expires at a difference of 5. An entry at 999
    // ms belongs to second 0 and is gone at 5000 ms. In the next two rows the difference is 4 (4 -
    // 0 and 5 - 1), so the entries still count, although up to 4.999 s have passed.
    QTest::newRow("expired at second 5: 4.001 s after the entry at 0.999 s")
        << true << false << (burst(4, 999, s) + burst(1, 5000, s)) << QByteArray("DDDDD");
    QTest::newRow("not yet expired at second 4: 4.999 s after the entry at 0 s")
        << true << false << (burst(4, 0, s) + burst(1, 4999, s)) << QByteArray("DDDDR");
    QTest::newRow("not yet expired at 5.999 s for the entry at 1.0 s")
        << true << false << (burst(4, 1000, s) + burst(1, 5999, s)) << QByteArray("DDDDR");
    // At second 5 the four delivered lines have expired, but the five refused at second 1 still
    // fill the window, so the line is refused. At second 6 those are gone and only the refused
    // line of second 5 remains: 1 + 1 units fit. Six refusals do not close the connection here,
    // because the window never holds ten lines.
    QTest::newRow("refused lines count too")
        << true << false << (burst(4, 0, s) + burst(5, 1000, s) + burst(1, 5000, s) + burst(1, 6000, s))
        << QByteArray("DDDDRRRRRRD");
    // The lines fall in seconds 0, 1, 2, 3, 5, 6, 7 and 8. At second 5 the entry of second 0
    // expires, leaving 1, 2, 3 and 5: exactly four units, and the later lines keep that level.
    QTest::newRow("a slow steady pace is never refused")
        << true << false
        << QList<Step>{{0, s}, {1250, s}, {2500, s}, {3750, s}, {5000, s}, {6250, s}, {7500, s}, {8750, s}}
        << QByteArray("DDDDDDDD");
    QTest::newRow("quota off: a burst of 12 is delivered")
        << false << false << burst(12, 0, s) << QByteArray(12, 'D');
    QTest::newRow("quota off: 200 bytes delivered") << false << false << QList<Step>{{0, b200}}
                                                    << QByteArray("D");
    QTest::newRow("the demo's users are exempt") << true << true << burst(12, 0, s) << QByteArray(12, 'D');
}

void TestFloodQuota::rule()
{
    QFETCH(bool, quota);
    QFETCH(bool, simulated);
    QFETCH(QList<Step>, steps);
    QFETCH(QByteArray, outcomes);
    ServerModel model(quota);
    FakePeer& alice = model.logIn("alice", simulated);
    FakePeer& bob = model.logIn("bob");
    // Bob's login can leave a join line in Alice's output, which would spoil the first outcome.
    alice.take();
    QByteArray got;
    for (const Step& step : steps) {
        // The clock must be set before the send, because the server reads it while handling the
        // line.
        model.nowMs = step.atMs;
        const std::string line = step.line.toStdString();
        model.send(alice, line + "\r\n");
        got += outcome(alice, bob, line);
    }
    QCOMPARE(got, outcomes);
}

void TestFloodQuota::longLines_data()
{
    QTest::addColumn<bool>("quota");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("outcome");
    // The length decides which rule answers: up to 200 bytes the unit cost, from 201 to 255 the
    // length error, from 256 on silence.
    QTest::newRow("160 bytes: delivered") << true << QByteArray(160, 'U') << QByteArray("D");
    QTest::newRow("200 bytes: message quota") << true << QByteArray(200, 'U') << QByteArray("R");
    QTest::newRow("201 bytes: line length quota") << true << QByteArray(201, 'U') << QByteArray("L");
    QTest::newRow("255 bytes: line length quota") << true << QByteArray(255, 'U') << QByteArray("L");
    QTest::newRow("256 bytes: dropped silently") << true << QByteArray(256, 'U') << QByteArray("S");
    QTest::newRow("2000 bytes: dropped silently") << true << QByteArray(2000, 'U') << QByteArray("S");
    // An overlong line is discarded in blocks of 3072 bytes and the remainder is judged as a line:
    // 70000 - 22 x 3072 leaves 2416 bytes, still too long, so nothing is heard.
    QTest::newRow("70000 bytes: dropped silently") << true << QByteArray(70000, 'U') << QByteArray("S");
    // T is this table's own mark, never returned by the outcome function; the test handles it
    // separately because Bob hears only the tail, not the whole line.
    QTest::newRow("3072 bytes and a tail: the tail is a line")
        << true << QByteArray(3072, 'U') + "TAIL after 3072 bytes" << QByteArray("T");
    QTest::newRow("twice 3072 bytes and a tail: the tail is a line")
        << true << QByteArray(6144, 'U') + "TAIL after 3072 bytes" << QByteArray("T");
    QTest::newRow("3072 bytes and a tail of 256: dropped")
        << true << QByteArray(3072 + 256, 'U') << QByteArray("S");
    QTest::newRow("quota off: 255 bytes delivered") << false << QByteArray(255, 'U') << QByteArray("D");
    QTest::newRow("quota off: 256 bytes dropped silently") << false << QByteArray(256, 'U') << QByteArray("S");
}

void TestFloodQuota::longLines()
{
    QFETCH(bool, quota);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, outcome);
    ServerModel model(quota);
    FakePeer& alice = model.logIn("alice");
    FakePeer& bob = model.logIn("bob");
    alice.take();
    const std::string line = bytes.toStdString();
    model.send(alice, line + "\r\n");
    if (outcome == "T") {
        QCOMPARE(alice.take(), std::vector<std::string>{});
        QCOMPARE(bob.take(), std::vector<std::string>{"1005 TALK alice 0012 \"TAIL after 3072 bytes\""});
    } else {
        // The fetched column hides the function of the same name, hence the leading colons.
        QCOMPARE(QByteArray(1, ::outcome(alice, bob, line)), outcome);
    }
    // The connection goes on: a short line later is delivered.
    model.nowMs = 10000;
    // Ten seconds on, whatever the long line cost has expired, so a refusal here would mean the
    // connection itself was harmed.
    model.send(alice, "next\r\n");
    QCOMPARE(::outcome(alice, bob, "next"), 'D');
}

void TestFloodQuota::closedConnectionHandlesNoMoreLines()
{
    // Ten lines and more in one read: nothing after the closing line is handled or answered.
    ServerModel model;
    FakePeer& alice = model.logIn("alice");
    FakePeer& bob = model.logIn("bob");
    alice.take();
    std::string burst;
    for (int i = 0; i < 12; ++i)
        burst += "line " + std::to_string(i) + "\r\n";
    model.send(alice, burst);
    QVERIFY(alice.closed);
    QCOMPARE(alice.take(), std::vector<std::string>(6, QuotaError));
    QCOMPARE(bob.take(), (std::vector<std::string>{"1005 TALK alice 0012 \"line 0\"",
                                                    "1005 TALK alice 0012 \"line 1\"",
                                                    "1005 TALK alice 0012 \"line 2\"",
                                                    "1005 TALK alice 0012 \"line 3\""}));
}

void TestFloodQuota::loginLinesAreNotCounted()
{
    // Three failed logins and a good one (eight lines), then four lines all delivered.
    ServerModel model;
    FakePeer& bob = model.logIn("bob");
    FakePeer& alice = model.connect();
    // The literal is split after the second escape because a hex escape takes every hex digit that
    // follows, and the "b" of "bob" is one.
    model.send(alice, "\x03\x04" "bob\n\rwrong\n\rbob\n\rwrong\n\rbob\n\rwrong\n\ralice\n\rpw\n\r");
    QVERIFY(!alice.closed);
    alice.take();
    bob.take();
    for (int i = 0; i < 4; ++i) {
        model.send(alice, "hello\r\n");
        // The clock stays at 0, so nothing expires: had the eight login lines been charged, the
        // first hello would be refused.
        QCOMPARE(outcome(alice, bob, "hello"), 'D');
    }
}

// No application object is needed, since the model has no sockets, timers or event loop.
QTEST_APPLESS_MAIN(TestFloodQuota)
#include "tst_floodquota.moc"
