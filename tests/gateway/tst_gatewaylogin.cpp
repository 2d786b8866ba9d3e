// The gateway's lines as they appear on the wire, and its login rules.
#include "InProcessGateway.h"

#include <QTest>

using Lines = QList<QByteArray>;

// Checks the chat lines a client receives and the rules by which a login is granted or refused. A
// test builds its own InProcessGateway, so accounts, channel members and operator flags start
// afresh, and then brings in scripted clients or a raw socket. The order of logins matters: the
// first user in "Chat" becomes operator and shows as 0012, later ones as 0010. Because the gateway
// runs in the test's own process, tests can also ask it for its connection count or make it
// broadcast. Before a step that depends on an earlier one, a test waits for a line or state
// proving that the gateway has handled it.
class TestGatewayLogin : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests and finds the rows for a test by adding "_data" to
    // its name, so the two must be renamed together.
    void lineFormats_data();
    void lineFormats();
    void everyLineEndsWithCrLf();
    void loginSequence();
    void secondLogin_data();
    void secondLogin();
    void uniqueNamesCount();
    void accountsOutliveConnections();
    void failedLoginCanRetry();
    void refusalBytesAsPvpgn();
    void secondLoginRefusedWhileConnected();
    void nameWithBlankIsRefused();
    void keepAliveFromTheMomentOfConnecting();
};

void TestGatewayLogin::lineFormats_data()
{
    // The values of a row are streamed in the order of these columns and must have their types. A
    // plain literal counts as a QString, which is why the byte columns need QByteArray spelled out
    // even when empty.
    QTest::addColumn<QString>("sender");     // "alice", "bob", "broadcast" or "" for nothing
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QByteArray>("line");

    // alice logged in first: she is the operator of "Chat" (0012); bob is not (0010).
    QTest::newRow("2010 name") << "" << QByteArray() << "alice" << QByteArray("2010 NAME alice");
    QTest::newRow("1007 channel") << "" << QByteArray() << "bob" << QByteArray("1007 CHANNEL \"Chat\"");
    QTest::newRow("1001 yourself") << "" << QByteArray() << "bob" << QByteArray("1001 USER bob 0010 [CHAT]");
    QTest::newRow("1001 the others") << "" << QByteArray() << "bob"
                                     << QByteArray("1001 USER alice 0012 [CHAT]");
    QTest::newRow("1002 join") << "" << QByteArray() << "alice" << QByteArray("1002 JOIN bob 0010 [CHAT]");
    // The flags in a LEAVE line are those of the user who goes; no channel text follows them,
    // unlike in 1001 and 1002.
    QTest::newRow("1003 leave") << "bob" << QByteArray("/join Elsewhere\r\n") << "alice"
                                << QByteArray("1003 LEAVE bob 0010");
    QTest::newRow("1004 whisper received") << "alice" << QByteArray("/w bob psst, bob\r\n") << "bob"
                                           << QByteArray("1004 WHISPER alice 0012 \"psst, bob\"");
    // The quotes inside the text are sent as they are, so a reader has to take everything up to
    // the last quote of the line; stopping at the next quote would leave just "quotes ".
    QTest::newRow("1005 talk, quotes unescaped")
        << "alice" << QByteArray("quotes \"inside\" and a backslash \\ here\r\n") << "bob"
        << QByteArray("1005 TALK alice 0012 \"quotes \"inside\" and a backslash \\ here\"");
    // The lone 0xe9 is not valid UTF-8 while 0xc3 0xb6 is, so this row fails if the text is
    // decoded and encoded again anywhere on its way.
    QTest::newRow("1005 talk, bytes 0x80 to 0xff unchanged")
        << "alice" << QByteArray("h\xe9llo \x80\xff w\xc3\xb6rld\r\n") << "bob"
        << QByteArray("1005 TALK alice 0012 \"h\xe9llo \x80\xff w\xc3\xb6rld\"");
    QTest::newRow("1005 talk, spaces kept") << "bob" << QByteArray("  spaced  \r\n") << "alice"
                                            << QByteArray("1005 TALK bob 0010 \"  spaced  \"");
    // A broadcast has no sending user: an underscore stands where the name would be, and there are
    // no flags.
    QTest::newRow("1006 broadcast") << "broadcast" << QByteArray("Maintenance") << "bob"
                                    << QByteArray("1006 _ \"Maintenance\"");
    QTest::newRow("1009 operator") << "" << QByteArray() << "alice" << QByteArray("1009 USER alice 0012");
    // Squelching changes the flags that alice sees for bob from 0010 to 0030, and the 1009 line
    // goes to her, who gave the command.
    QTest::newRow("1009 squelched") << "alice" << QByteArray("/squelch bob\r\n") << "alice"
                                    << QByteArray("1009 USER bob 0030");
    QTest::newRow("1010 whisper sent") << "alice" << QByteArray("/w bob psst\r\n") << "alice"
                                       << QByteArray("1010 WHISPER bob 0010 \"psst\"");
    QTest::newRow("1018 info") << "alice" << QByteArray("/whoami\r\n") << "alice"
                               << QByteArray("1018 INFO \"You are alice, in channel \"Chat\".\"");
    QTest::newRow("1019 error") << "alice" << QByteArray("/nosuchcommand\r\n") << "alice"
                                << QByteArray("1019 ERROR \"Unknown command.\"");
    QTest::newRow("1023 emote to the others") << "alice" << QByteArray("/me waves\r\n") << "bob"
                                              << QByteArray("1023 EMOTE alice 0012 \"waves\"");
    QTest::newRow("1023 emote echoed") << "bob" << QByteArray("/emote bows\r\n") << "bob"
                                       << QByteArray("1023 EMOTE bob 0010 \"bows\"");
}

