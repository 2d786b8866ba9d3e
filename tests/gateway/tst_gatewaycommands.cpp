// The gateway's commands, channels and relaying, through scripted clients.
#include "InProcessGateway.h"

#include <QTest>

using Lines = QList<QByteArray>;

namespace {

// A gateway on which the account Name is an administrator.
gateway::GatewayConfig withAdmin(const char* Name)
{
    // Starting from quietConfig() keeps the quota off and "motd-end" as the last login line, which
    // logIn() waits for.
    gateway::GatewayConfig config = quietConfig();
    config.admins = {Name};
    return config;
}

} // namespace

// Each test builds its own gateway, so users, bans and channels never carry over. The four digits
// after a name are flags added up in hexadecimal: 0010 for a user with no special standing, and
// 0002 more for the one who holds the channel, which gives 0012.
class TestGatewayCommands : public QObject {
    Q_OBJECT
private slots:
    void talkReachesTheChannelOnly();
    void channelMove_data();
    void channelMove();
    void operatorPassesOnWhenTheOperatorLeaves();
    void banMovesToTheVoid();
    void banListIsBounded();
    void banRights();
    void banRefusedForTheTarget();
    void operatorOnly_data();
    void operatorOnly();
    void kickLeavesInNoChannel();
    void squelch_data();
    void squelch();
    void whisper_data();
    void whisper();
    void whisperErrors_data();
    void whisperErrors();
    void replyAnswersTheLastWhisper();
    void infoCommands_data();
    void infoCommands();
    void leaveOnClose();
    void quitClosesTheConnection();
};

void TestGatewayCommands::talkReachesTheChannelOnly()
{
    InProcessGateway gateway;
    // The first to log in finds the channel empty and becomes its operator, hence 0012 in her
    // talk; those who follow show 0010.
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    carol->send("/join Elsewhere\r\n");
    carol->sync();
    // Drops the lines about carol's coming and going, so that the comparison below sees the talk
    // alone.
    bob->sync();
    alice->send("hello from alice\r\n");
    // The speaker syncs before the listeners do. Order is kept within one connection only, so
    // without this bob's /whoami could be handled before alice's talk and his list would come back
    // empty.
    alice->sync();
    QCOMPARE(bob->sync(), Lines{"1005 TALK alice 0012 \"hello from alice\""});
    // An empty list is a real result here, because sync() returns a marker line when its own
    // answer does not come.
    QCOMPARE(carol->sync(), Lines{});
    // Talk is not echoed to the speaker.
    QVERIFY(!alice->allLines().contains("1005 TALK alice 0012 \"hello from alice\""));
}

void TestGatewayCommands::channelMove_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("/channel") << QByteArray("/channel");
    QTest::newRow("/join") << QByteArray("/join");
    QTest::newRow("/JOIN, commands ignore case") << QByteArray("/JOIN");
}

void TestGatewayCommands::channelMove()
{
    QFETCH(QByteArray, command);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // Takes the line about bob's login out of the way; the next comparison expects his LEAVE and
    // nothing else.
    alice->sync();

    // The first in a new channel becomes its operator.
    bob->send(command + " Room 1\r\n");
    // Bob is listed with 0010 first and raised to 0012 by a separate update, so a client has to
    // follow 1009 lines to know who the operator is.
    QCOMPARE(bob->sync(), (Lines{"1007 CHANNEL \"Room 1\"", "1001 USER bob 0010 [CHAT]",
                                 "1009 USER bob 0012"}));
    QCOMPARE(alice->sync(), Lines{"1003 LEAVE bob 0010"});

    // Channel names ignore case; the channel keeps the name it was made with.
    alice->send(command + " room 1\r\n");
    // The room already has an operator, so alice stays at 0010 and no 1009 line follows. The
    // newcomer is listed first, then those already there.
    QCOMPARE(alice->sync(), (Lines{"1007 CHANNEL \"Room 1\"", "1001 USER alice 0010 [CHAT]",
                                   "1001 USER bob 0012 [CHAT]"}));
    QCOMPARE(bob->sync(), Lines{"1002 JOIN alice 0010 [CHAT]"});

    // The command without a name is answered with one error line and no channel line.
    alice->send(command + "\r\n");
    QCOMPARE(alice->sync(), Lines{"1019 ERROR \"Please specify a channel.\""});
}

