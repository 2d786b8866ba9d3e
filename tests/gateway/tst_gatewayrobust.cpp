// Input the gateway must survive: long lines, endless lines, readers that never read, noise.
#include "InProcessGateway.h"

#include <QRandomGenerator>
#include <QTest>

using Lines = QList<QByteArray>;

// Feeds a gateway running inside the test with awkward input and checks that the other clients are
// still served correctly. In the relay tests alice sends and bob, in the same channel, receives;
// bob's lines are compared as a whole list, so an extra line fails as surely as a missing one. The
// sender calls sync() before the receiver does, so that the gateway has dealt with the input when
// the comparison is made. Because the gateway lives in the same process, tests can also stall it
// and read its connection count.
class TestGatewayRobust : public QObject {
    Q_OBJECT
private slots:
    void longLines_data();
    void longLines();
    void hugeInputWithoutLineEnd();
    void unusualContent_data();
    void unusualContent();
    void slowReaderIsDropped();
    void stalledConnectionsStayOpenAndSilent_data();
    void stalledConnectionsStayOpenAndSilent();
    void noiseDoesNotBreakTheGateway();
    void demoShowsEveryKindOfLine();
};

void TestGatewayRobust::longLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("relayed");
    QTest::newRow("255 bytes, relayed whole") << 255 << true;
    // The limit lies between 255 and 256 bytes. A line over it is dropped whole, not shortened to
    // fit.
    QTest::newRow("256 bytes, dropped") << 256 << false;
    QTest::newRow("70000 bytes, dropped") << 70000 << false;
}

void TestGatewayRobust::longLines()
{
    QFETCH(int, length);
    QFETCH(bool, relayed);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // This takes the lines the logins left for alice, so that later checks begin from an empty
    // state.
    alice->sync();
    const QByteArray text(length, 'U');
    // The short line behind the long one shows in both cases that a dropped line takes nothing of
    // its successor with it.
    alice->send(text + "\r\nnext\r\n");
    alice->sync();
    Lines expected;
    if (relayed)
        expected.append("1005 TALK alice 0012 \"" + text + "\"");   // never cut: the line ends as it should
    expected.append("1005 TALK alice 0012 \"next\"");
    QCOMPARE(bob->sync(), expected);
}

void TestGatewayRobust::hugeInputWithoutLineEnd()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    alice->sync();
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i)   // 4 MiB with no line end
        alice->send(chunk);
    // The first CR LF ends the endless line. None of its 4 MiB may come out as talk, while the
    // line after it must.
    alice->send("\r\nafter\r\n");
    alice->sync();
    QCOMPARE(bob->sync(), Lines{"1005 TALK alice 0012 \"after\""});
}

void TestGatewayRobust::unusualContent_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Lines>("relayed");
    const auto talk = [](const QByteArray& text) { return "1005 TALK alice 0012 \"" + text + "\""; };
    QByteArray high;
    // The counter is an int because an unsigned char would wrap from 0xff to 0 and the loop would
    // not end.
    for (int byte = 0x80; byte <= 0xff; ++byte)
        high += static_cast<char>(byte);
    QTest::newRow("empty line: nothing") << QByteArray("\r\n") << Lines{};
    QTest::newRow("LF alone: nothing") << QByteArray("\n") << Lines{};
    // The size is given because the plain constructor stops at the NUL. Three letters, the NUL,
    // three letters and CR LF make 9 bytes.
    QTest::newRow("cut at a NUL") << QByteArray("abc\0def\r\n", 9) << Lines{talk("abc")};
    // Unlike the empty line above, this one is relayed, as an empty talk. LineReader marks a line
    // shortened by a NUL as cut, which keeps the two apart.
    QTest::newRow("a NUL alone: an empty talk") << QByteArray("\0\r\n", 3) << Lines{talk("")};
    QTest::newRow("control bytes unchanged") << QByteArray("tab\there esc\x1b del\x7f bell\x07 sep\x1f\r\n")
                                             << Lines{talk("tab\there esc\x1b del\x7f bell\x07 sep\x1f")};
    QTest::newRow("bytes 0x80 to 0xff unchanged") << high + "\r\n" << Lines{talk(high)};
    QTest::newRow("UTF-8 unchanged") << QByteArray("h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93\r\n")
                                     << Lines{talk("h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93")};
    QTest::newRow("quotes not escaped") << QByteArray("quotes \"inside\" and a backslash \\ here\r\n")
                                        << Lines{talk("quotes \"inside\" and a backslash \\ here")};
    QTest::newRow("blanks kept") << QByteArray("   leading and trailing spaces   \r\n")
                                 << Lines{talk("   leading and trailing spaces   ")};
}

void TestGatewayRobust::unusualContent()
{
    QFETCH(QByteArray, sent);
    QFETCH(Lines, relayed);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    alice->sync();
    alice->send(sent);
    QCOMPARE(alice->sync(), Lines{});   // no echo, no error
    QCOMPARE(bob->sync(), relayed);
}

void TestGatewayRobust::stalledConnectionsStayOpenAndSilent_data()
{
    QTest::addColumn<bool>("byConfig");
    QTest::newRow("stallConnections()") << false;
    QTest::newRow("stallAfterSeconds") << true;
}