// Both clients log in for each row, then at most one stimulus is sent. Rows without a sender
// expect a line that the two logins alone produce.
void TestGatewayLogin::lineFormats()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, receiver);
    QFETCH(QByteArray, line);

    InProcessGateway gateway;
    QVERIFY(gateway.isListening());
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // Bob must be in the channel before alice acts; otherwise her talk or whisper could be handled
    // before he is there to receive it.
    QVERIFY(received(*alice, "1002 JOIN bob 0010 [CHAT]"));

    if (sender == "alice")
        alice->send(bytes);
    else if (sender == "bob")
        bob->send(bytes);
    else if (sender == "broadcast")
        gateway.gateway().server().broadcast(bytes.toStdString());

    // A receiver other than "alice" means bob.
    ScriptedClient& target = receiver == "alice" ? *alice : *bob;
    // On failure the message shows everything the target received, so a small difference in format
    // can be seen at once.
    QVERIFY2(received(target, line), qPrintable(target.allLines().join('\n')));
}

void TestGatewayLogin::everyLineEndsWithCrLf()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // Seven inputs go out in one write, covering talk, emote, whisper, multi-line replies, an
    // error and a flag change, so their answers follow closely on one another.
    alice->send("one\r\n/me two\r\n/w bob three\r\n/help\r\n/who\r\n/nosuch\r\n/squelch bob\r\n");
    alice->sync();
    bob->sync();
    // ScriptedClient cuts at CR LF only: a stray CR or LF would stay inside a line.
    for (const ScriptedClient* client : {alice.get(), bob.get()}) {
        // Bytes left over here would be a line whose CR LF never came.
        QCOMPARE(client->partial(), QByteArray());
        for (const QByteArray& line : client->allLines()) {
            QVERIFY2(!line.contains('\r') && !line.contains('\n'), line.constData());
            // A line is a four-character code, a blank at index 4 and at least one more character:
            // "1006 _" has size 6 and passes, a bare "1018 " has size 5 and fails.
            QVERIFY2(line.size() > 5 && line.at(4) == ' ', line.constData());
        }
    }
}