void TestGatewayCommands::operatorPassesOnWhenTheOperatorLeaves()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    // Bob was there when carol came, so her JOIN is consumed here. Carol came last and has nothing
    // of the kind to drop.
    bob->sync();
    alice->send("/join Elsewhere\r\n");
    alice->sync();
    // The one there longest takes over.
    QCOMPARE(bob->sync(), (Lines{"1003 LEAVE alice 0012", "1009 USER bob 0012"}));
    QCOMPARE(carol->sync(), (Lines{"1003 LEAVE alice 0012", "1009 USER bob 0012"}));
    // Shows that the new flag brings the right to kick with it: bob had no operator flag until
    // alice left.
    bob->send("/kick carol\r\n");
    QVERIFY(carol->waitForLine("1018 INFO \"carol has been kicked by bob.\""));
}

void TestGatewayCommands::banMovesToTheVoid()
{
    // Alice has to be an administrator here: being first in the channel gives the right to kick
    // but not to ban, as banRights() shows.
    InProcessGateway gateway(withAdmin("alice"));
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    alice->sync();
    bob->sync();

    alice->send("/ban bob\r\n");
    alice->sync();
    // What a user gets on being put into The Void. It is used twice below, for the ban itself and
    // for the refused return.
    const Lines theVoid{"1007 CHANNEL \"The Void\"", "1018 INFO \"This channel does not have chat privileges.\"",
                        "1019 ERROR \"This channel is moderated.\""};
    QCOMPARE(bob->sync(), Lines{"1018 INFO \"bob has been banned by alice.\""} + theVoid);
    QCOMPARE(carol->sync(), (Lines{"1018 INFO \"bob has been banned by alice.\"",
                                   "1003 LEAVE bob 0010"}));
    // Looked up in allLines() because the sync() right after the ban has already consumed this
    // line.
    QVERIFY(alice->allLines().contains("1003 LEAVE bob 0010"));

    // No talk in The Void, and no way back into the channel.
    bob->send("anyone?\r\n");
    QCOMPARE(bob->sync(), Lines{"1019 ERROR \"This channel does not have chat privileges.\""});
    // The channel is called Chat; the ban holds for its name in any case.
    bob->send("/join chat\r\n");
    // Refused from The Void: put there again, the flags said twice.
    QCOMPARE(bob->sync(), (Lines{"1019 ERROR \"You are banned from that channel.\""} + theVoid
                           + Lines{"1009 USER bob 0010", "1009 USER bob 0010"}));
    // The failed attempt to return shows nothing to those in the channel.
    QCOMPARE(carol->sync(), Lines{});

    // Other channels are open; after /unban the channel is too.
    bob->send("/join Elsewhere\r\n");
    // Leaving The Void for another channel works while the ban in Chat still stands.
    QVERIFY(bob->waitForLine("1007 CHANNEL \"Elsewhere\""));
    alice->send("/unban bob\r\n");
    QCOMPARE(alice->sync(), Lines{"1018 INFO \"bob is no longer banned from this channel.\""});
    bob->send("/join Chat\r\n");
    QVERIFY(bob->waitForLine("1007 CHANNEL \"Chat\""));
    // received() searches every line carol ever got. That is no danger to the check, as bob first
    // logged in before her, so this JOIN can only be that of his return.
    QVERIFY(received(*carol, "1002 JOIN bob 0010 [CHAT]"));
}

