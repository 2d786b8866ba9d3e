// The korvane-gateway program itself: its command line, start line, keep-alive and clean end.
#include "GatewayOptions.h"
#include "GatewayProcess.h"
#include "ScriptedClient.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Tests the gateway's options on two levels. Rules for single options are checked by handing
// argument lists to gateway::parseOptions, which is quick and shows the parsed values. What only
// the running program can show, such as exit codes, the split between standard output and standard
// error, start lines and the end on SIGTERM, is checked by starting it as a child process and
// talking to it over real sockets. The tests share no state; a started gateway lives as long as
// the object in its test.
class TestGatewayProcess : public QObject {
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void adminOption();
    void apiOptions_data();
    void apiOptions();
    void apiSideStartsAndSaysWhere();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void helpExplainsEveryOption();
    void manualPageNamesWhatHelpNames();
    void twoClientsTalkThroughTheProgram();
    void quotaOption_data();
    void quotaOption();
    void keepAliveOption();
    void motdOption();
    void endsCleanlyOnSigterm();
};

void TestGatewayProcess::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("keepAlive");
    QTest::addColumn<bool>("demo");
    // Where this is true the other expected values are not looked at, so an empty endpoint in such
    // a row is a mere filler.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("quota");

    QTest::newRow("defaults") << QStringList{} << "127.0.0.1:6112" << 30 << false << false << true;
    // Port 0 asks the system for a free port. Parsing keeps the 0, since the real number is known
    // only after listening.
    QTest::newRow("ephemeral port") << QStringList{"--listen", "127.0.0.1:0"} << "127.0.0.1:0" << 30 << false << false << true;
    // The brackets keep the colons of the address apart from the one before the port.
    QTest::newRow("IPv6 loopback") << QStringList{"--listen", "[::1]:7000"} << "[::1]:7000" << 30 << false << false << true;
    QTest::newRow("localhost") << QStringList{"--listen", "localhost:7000"} << "127.0.0.1:7000" << 30 << false << false << true;
    // Zero is valid and turns the keep-alive off, whereas -1 is refused in a later row.
    QTest::newRow("keep-alive off, demo") << QStringList{"--keepalive", "0", "--demo"} << "127.0.0.1:6112" << 0 << true << false << true;
    QTest::newRow("any address refused") << QStringList{"--listen", "0.0.0.0:6112"} << "" << 30 << false << true << true;
    QTest::newRow("LAN address refused") << QStringList{"--listen", "192.168.1.5:6112"} << "" << 30 << false << true << true;
    QTest::newRow("any address with --public") << QStringList{"--listen", "0.0.0.0:6112", "--public"}
                                               << "0.0.0.0:6112" << 30 << false << false << true;
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "" << 30 << false << true << true;
    // One more than the largest port, 65535. Cut to 16 bits it would become 0 and quietly mean a
    // free port.
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:65536"} << "" << 30 << false << true << true;
    QTest::newRow("negative keep-alive") << QStringList{"--keepalive", "-1"} << "" << 30 << false << true << true;
    QTest::newRow("keep-alive not a number") << QStringList{"--keepalive", "soon"} << "" << 30 << false << true << true;
    QTest::newRow("quota off") << QStringList{"--no-quota"} << "127.0.0.1:6112" << 30 << false << false << false;
    QTest::newRow("quota off, demo") << QStringList{"--demo", "--no-quota"} << "127.0.0.1:6112" << 30 << true << false << false;
    // A switch given a value is an error, so nobody can write "--no-quota=no" and get the opposite
    // of what they meant.
    QTest::newRow("quota takes no value") << QStringList{"--no-quota=yes"} << "" << 30 << false << true << true;
    QTest::newRow("unknown option") << QStringList{"--fast"} << "" << 30 << false << true << true;
}

void TestGatewayProcess::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, endpoint);
    QFETCH(int, keepAlive);
    QFETCH(bool, demo);
    QFETCH(bool, refused);
    QFETCH(bool, quota);
    // The parser expects the program name as the first element, as in argv.
    const auto options = gateway::parseOptions(QStringList{"korvane-gateway"} + arguments);
    // Compared in both directions: a bad line that is accepted fails, and so does a good line that
    // is refused.
    QCOMPARE(!options.error.isEmpty(), refused);
    if (refused)
        return;
    QCOMPARE(gateway::endpointText(options.address, options.port), endpoint);
    QCOMPARE(options.config.keepAliveSeconds, keepAlive);
    QCOMPARE(options.config.demo, demo);
    QCOMPARE(options.config.quota, quota);
}