void TestGatewayLogin::loginSequence()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // Carol comes last, so no later JOIN can follow in her list and it can be compared whole. She
    // sees alice as 0012 from the start.
    auto carol = gateway.logIn("carol");
    // Only the first five lines are compared, because the joins of bob and carol come after them.
    // Alice enters with 0010 and is raised to 0012 by a separate 1009 line.
    QCOMPARE(alice->allLines().mid(0, 5), (Lines{"2010 NAME alice", "1007 CHANNEL \"Chat\"",
                                      "1001 USER alice 0010 [CHAT]", "1009 USER alice 0012",
                                      "1018 INFO \"motd-end\""}));
    // Yourself first, then the others, newest first.
    QCOMPARE(carol->allLines(), (Lines{"2010 NAME carol", "1007 CHANNEL \"Chat\"",
                                      "1001 USER carol 0010 [CHAT]", "1001 USER bob 0010 [CHAT]",
                                      "1001 USER alice 0012 [CHAT]", "1018 INFO \"motd-end\""}));
}

void TestGatewayLogin::secondLogin_data()
{
    QTest::addColumn<QByteArray>("firstName");
    QTest::addColumn<QByteArray>("firstPassword");
    QTest::addColumn<QByteArray>("secondName");
    QTest::addColumn<QByteArray>("secondPassword");
    // The first line of the answer that is not empty, which is either the granted name or the
    // refusal.
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("same name, same password") << QByteArray("alice") << QByteArray("pw")
                                              << QByteArray("alice") << QByteArray("pw")
                                              << QByteArray("2010 NAME alice#2");
    // Names match whatever their case, yet the second login keeps its own spelling: "ALICE" finds
    // the account "alice", and the suffix makes it "ALICE#2". Passwords, in contrast, are compared
    // exactly, as a later row shows.
    QTest::newRow("name in other case, as typed") << QByteArray("alice") << QByteArray("pw")
                                                  << QByteArray("ALICE") << QByteArray("pw")
                                                  << QByteArray("2010 NAME ALICE#2");
    QTest::newRow("wrong password") << QByteArray("alice") << QByteArray("pw")
                                    << QByteArray("alice") << QByteArray("other")
                                    << QByteArray("Login failed.");
    QTest::newRow("password differs in case") << QByteArray("alice") << QByteArray("pw")
                                              << QByteArray("alice") << QByteArray("PW")
                                              << QByteArray("Login failed.");
    QTest::newRow("empty password twice") << QByteArray("alice") << QByteArray()
                                          << QByteArray("alice") << QByteArray()
                                          << QByteArray("2010 NAME alice#2");
    // An empty password is a password like others: an account made with it does not accept "pw"
    // afterwards.
    QTest::newRow("empty password, then one") << QByteArray("alice") << QByteArray()
                                              << QByteArray("alice") << QByteArray("pw")
                                              << QByteArray("Login failed.");
    QTest::newRow("another name") << QByteArray("alice") << QByteArray("pw")
                                  << QByteArray("bob") << QByteArray("pw")
                                  << QByteArray("2010 NAME bob");
}

void TestGatewayLogin::secondLogin()
{
    QFETCH(QByteArray, firstName);
    QFETCH(QByteArray, firstPassword);
    QFETCH(QByteArray, secondName);
    QFETCH(QByteArray, secondPassword);
    QFETCH(QByteArray, reply);

    InProcessGateway gateway;
    auto first = gateway.logIn(firstName, firstPassword);
    // The first login must have the plain name; without that, the suffix expected of the second
    // would mean nothing.
    QVERIFY(first->allLines().contains("2010 NAME " + firstName));
    auto second = gateway.connect();
    second->login(secondName, secondPassword);
    // The first five characters tell the two outcomes apart, "2010 " or "Login", so the wait ends
    // with the expected kind of answer and times out on the other. It also ensures that the list
    // has a front() below.
    QVERIFY(second->waitForLineStarting(reply.left(5)));
    // A refusal begins with a bare line end, as on PvPGN.
    QList<QByteArray> lines = second->allLines();
    lines.removeAll(QByteArray());
    QCOMPARE(lines.front(), reply);
}