void TestGatewayCommands::banListIsBounded()
{
    // Names need not be logged on to be banned, so an operator could grow the list for ever.
    InProcessGateway gateway(withAdmin("alice"));
    auto alice = gateway.logIn("alice");
    QByteArray bans;
    // All the commands go out in one write, which works because quietConfig() turns the quota off.
    for (int i = 0; i < 1000; ++i)
        bans += "/ban ghost" + QByteArray::number(i) + "\r\n";
    alice->send(bans);
    // One answer for each command: the ghosts are in no channel, so no LEAVE lines are mixed in.
    QCOMPARE(alice->sync().size(), 1000);
    // With 1000 names on the list a new one is refused, while ghost7, already on it, is accepted
    // again because it needs no further place.
    alice->send("/ban onemore\r\n/ban ghost7\r\n");
    QCOMPARE(alice->sync(), (Lines{"1019 ERROR \"The ban list of this channel is full.\"",
                                   "1018 INFO \"ghost7 has been banned by alice.\""}));
}

// Who may ban, as on PvPGN: not the tempOP who made the channel (0002), but an administrator
// (0001) and an operator an administrator made with /op (0008).
void TestGatewayCommands::banRights()
{
    InProcessGateway gateway(withAdmin("Root"));
    auto bob = gateway.logIn("bob");
    bob->send("/join Room1\r\n");
    // Bob made Room1, so he is its tempOP with 0012: 0010 and 0002, without the 0008 that /op
    // adds.
    QVERIFY(bob->waitForLine("1009 USER bob 0012"));
    auto carl = gateway.logIn("carl");
    carl->send("/join Room1\r\n");
    QVERIFY(carl->waitForLine("1007 CHANNEL \"Room1\""));
    bob->sync();
    const QByteArray refused = "1019 ERROR \"You have to be at least a Channel Operator to use this command.\"";
    bob->send("/ban carl\r\n");
    QCOMPARE(bob->sync(), Lines{refused});
    bob->send("/op carl\r\n");
    QCOMPARE(bob->sync(), Lines{"1019 ERROR \"This command is reserved for admins.\""});
    // The tempOP may still kick.
    bob->send("/kick carl\r\n");
    // Carl is out of the room from here on, so the /ban and /unban below work on a name that is
    // not present.
    QVERIFY(carl->waitForLine("1003 LEAVE carl 0010"));
    bob->sync();

    auto root = gateway.logIn("Root");
    root->send("/join Room1\r\n");
    QVERIFY(root->waitForLine("1007 CHANNEL \"Room1\""));
    // Root's flags are 0011, which is 0010 and 0001; the 0002 stays with bob, who was there first.
    QVERIFY(received(*bob, "1002 JOIN Root 0011 [CHAT]"));
    bob->sync();
    root->sync();
    root->send("/op bob\r\n");
    // 0012 and 0008 add up to 001a in hexadecimal. The update comes twice, to the one who promotes
    // as well as to the one promoted.
    QCOMPARE(root->sync(), (Lines{"1018 INFO \"bob has been promoted to a Channel Operator.\"", "1009 USER bob 001a",
                                  "1009 USER bob 001a"}));
    QCOMPARE(bob->sync(), (Lines{"1009 USER bob 001a", "1009 USER bob 001a"}));
    bob->send("/ban carl\r\n");
    // The first line is enough to tell acceptance from refusal. value(0) gives an empty text for
    // an empty list, so a missing answer fails the comparison instead of stopping the program.
    QCOMPARE(bob->sync().value(0), QByteArray("1018 INFO \"carl has been banned by bob.\""));
    root->send("/deop bob\r\n");
    // Makes certain that the /deop has been handled before bob asks for his lines.
    root->sync();
    // /deop takes away 0008 and leaves 0002: 001a becomes 0012, and bob is a tempOP again, without
    // the right to ban or unban.
    QCOMPARE(bob->sync(), (Lines{"1009 USER bob 0012", "1009 USER bob 0012"}));
    bob->send("/unban carl\r\n");
    QCOMPARE(bob->sync(), Lines{refused});
    root->send("/unban carl\r\n");
    // The ban bob set outlasts his loss of rank; otherwise the answer would be that carl is not
    // banned.
    QCOMPARE(root->sync(), Lines{"1018 INFO \"carl is no longer banned from this channel.\""});
}