// The administrators, who may ban: each --admin names one; none by default.
void TestGatewayProcess::adminOption()
{
    // An empty list is the default, so nobody is an administrator unless named.
    QVERIFY(gateway::parseOptions({"korvane-gateway"}).config.admins.empty());
    const auto options = gateway::parseOptions({"korvane-gateway", "--admin", "Root", "--admin", "carol"});
    QVERIFY(options.error.isEmpty());
    // Names keep their spelling and the order of the command line.
    QCOMPARE(options.config.admins, (std::vector<std::string>{"Root", "carol"}));
    QVERIFY(!gateway::parseOptions({"korvane-gateway", "--admin"}).error.isEmpty());
    // A second login of an account still connected: NAME#2 by default, refused on asking.
    QVERIFY(!gateway::parseOptions({"korvane-gateway"}).config.refuseSecondLogin);
    const auto refusing = gateway::parseOptions({"korvane-gateway", "--refuse-second-login"});
    QVERIFY(refusing.error.isEmpty());
    QVERIFY(refusing.config.refuseSecondLogin);
    // The help text comes with the result of parsing, so it can be checked without starting the
    // program. The list in helpExplainsEveryOption does not contain this option.
    QVERIFY(refusing.helpText.contains(QLatin1String("--refuse-second-login")));
}

void TestGatewayProcess::apiOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");      // a part of it; empty: accepted
    // One string stands for the whole API configuration; apiOptions builds the same form from the
    // parsed values. Without a port it is "off".
    QTest::addColumn<QString>("parsed");     // port keys rate form tls
    QTest::newRow("none") << QStringList{} << "" << "off";
    // Shows the defaults: no keys, a rate of 0/0 and the wire form.
    QTest::newRow("port alone") << QStringList{"--api-port", "6113"} << "" << "6113 | 0/0 wire";
    // A key may itself contain "=", since the split is at the last one: "a==b=c=Other" gives the
    // key "a==b=c" and the name "Other". Keys come out sorted, not as typed, so "a==b=c" stands
    // before "k1".
    QTest::newRow("everything")
        << QStringList{"--api-port", "0", "--api-key", "k1=korbot", "--api-key", "a==b=c=Other", "--api-rate", "5/10",
                       "--api-form", "document", "--api-tls", "cert.pem", "key.pem", "--demo"}
        << "" << "0 a==b=c>Other k1>korbot | 5/10 document cert.pem key.pem";
    QTest::newRow("port not a number") << QStringList{"--api-port", "x"} << "--api-port wants" << "";
    QTest::newRow("port too big") << QStringList{"--api-port", "70000"} << "--api-port wants" << "";
    // Without a port there is no API side for a key to apply to, so this is an error and not
    // silently ignored.
    QTest::newRow("key without port") << QStringList{"--api-key", "k=n"} << "need --api-port" << "";
    QTest::newRow("tls without port") << QStringList{"--api-tls", "c", "k"} << "need --api-port" << "";
    QTest::newRow("key without a name") << QStringList{"--api-port", "1", "--api-key", "k1="} << "--api-key wants" << "";
    QTest::newRow("key without =") << QStringList{"--api-port", "1", "--api-key", "k1"} << "--api-key wants" << "";
    QTest::newRow("name with a blank") << QStringList{"--api-port", "1", "--api-key", "k=a b"} << "--api-key wants" << "";
    QTest::newRow("rate without seconds") << QStringList{"--api-port", "1", "--api-rate", "5"} << "--api-rate wants" << "";
    // A count of 0 cannot be asked for, although 0/0 is what the configuration holds when no rate
    // is given.
    QTest::newRow("rate of none") << QStringList{"--api-port", "1", "--api-rate", "0/5"} << "--api-rate wants" << "";
    QTest::newRow("unknown form") << QStringList{"--api-port", "1", "--api-form", "json"} << "--api-form wants" << "";
    QTest::newRow("tls with one file") << QStringList{"--api-port", "1", "--api-tls", "cert.pem"} << "--api-tls wants two" << "";
    // The option that follows must not be swallowed as the name of the key file.
    QTest::newRow("tls with an option for a file") << QStringList{"--api-port", "1", "--api-tls", "cert.pem", "--demo"}
                                                   << "--api-tls wants two" << "";
}