void TestGatewayLogin::uniqueNamesCount()
{
    InProcessGateway gateway;
    auto first = gateway.logIn("alice");
    auto second = gateway.logIn("alice");
    auto third = gateway.logIn("alice");
    QCOMPARE(third->allLines().front(), QByteArray("2010 NAME alice#3"));
    // Once "alice#2" is free again, the next login takes it.
    second->socket().abort();
    // The gateway has to notice the closed socket first. If the fourth login came earlier,
    // "alice#2" would still be taken. Flags 0010 show that the second alice was not the operator.
    QVERIFY(received(*first, "1003 LEAVE alice#2 0010"));
    auto fourth = gateway.logIn("alice");
    // The lowest free number is given out, not the next higher one: "alice" and "alice#3" are
    // still connected, so the result is "alice#2" and not "alice#4".
    QCOMPARE(fourth->allLines().front(), QByteArray("2010 NAME alice#2"));
}

void TestGatewayLogin::accountsOutliveConnections()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice", "secret");
    alice->socket().abort();
    // Waits until the old connection is gone from the gateway; while it counts, the last login
    // would be named "alice#2" and the final comparison would fail.
    QVERIFY(QTest::qWaitFor([&] { return gateway.gateway().connectionCount() == 0; }, ScriptedClient::Timeout));

    auto intruder = gateway.connect();
    intruder->login("alice", "guess");
    // The password is still known although nobody is connected under the name, so the name cannot
    // be claimed with another one.
    QVERIFY(intruder->waitForLine("Login failed."));
    auto back = gateway.logIn("alice", "secret");
    QCOMPARE(back->allLines().front(), QByteArray("2010 NAME alice"));
}

void TestGatewayLogin::failedLoginCanRetry()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice", "secret");
    auto client = gateway.connect();
    client->login("alice", "wrong");
    QVERIFY(client->waitForLine("Login failed."));
    // The same connection is back at the name, at a prompt; a login with a new name works,
    // echoed as PvPGN echoes it.
    client->send("bob\r\nbobpw\r\n");
    QVERIFY(client->waitForLine("2010 NAME bob"));
    // The echo completes the open prompts: "Username: " becomes "Username: bob", while after
    // "Password: " only the line end comes and "bobpw" is not shown.
    QCOMPARE(client->allLines().mid(0, 6),
             (QList<QByteArray>{"", "Login failed.", "", "Username: bob", "Password: ", "2010 NAME bob"}));
    // The second attempt is a full login: bob enters the channel and the others are told.
    QVERIFY(received(*alice, "1002 JOIN bob 0010 [CHAT]"));
}

// Byte for byte as PvPGN answers a wrong password: the connection stays open at a prompt.
void TestGatewayLogin::refusalBytesAsPvpgn()
{
    InProcessGateway gateway;
    // The returned client is not kept; what this test needs is the account with its password.
    gateway.logIn("alice", "secret");
    QTcpSocket raw;
    raw.connectToHost(gateway.gateway().address(), gateway.gateway().port());
    QVERIFY(raw.waitForConnected(ScriptedClient::Timeout));
    // The literal is split because a hex escape takes in all hex digits that follow: "\x04alice"
    // would be read as the byte 0x4a and "lice". The lines end in LF CR here, the reverse of the
    // usual order.
    raw.write("\x03\x04" "alice\n\rwrong\n\r");
    // 29 bytes in all, ending in a prompt without a line end, which is why the test reads a raw
    // socket and not lines.
    const QByteArray expected = "\r\nLogin failed.\r\n\r\nUsername: ";
    QByteArray got;
    // The answer may arrive in several pieces, so they are gathered until there are enough bytes.
    // Using >= lets a longer answer end the wait too and fail in the comparison.
    QVERIFY(QTest::qWaitFor([&] { got += raw.readAll(); return got.size() >= expected.size(); },
                            ScriptedClient::Timeout));
    // Gives surplus bytes a further 100 ms to arrive, so that anything sent after the prompt shows
    // up as a difference.
    QTest::qWait(100);
    got += raw.readAll();
    QCOMPARE(got, expected);
    QCOMPARE(raw.state(), QAbstractSocket::ConnectedState);
}