// Administrators, and the operators they made, cannot be banned, with PvPGN's texts; nobody
// else is banned by the refusal, and the one who asked may go on banning.
void TestGatewayCommands::banRefusedForTheTarget()
{
    gateway::GatewayConfig config = withAdmin("Root");
    // Two administrators are needed, one to give the order and one to be its target.
    config.admins.push_back("Chief");
    InProcessGateway gateway(config);
    auto root = gateway.logIn("Root");
    // Root enters first and makes the room, so bob gets his rights from the /op below and not from
    // being there first.
    root->send("/join Room1\r\n");
    QVERIFY(root->waitForLine("1007 CHANNEL \"Room1\""));
    auto chief = gateway.logIn("Chief");
    auto bob = gateway.logIn("bob");
    auto carl = gateway.logIn("carl");
    // The pointers are borrowed for the loop; the clients stay owned by the unique_ptrs above.
    for (ScriptedClient* c : {chief.get(), bob.get(), carl.get()}) {
        c->send("/join Room1\r\n");
        QVERIFY(c->waitForLine("1007 CHANNEL \"Room1\""));
    }
    root->send("/op bob\r\n");
    // Besides dropping earlier lines, this makes sure that bob is an operator before the first ban
    // is tried.
    root->sync();
    const Lines admins{"1019 ERROR \"You cannot ban administrators.\""};
    const Lines operators{"1019 ERROR \"You cannot ban operators.\""};
    root->send("/ban Chief\r\n");
    QCOMPARE(root->sync(), admins);
    root->send("/ban bob\r\n");
    QCOMPARE(root->sync(), operators);
    // An operator may not ban an administrator either, present or not.
    bob->sync();
    // The name is given in lower case while the account is Root: the refusal ignores case.
    bob->send("/ban root\r\n");
    QCOMPARE(bob->sync(), admins);
    chief->send("/quit\r\n");
    QVERIFY(chief->waitDisconnected());
    // Only the start of the line is given, as Chief's flags do not matter here. Waiting for it
    // makes sure that he has left before bob tries the ban.
    QVERIFY(bob->waitForLineStarting("1003 LEAVE Chief "));
    bob->sync();
    // Chief is logged off by now, so the refusal cannot depend on a connected user; the name has
    // to be checked against the administrators.
    bob->send("/ban CHIEF\r\n");
    QCOMPARE(bob->sync(), admins);
    // Both are still in the channel; someone else is banned as before.
    QVERIFY(!bob->allLines().contains("1007 CHANNEL \"The Void\""));
    root->sync();
    root->send("/ban carl\r\n");
    // The first line is the announcement of the ban; lines about carl's leaving may follow it.
    QCOMPARE(root->sync().value(0), QByteArray("1018 INFO \"carl has been banned by Root.\""));
    QVERIFY(carl->waitForLine("1007 CHANNEL \"The Void\""));
}

void TestGatewayCommands::operatorOnly_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("byOperator");   // what the operator gets for the same command
    QTest::newRow("/ban") << QByteArray("/ban carol") << QByteArray("1018 INFO \"carol has been banned by alice.\"");
    QTest::newRow("/kick") << QByteArray("/kick carol") << QByteArray("1018 INFO \"carol has been kicked by alice.\"");
    // Nobody has banned carol, so an operator gets this error. It still tells the two users apart,
    // since bob is stopped earlier, by the check of his rights.
    QTest::newRow("/unban") << QByteArray("/unban carol") << QByteArray("1019 ERROR \"That user is not banned.\"");
}