void TestGatewayProcess::apiOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, parsed);
    const auto options = gateway::parseOptions(QStringList{"korvane-gateway"} + arguments);
    // An empty text needs its own branch because contains() is true for an empty string, which
    // would let any outcome pass.
    if (!error.isEmpty()) {
        QVERIFY2(options.error.contains(error), qPrintable(options.error));
        return;
    }
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    const gateway::ApiConfig& api = options.config.api;
    QString got = QStringLiteral("off");
    if (options.api) {
        QStringList keys;
        for (const auto& [key, name] : api.keys)
            keys << QString::fromStdString(key + ">" + name);
        // Traced for the "everything" row: port "0", then " a==b=c>Other k1>korbot", " | ",
        // "5/10", " document" and the two file names. The blank before the keys is added only if
        // there are some, so a lone port gives "6113 | 0/0 wire".
        got = QString::number(options.apiPort) + (keys.isEmpty() ? QString() : u' ' + keys.join(u' ')) + " | "
              + QString::number(api.rateCount) + "/" + QString::number(api.rateSeconds) + " "
              + (api.form == gateway::apiwire::Form::Wire ? "wire" : "document")
              + (api.certificateFile.isEmpty() ? QString() : u' ' + api.certificateFile + u' ' + api.keyFile);
    }
    QCOMPARE(got, parsed);
}

// The program with its API side: a second start line names the URL; a certificate it cannot
// read stops it with a message.
void TestGatewayProcess::apiSideStartsAndSaysWhere()
{
    // KORVANE_SOURCE_DIR has to be a string literal, because it is joined to the path at compile
    // time.
    const QString certs = QStringLiteral(KORVANE_SOURCE_DIR "/tests/api/certs/");
    for (const bool tls : {false, true}) {
        QStringList arguments{"--keepalive", "0", "--api-port", "0", "--api-key", "k=korbot"};
        if (tls)
            arguments << "--api-tls" << certs + "localhost.pem" << certs + "localhost.key";
        GatewayProcess gateway(arguments);
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        // The second line may have arrived together with the first, so the search begins with what
        // was already read after the start line; reading only new output could wait in vain.
        QByteArray output = gateway.afterStartLine();
        QVERIFY(QTest::qWaitFor([&] {
            output += gateway.process().readAllStandardOutput();
            return output.contains('\n');
        }, 20000));
        const QString line = QString::fromLocal8Bit(output).trimmed();
        const QString prefix = tls ? QStringLiteral("korvane-gateway chat API on wss://127.0.0.1:")
                                   : QStringLiteral("korvane-gateway chat API on ws://127.0.0.1:");
        QVERIFY2(line.startsWith(prefix) && line.endsWith("/v1/rpc/chat"), qPrintable(line));
        // The API listens on a port of its own. The colon and slash around the number prevent a
        // chance match, such as 5000 inside 15000.
        QVERIFY(!line.contains(u':' + QString::number(gateway.port()) + u'/'));
    }
    // The command line itself is well formed here, so the failure comes at the start and gives
    // exit code 1, not the 2 of a refused command line.
    QProcess process;
    process.start(QStringLiteral(KORVANE_GATEWAY_PATH),
                  {"--listen", "127.0.0.1:0", "--api-port", "0", "--api-tls", certs + "missing.pem", certs + "localhost.key"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains("missing.pem"));
}

void TestGatewayProcess::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // One row for each kind of refusal is enough here; the finer cases go through parseOptions in
    // options and apiOptions.
    QTest::newRow("not loopback") << QStringList{"--listen", "0.0.0.0:0"} << "not a loopback address";
    QTest::newRow("bad keep-alive") << QStringList{"--keepalive", "x"} << "--keepalive";
    QTest::newRow("bad API form") << QStringList{"--api-port", "0", "--api-form", "xml"} << "--api-form";
}