// With --refuse-second-login, an account that is still connected is refused as PvPGN refuses
// it, byte for byte as a wrong password; once the first connection is gone it logs in again.
void TestGatewayLogin::secondLoginRefusedWhileConnected()
{
    auto config = quietConfig();
    config.refuseSecondLogin = true;
    InProcessGateway gateway(config);
    auto alice = gateway.logIn("alice", "secret");
    auto bob = gateway.logIn("bob", "bobpw");   // another account is not touched
    QCOMPARE(bob->allLines().front(), QByteArray("2010 NAME bob"));
    QTcpSocket raw;
    raw.connectToHost(gateway.gateway().address(), gateway.gateway().port());
    QVERIFY(raw.waitForConnected(ScriptedClient::Timeout));
    // The password is the right one, so the refusal can only come from the account being
    // connected.
    raw.write("\x03\x04" "ALICE\n\rsecret\n\r");   // the account, whatever the case
    const QByteArray expected = "\r\nLogin failed.\r\n\r\nUsername: ";
    QByteArray got;
    QVERIFY(QTest::qWaitFor([&] { got += raw.readAll(); return got.size() >= expected.size(); },
                            ScriptedClient::Timeout));
    QTest::qWait(100);
    got += raw.readAll();
    QCOMPARE(got, expected);
    QCOMPARE(raw.state(), QAbstractSocket::ConnectedState);
    // The refused login must leave no trace in the channel.
    QVERIFY(!bob->allLines().contains("1002 JOIN ALICE 0010 [CHAT]"));
    // The first connection goes: the same one at its prompt now logs in, under the name itself.
    alice->socket().abort();
    // Bob's LEAVE line proves that the account is free; a retry sent before that could be refused
    // again.
    QVERIFY(received(*bob, "1003 LEAVE alice 0012"));
    raw.write("alice\r\nsecret\r\n");
    // The buffer still holds the refusal and now gains the echoed prompts, so the test searches
    // for the granted name and does not compare the whole.
    QVERIFY(QTest::qWaitFor([&] { got += raw.readAll(); return got.contains("2010 NAME alice\r\n"); },
                            ScriptedClient::Timeout));
}

void TestGatewayLogin::nameWithBlankIsRefused()
{
    // Names travel as words of lines cut at blanks: one with a blank would break every client.
    InProcessGateway gateway;
    auto client = gateway.connect();
    // Were it accepted, a line such as "1001 USER two words 0010 [CHAT]" would make a client take
    // "words" for the flags. The name is new, so no stored password can be the cause of the
    // refusal.
    client->login("two words", "pw");
    QVERIFY(client->waitForLine("Login failed."));
}

void TestGatewayLogin::keepAliveFromTheMomentOfConnecting()
{
    auto config = quietConfig();
    // The shortest interval in whole seconds, to keep both waits brief.
    config.keepAliveSeconds = 1;
    InProcessGateway gateway(config);
    auto idle = gateway.connect();
    // The client has sent nothing so far, so the keep-alive cannot depend on a login.
    QVERIFY(idle->waitForLine("2000 NULL"));   // before any login
    idle->login("alice", "pw");
    QVERIFY(idle->waitForLine("1018 INFO \"motd-end\""));
    QVERIFY(idle->waitForLine("2000 NULL"));   // and after it
}

// Supplies main() with an application object and runs the slots. The .moc include after it is
// needed because a class with Q_OBJECT stands in a .cpp file.
QTEST_MAIN(TestGatewayLogin)
#include "tst_gatewaylogin.moc"