void TestGatewayCommands::operatorOnly()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, byOperator);
    // An administrator, because the same table tests /ban and /unban, for which the 0002 flag is
    // not enough.
    InProcessGateway gateway(withAdmin("alice"));
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    alice->sync();
    bob->sync();
    // Bob tries first, while carol is still in the channel; after alice's turn a ban or a kick
    // would have removed her.
    bob->send(command + "\r\n");
    QCOMPARE(bob->sync(),
             Lines{"1019 ERROR \"You have to be at least a Channel Operator to use this command.\""});
    // A refused command is answered to the sender alone.
    QCOMPARE(carol->sync(), Lines{});
    alice->send(command + "\r\n");
    // Only the first line is compared, as /ban and /kick are followed by a LEAVE line and /unban
    // is not.
    QCOMPARE(alice->sync().value(0), byOperator);
}

void TestGatewayCommands::kickLeavesInNoChannel()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    alice->sync();
    alice->send("/kick bob\r\n");
    QCOMPARE(alice->sync(), (Lines{"1018 INFO \"bob has been kicked by alice.\"", "1003 LEAVE bob 0010"}));
    // The one kicked sees his own LEAVE, and no CHANNEL line after it. A banned user gets the
    // lines of The Void in its place.
    QCOMPARE(bob->sync(), (Lines{"1018 INFO \"bob has been kicked by alice.\"", "1003 LEAVE bob 0010"}));
    bob->send("still here?\r\n");
    // Talk outside a channel is answered with an error, and the connection stays open.
    QCOMPARE(bob->sync(), Lines{"1019 ERROR \"You are not in a channel. Use /join to enter one.\""});
    // Unlike a ban, a kick does not keep the user out.
    bob->send("/join Chat\r\n");
    QVERIFY(bob->waitForLine("1007 CHANNEL \"Chat\""));
}

void TestGatewayCommands::squelch_data()
{
    QTest::addColumn<QByteArray>("on");
    QTest::addColumn<QByteArray>("off");
    QTest::newRow("/squelch, /unsquelch") << QByteArray("/squelch") << QByteArray("/unsquelch");
    QTest::newRow("/ignore, /unignore") << QByteArray("/ignore") << QByteArray("/unignore");
}

void TestGatewayCommands::squelch()
{
    QFETCH(QByteArray, on);
    QFETCH(QByteArray, off);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    alice->sync();

    alice->send(on + " bob\r\n");
    // Squelching adds 0020 to bob's flags as alice sees them: 0010 becomes 0030.
    QCOMPARE(alice->sync(), (Lines{"1009 USER bob 0030", "1018 INFO \"bob has been squelched.\""}));
    // The three ways in which bob's words could reach alice: talk, an emote and a whisper.
    bob->send("can you hear me\r\n/me waves\r\n/w alice psst\r\n");
    bob->sync();
    QCOMPARE(alice->sync(), Lines{});
    // Carol gets the talk and the emote, which proves that both were relayed and held back from
    // alice alone. The whisper was not meant for her.
    QCOMPARE(carol->sync(), (Lines{"1005 TALK bob 0010 \"can you hear me\"", "1023 EMOTE bob 0010 \"waves\""}));
    // The squelch shows in the squelcher's own view only.
    bob->send("/join Elsewhere\r\n/join Chat\r\n");
    // Bob's sync has to come first: it shows that both moves are done before the views are
    // compared.
    bob->sync();
    // The squelch stays with the user and not with his place in the channel, so it is still there
    // when he comes back.
    QCOMPARE(alice->sync(), (Lines{"1003 LEAVE bob 0030", "1002 JOIN bob 0030 [CHAT]"}));
    QCOMPARE(carol->sync(), (Lines{"1003 LEAVE bob 0010", "1002 JOIN bob 0010 [CHAT]"}));

    alice->send(off + " bob\r\n");
    // The text comes before the flags here, the other way round from squelching.
    QCOMPARE(alice->sync(), (Lines{"1018 INFO \"No longer ignoring.\"", "1009 USER bob 0010"}));
    bob->send("and now?\r\n");
    bob->sync();
    QCOMPARE(alice->sync(), Lines{"1005 TALK bob 0010 \"and now?\""});

    // Three failures in one write: a name that is not logged on, alice herself, and carol, who is
    // present but was never squelched. The errors come back in the same order.
    alice->send(on + " nobody\r\n" + on + " alice\r\n" + off + " carol\r\n");
    QCOMPARE(alice->sync(), (Lines{"1019 ERROR \"That user is not logged on.\"",
                                   "1019 ERROR \"You can't squelch yourself.\"",
                                   "1019 ERROR \"That user is not squelched.\""}));
}