void TestGatewayProcess::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(QStringLiteral(KORVANE_GATEWAY_PATH), arguments);
    // A program that accepted the arguments would keep running, so the test fails here after 30
    // seconds.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(message));
    // The complaint belongs on standard error alone; a caller waiting for the start line on
    // standard output must not find other text there.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestGatewayProcess::helpExplainsEveryOption()
{
    QProcess process;
    process.start(QStringLiteral(KORVANE_GATEWAY_PATH), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(30000));
    // Asking for help is a success and is printed on standard output, unlike a refused command
    // line.
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Besides option names the list holds default values, so changing a default without its help
    // text shows up here.
    for (const char* option : {"--listen", "--public", "--keepalive", "--demo", "--motd", "--no-quota", "--admin", "127.0.0.1:6112", "default 30",
                               "--api-port", "--api-key", "--api-rate", "--api-form", "--api-tls", "6/8"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

// The options a text names: "--name" and "-x" where an option is introduced (a line of --help
// that begins with it, or a manual page's tag line after .TP), not where prose mentions one.
static QSet<QString> OptionsIntroduced(const QStringList& Lines)
{
    // A name counts after the start of the line, a blank, a comma or a double quote. "-h, --help"
    // therefore yields both names, while the "-quota" inside "--no-quota" is not taken for an
    // option of its own. The static object is compiled once.
    static const QRegularExpression option(QStringLiteral("(?:^|[ ,\\\"])(--?[a-z][a-z-]*)"));
    QSet<QString> options;
    for (const QString& line : Lines) {
        auto matches = option.globalMatch(line);
        while (matches.hasNext()) options.insert(matches.next().captured(1));
    }
    return options;
}

void TestGatewayProcess::manualPageNamesWhatHelpNames()
{
    QProcess process;
    process.start(QStringLiteral(KORVANE_GATEWAY_PATH), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(30000));
    QStringList helpTags;
    // Option lines begin with two blanks and a hyphen. They are trimmed before being cut at the
    // first double blank; otherwise the indent itself would be that double blank and the tag would
    // come out empty.
    for (const QString& line : QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("  -"))) helpTags << line.trimmed().section(QLatin1String("  "), 0, 0);

    QFile page(QStringLiteral(KORVANE_SOURCE_DIR "/data/man/korvane-gateway.1"));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    QStringList pageTags;
    // Starts at 1 because it looks back one line: the line after ".TP" is the tag. Manual pages
    // write hyphens with backslashes, so "\-\-listen" turns into "--listen" before the search.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i - 1] == QLatin1String(".TP")) pageTags << QString(lines[i]).remove(QLatin1Char('\\'));

    const QSet<QString> help = OptionsIntroduced(helpTags);
    const QSet<QString> manual = OptionsIntroduced(pageTags);
    // Guards against an empty comparison: if the layout of either text changed so that no option
    // was found, two empty sets would agree and the test would pass.
    QVERIFY2(help.contains(QStringLiteral("--listen")), qPrintable(helpTags.join(QLatin1Char('|'))));
    QVERIFY2(manual.contains(QStringLiteral("--listen")), qPrintable(pageTags.join(QLatin1Char('|'))));
    // The difference is taken both ways, so an option documented in one place alone is found
    // whichever place that is.
    QStringList onlyHelp = (help - manual).values(), onlyManual = (manual - help).values();
    // A QSet has no fixed order; sorting makes the failure message the same from run to run.
    onlyHelp.sort();
    onlyManual.sort();
    QVERIFY2(onlyHelp.isEmpty(), qPrintable(QStringLiteral("not in the manual page: ") + onlyHelp.join(QLatin1Char(' '))));
    QVERIFY2(onlyManual.isEmpty(), qPrintable(QStringLiteral("not in --help: ") + onlyManual.join(QLatin1Char(' '))));
}

void TestGatewayProcess::twoClientsTalkThroughTheProgram()
{
    // With the keep-alive off, no "2000 NULL" lines come between the chat lines.
    GatewayProcess gateway({"--keepalive", "0"});
    QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
    QVERIFY(gateway.startLine().startsWith("korvane-gateway listening on 127.0.0.1:"));
    ScriptedClient alice(gateway.port());
    QVERIFY(alice.waitConnected());
    alice.login("alice", "pw");
    QVERIFY(alice.waitForLine("2010 NAME alice"));
    ScriptedClient bob(gateway.port());
    QVERIFY(bob.waitConnected());
    bob.login("bob", "");
    // Alice is already 0012 in bob's list, because her login was complete before he connected.
    QVERIFY(bob.waitForLine("1001 USER alice 0012 [CHAT]"));
    // Alice speaks only once she has seen bob join, so her line cannot be handled before he is in
    // the channel.
    QVERIFY(alice.waitForLine("1002 JOIN bob 0010 [CHAT]"));
    alice.send("hello bob\r\n");
    QVERIFY(bob.waitForLine("1005 TALK alice 0012 \"hello bob\""));
    bob.socket().abort();
    QVERIFY(alice.waitForLine("1003 LEAVE bob 0010"));
}

void TestGatewayProcess::quotaOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The number of the last line out of ten that reaches bob.
    QTest::addColumn<int>("delivered");
    QTest::addColumn<bool>("closed");
    QTest::newRow("on by default") << QStringList{} << 4 << true;
    QTest::newRow("--no-quota") << QStringList{"--no-quota"} << 10 << false;
}

void TestGatewayProcess::quotaOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, delivered);
    QFETCH(bool, closed);
    GatewayProcess gateway(QStringList{"--keepalive", "0", "--motd", "motd-end"} + arguments);
    QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
    ScriptedClient alice(gateway.port());
    ScriptedClient bob(gateway.port());
    QVERIFY(alice.waitConnected() && bob.waitConnected());
    alice.login("alice", "pw");
    bob.login("bob", "pw");
    // Shows that both are in the channel and that alice came first. Had bob been first, he would
    // be the operator and her lines would not carry 0012.
    QVERIFY(alice.waitForLine("1002 JOIN bob 0010 [CHAT]"));
    QByteArray burst;
    for (int i = 1; i <= 10; ++i)
        burst += "line " + QByteArray::number(i) + "\r\n";
    // All ten lines go out in one write, so that they reach the quota as a burst and not spread
    // over time.
    alice.send(burst);
    const QByteArray last = "1005 TALK alice 0012 \"line " + QByteArray::number(delivered) + "\"";
    QVERIFY(bob.waitForLine(last));
    if (closed) {
        // The count below is taken after the close, when no more refusals can arrive.
        QVERIFY(alice.waitDisconnected());
        QCOMPARE(alice.take().count("1019 ERROR \"Your message quota has been exceeded!\""), 6);
        QVERIFY(bob.waitForLine("1003 LEAVE alice 0012"));
        // Checked after the LEAVE line, since nothing alice said can reach bob later than that.
        QVERIFY(!bob.allLines().contains("1005 TALK alice 0012 \"line 5\""));
    } else {
        QVERIFY(alice.socket().state() == QAbstractSocket::ConnectedState);
    }
}