// A stalled connection answers nothing, sends no keep-alive, and is not closed.
void TestGatewayRobust::stalledConnectionsStayOpenAndSilent()
{
    QFETCH(bool, byConfig);
    gateway::GatewayConfig config;
    // With one second between keep-alives, a connection that was not really stalled would give
    // itself away during the waits below.
    config.keepAliveSeconds = 1;
    if (byConfig)
        config.stallAfterSeconds = 2;
    InProcessGateway gateway(config);
    auto alice = gateway.logIn("alice");
    alice->sync();
    // The configured stall comes after 2 seconds, so 2.5 seconds are enough to get past it. The
    // other row stalls all connections by a direct call.
    if (byConfig)
        QTest::qWait(2500);
    else
        gateway.gateway().stallConnections();
    // A keep-alive sent just before the stall may still be on its way: it arrives first.
    QTest::qWait(200);
    const qsizetype before = alice->allLines().size();
    alice->send("/whoami\r\n");
    QTest::qWait(2500);  // longer than the keep-alive interval
    QCOMPARE(alice->allLines().size(), before);
    QCOMPARE(alice->socket().state(), QAbstractSocket::ConnectedState);
    // The gateway must still count the connection too; the client's own socket state alone would
    // not show that.
    QCOMPARE(gateway.gateway().connectionCount(), std::size_t(1));
}

void TestGatewayRobust::slowReaderIsDropped()
{
    auto config = quietConfig();
    // The 40000 requests are 280000 bytes by themselves, so the answers to them pass a limit of 64
    // KiB long before the end.
    config.outputLimit = 64 * 1024;
    InProcessGateway gateway(config);
    auto alice = gateway.logIn("alice");

    // A client that asks and asks but never reads what it gets.
    QTcpSocket slow;
    // With a full 1024-byte buffer Qt stops reading from the system's socket. TCP then holds the
    // gateway back and its output piles up, whereas an unlimited buffer would swallow all the
    // answers.
    slow.setReadBufferSize(1024);
    slow.connectToHost(QStringLiteral("127.0.0.1"), gateway.port());
    QVERIFY(slow.waitForConnected(ScriptedClient::Timeout));
    // This is the login written out: the bytes 0x03 0x04, the name, LF CR, the password, LF CR.
    slow.write("\x03\x04slow\n\rpw\n\r");
    QVERIFY(received(*alice, "1002 JOIN slow 0010 [CHAT]"));
    QByteArray requests;
    for (int i = 0; i < 40000; ++i)
        requests += "/help\r\n";
    slow.write(requests);

    QVERIFY(received(*alice, "1003 LEAVE slow 0010"));
    // The count is waited for, not compared at once, because the connection may go away a little
    // after its LEAVE line is sent.
    QVERIFY(QTest::qWaitFor([&] { return gateway.gateway().connectionCount() == 1; },
                            ScriptedClient::Timeout));
    // Everyone else is served as before.
    auto bob = gateway.logIn("bob");
    QVERIFY(received(*alice, "1002 JOIN bob 0010 [CHAT]"));
}

void TestGatewayRobust::noiseDoesNotBreakTheGateway()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    // The seed is fixed, so each run sends the same noise and a failure can be repeated.
    QRandomGenerator random(20240611);
    std::vector<std::unique_ptr<ScriptedClient>> noisy;
    for (int client = 0; client < 4; ++client) {
        noisy.push_back(gateway.connect());
        // Clients 1 and 3 log in first, so their noise arrives as chat lines and commands. Clients
        // 0 and 2 send theirs where the gateway expects a login.
        if (client % 2 == 1)
            noisy.back()->login("noisy" + QByteArray::number(client), "pw");
        QByteArray noise(256 * 1024, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random.bounded(256));
        noisy.back()->send(noise);
    }
    for (auto& client : noisy) {
        // The leading CR LF ends whatever line the noise left open, so that /quit stands at the
        // start of its own line.
        client->send("\r\n/quit\r\n");
        // The bytes are pushed out now, because the clients are destroyed right after this loop.
        client->socket().flush();
    }
    // Destroying the clients closes their sockets, so they leave even where the /quit was not
    // taken as a command.
    noisy.clear();
    QVERIFY(QTest::qWaitFor([&] { return gateway.gateway().connectionCount() == 1; },
                            ScriptedClient::Timeout));
    auto bob = gateway.logIn("bob");
    bob->send("still fine\r\n");
    QVERIFY(received(*alice, "1005 TALK bob 0010 \"still fine\""));
}

void TestGatewayRobust::demoShowsEveryKindOfLine()
{
    auto config = quietConfig();
    config.demo = true;
    config.demoPace = 0.02;   // the same script, fifty times faster
    InProcessGateway gateway(config);
    auto newcomer = gateway.logIn("newcomer");
    // The demo users follow the newcomer into the home channel the client moves to.
    newcomer->send("/channel Blizzard Chat 1\r\n");
    QVERIFY(newcomer->waitForLine("1007 CHANNEL \"Blizzard Chat 1\""));
    // JOIN stands at both ends of the list: after her LEAVE, Ada has to come back.
    for (const QByteArray& prefix : {QByteArray("1002 JOIN Ada "), QByteArray("1005 TALK Ada "),
                                     QByteArray("1023 EMOTE Ada "), QByteArray("1004 WHISPER Ada "),
                                     QByteArray("1003 LEAVE Ada "), QByteArray("1006 _ "),
                                     QByteArray("1002 JOIN Ada ")}) {
        QVERIFY2(newcomer->waitForLineStarting(prefix, 60000), prefix.constData());
    }
    newcomer->send("/w Cleo hello there\r\n");
    QVERIFY(newcomer->waitForLineStarting("1004 WHISPER Cleo 0010 \"Thanks for the whisper, newcomer!"));
}

QTEST_MAIN(TestGatewayRobust)
#include "tst_gatewayrobust.moc"