void TestGatewayCommands::whisper_data()
{
    QTest::addColumn<QByteArray>("command");
    for (const char* command : {"/w", "/whisper", "/m", "/msg"})
        QTest::newRow(command) << QByteArray(command);
}

void TestGatewayCommands::whisper()
{
    QFETCH(QByteArray, command);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    // Bob makes Elsewhere and becomes its operator, which is why alice's confirmation below shows
    // him with 0012.
    bob->send("/join Elsewhere\r\n");
    bob->sync();
    alice->sync();
    carol->sync();
    // Whispers cross channels; the name ignores case; the text keeps its blanks.
    alice->send(command + " BOB psst,  bob \r\n");
    // Code 1010 confirms to the sender and names the receiver, in his own spelling although alice
    // typed BOB; 1004 goes to the receiver and names the sender. The double blank and the one at
    // the end both survive.
    QCOMPARE(alice->sync(), Lines{"1010 WHISPER bob 0012 \"psst,  bob \""});
    QCOMPARE(bob->sync(), Lines{"1004 WHISPER alice 0012 \"psst,  bob \""});
    // Carol shares alice's channel and still sees nothing of the whisper.
    QCOMPARE(carol->sync(), Lines{});
}

void TestGatewayCommands::whisperErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("unknown user") << QByteArray("/w nosuchuser hello?") << QByteArray("That user is not logged on.");
    // Bob is logged on in this test, so the missing text is the only thing wrong with the line.
    QTest::newRow("no text") << QByteArray("/w bob") << QByteArray("What do you want to say?");
    QTest::newRow("no name") << QByteArray("/msg") << QByteArray("Please specify a user.");
    QTest::newRow("reply before any whisper") << QByteArray("/r hi") << QByteArray("No one has whispered you yet.");
}

void TestGatewayCommands::whisperErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, error);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    alice->sync();
    alice->send(line + "\r\n");
    QCOMPARE(alice->sync(), Lines{"1019 ERROR \"" + error + "\""});
    // A command that fails is not passed on as talk either.
    QCOMPARE(bob->sync(), Lines{});
}

void TestGatewayCommands::replyAnswersTheLastWhisper()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    alice->send("/w bob ping\r\n");
    // Bob has to have the whisper before he answers: the two are on different connections, and a
    // /r that overtook it would get the error for no whisper yet.
    QVERIFY(bob->waitForLine("1004 WHISPER alice 0012 \"ping\""));
    bob->send("/r pong\r\n");
    // The reply arrives as an ordinary whisper with code 1004, and bob never had to name alice.
    QVERIFY(alice->waitForLine("1004 WHISPER bob 0010 \"pong\""));
}