void TestGatewayProcess::keepAliveOption()
{
    GatewayProcess gateway({"--keepalive", "1"});
    QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
    ScriptedClient client(gateway.port());
    QVERIFY(client.waitConnected());
    // The client never logs in, so the line shows that the interval given on the command line
    // reaches the program and applies to a bare connection.
    QVERIFY(client.waitForLine("2000 NULL"));
    QVERIFY(client.waitForLine("2000 NULL"));
}

void TestGatewayProcess::motdOption()
{
    // The newline inside the single argument divides the message into two INFO lines. QProcess
    // starts the program without a shell, so newline and quotes arrive unchanged.
    GatewayProcess gateway({"--motd", "First line\nSecond \"line\""});
    QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
    ScriptedClient client(gateway.port());
    QVERIFY(client.waitConnected());
    client.login("alice", "pw");
    QVERIFY(client.waitForLine("1018 INFO \"First line\""));
    QVERIFY(client.waitForLine("1018 INFO \"Second \"line\"\""));
}

void TestGatewayProcess::endsCleanlyOnSigterm()
{
    GatewayProcess gateway({"--demo"});
    QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
    ScriptedClient client(gateway.port());
    QVERIFY(client.waitConnected());
    client.login("alice", "pw");
    QVERIFY(client.waitForLine("2010 NAME alice"));
    // Login traffic is dealt with before the signal, so that the farewell is what remains to wait
    // for.
    client.sync();
    QVERIFY(gateway.terminate());
    // The farewell has to be written out before the sockets are closed: the client reads the
    // broadcast first and sees the disconnect afterwards.
    QVERIFY(client.waitForLine("1006 _ \"The gateway is shutting down.\""));
    QVERIFY(client.waitDisconnected());
}

// The application object created here is also what QProcess and the client sockets rely on for
// their events.
QTEST_MAIN(TestGatewayProcess)
#include "tst_gatewayprocess.moc"