// The expected texts rely on the scene set in infoCommands(): alice and bob are in Chat, carol is
// in Room, and bob is the one who asks.
void TestGatewayCommands::infoCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<QByteArray>>("reply");
    QTest::newRow("/whoami") << QByteArray("/whoami")
                             << Lines{"1018 INFO \"You are bob, in channel \"Chat\".\""};
    QTest::newRow("/who, this channel") << QByteArray("/who")
                                        << Lines{"1018 INFO \"Users in channel Chat:\"",
                                                 "1018 INFO \"alice, bob\""};
    // Asked for in lower case, answered with the name the channel was made with.
    QTest::newRow("/who CHANNEL") << QByteArray("/who room")
                                  << Lines{"1018 INFO \"Users in channel Room:\"", "1018 INFO \"carol\""};
    QTest::newRow("/who, no such channel") << QByteArray("/who nowhere")
                                           << Lines{"1019 ERROR \"That channel does not exist.\""};
    QTest::newRow("unknown command") << QByteArray("/nosuchcommand") << Lines{"1019 ERROR \"Unknown command.\""};
    // To a user who is no administrator the answer is the same as for a command that does not
    // exist.
    QTest::newRow("admin command") << QByteArray("/announce hello") << Lines{"1019 ERROR \"Unknown command.\""};
    // A line that starts with a slash is taken as a command even when nothing follows, and is not
    // sent as talk.
    QTest::newRow("a slash alone") << QByteArray("/") << Lines{"1019 ERROR \"Unknown command.\""};
    QTest::newRow("/anti-idle is unknown, as on real gateways")
        << QByteArray("/anti-idle") << Lines{"1019 ERROR \"Unknown command.\""};
    QTest::newRow("/whois, in another channel")
        << QByteArray("/whois carol") << Lines{"1018 INFO \"carol is using Chat in the channel Room.\""};
    QTest::newRow("/whereis, name in any case")
        << QByteArray("/whereis ALICE") << Lines{"1018 INFO \"alice is using Chat in the channel Chat.\""};
    QTest::newRow("/where, yourself")
        << QByteArray("/where bob") << Lines{"1018 INFO \"bob is using Chat in the channel Chat.\""};
    QTest::newRow("/whois, not logged on")
        << QByteArray("/whois dave") << Lines{"1019 ERROR \"That user is not logged on.\""};
    QTest::newRow("/whereis without a name")
        << QByteArray("/whereis") << Lines{"1019 ERROR \"Please specify a user.\""};
}

void TestGatewayCommands::infoCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, reply);
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    auto carol = gateway.logIn("carol");
    carol->send("/join Room\r\n");
    carol->sync();
    // Removes the lines about carol's login and her move to Room, so that the reply stands alone.
    bob->sync();
    bob->send(line + "\r\n");
    // /whoami is the sync itself, so its answer is what sync() consumed.
    if (line == "/whoami") {
        // sync() would stop at this very answer and leave it out of its result, so the line is
        // waited for directly and compared in full.
        QVERIFY(bob->waitForLine(reply.front()));
        return;
    }
    QCOMPARE(bob->sync(), reply);
}

void TestGatewayCommands::leaveOnClose()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // abort() drops the connection at once and without a /quit, so the gateway has to notice the
    // loss by itself.
    bob->socket().abort();
    QVERIFY(received(*alice, "1003 LEAVE bob 0010"));
    // Of the two connections one must remain. The count is waited for, as it need not have changed
    // by the time alice has her line.
    QVERIFY(QTest::qWaitFor([&] { return gateway.gateway().connectionCount() == 1; }, ScriptedClient::Timeout));
}

void TestGatewayCommands::quitClosesTheConnection()
{
    InProcessGateway gateway;
    auto alice = gateway.logIn("alice");
    auto bob = gateway.logIn("bob");
    // Both lines go out in one write, so the second may already be at the gateway when /quit is
    // handled; it must be dropped and not relayed.
    bob->send("/quit\r\nnot relayed\r\n");
    QVERIFY(bob->waitForLine("1018 INFO \"Connection closed.\""));
    QVERIFY(bob->waitDisconnected());
    QVERIFY(received(*alice, "1003 LEAVE bob 0010"));
    // Checked after his LEAVE has arrived, since anything he said in the channel would have come
    // before it.
    QVERIFY(!alice->allLines().contains("1005 TALK bob 0010 \"not relayed\""));
}

QTEST_MAIN(TestGatewayCommands)
#include "tst_gatewaycommands.moc"
