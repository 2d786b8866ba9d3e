/*
 * Turns the command line into a GatewayOptions. parseOptions() first lets takeTls() remove the one
 * option with two values, hands the rest to Qt's parser, then checks the values and copies them
 * into the result. The first error found ends the work with a message in options.error. Nothing
 * here prints or exits, so the caller has to look at error and showHelp before using the other
 * fields, which may be half filled. endpointText() writes an address and port in the form
 * parseEndpoint() reads.
 */
#include "GatewayOptions.h"

#include <QCommandLineParser>

namespace gateway {

namespace {

bool parseEndpoint(const QString& text, QHostAddress& address, quint16& port)
{
    // The last colon parts host and port, since an IPv6 address has colons of its own:
    // "[::1]:6112" gives "[::1]" and "6112", and the brackets are then taken off to leave "::1". A
    // missing colon (-1) or an empty host (0) is refused.
    const auto colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty port fails in toUInt(). The upper bound keeps the cast to quint16 below from
    // wrapping: 65536 would become 0, which asks for a free port.
    const uint number = text.mid(colon + 1).toUInt(&ok, 10);
    if (!ok || number > 65535)
        return false;
    // This is the one host name understood. setAddress() reads numeric addresses and looks nothing
    // up, so other names are refused.
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    port = static_cast<quint16>(number);
    return true;
}

// A name as the chat server takes one: no blank, no control byte.
bool isUsableName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// "--api-tls CERT KEY" takes two values, which the parser cannot: they are taken out first.
bool takeTls(QStringList& arguments, QString& certificate, QString& key, QString& error)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--api-tls"));
    if (at < 0)
        return true;
    // Both values must be there, and neither may look like an option: "--api-tls cert.pem --demo"
    // is an error, not a key file called "--demo". A file whose name starts with a dash can be
    // given as "./-name".
    if (at + 2 >= arguments.size() || arguments[at + 1].startsWith(u'-') || arguments[at + 2].startsWith(u'-')) {
        error = QStringLiteral("--api-tls wants two files: the certificate and its private key (PEM)");
        return false;
    }
    certificate = arguments[at + 1];
    key = arguments[at + 2];
    // The option goes out together with both values, or the parser would take the key file for a
    // stray argument. If the next test still finds the option, it is a second use.
    arguments.remove(at, 3);
    if (arguments.contains(QStringLiteral("--api-tls"))) {
        error = QStringLiteral("--api-tls is given twice");
        return false;
    }
    return true;
}

} // namespace

// An IPv6 address gets brackets to keep its own colons apart from the one before the port: ::1
// with 6112 becomes "[::1]:6112".
QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return host + u':' + QString::number(port);
}

// The list must start with the program's name, as QCoreApplication::arguments() gives it, because
// the parser skips the first entry.
GatewayOptions parseOptions(const QStringList& arguments)
{
    GatewayOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A small chat gateway for trying Korvane on one machine and for its "
                       "end-to-end tests. Any name logs in with any password; the first "
                       "password given for a name is kept for the rest of the run."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Listen on ADDR:PORT (default 127.0.0.1:6112). Port 0 picks a free port; "
                       "the line printed on start tells which."),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption publicAddress(
        QStringLiteral("public"),
        QStringLiteral("Allow a --listen address that is not loopback (anyone who can reach it "
                       "can log in)."));
    const QCommandLineOption keepAlive(
        QStringLiteral("keepalive"),
        QStringLiteral("Send the keep-alive line \"2000 NULL\" on every connection each SECONDS "
                       "seconds from the moment it connects (default 30; 0 turns it off)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Add three simulated users who join, talk, emote, whisper, answer "
                       "whispers and come and go, so a newcomer sees a live channel."));
    const QCommandLineOption motd(
        QStringLiteral("motd"),
        QStringLiteral("Message of the day sent after login, one INFO line per line of TEXT "
                       "(default: a short welcome)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption noQuota(
        QStringLiteral("no-quota"),
        QStringLiteral("Turn the flood quota off. By default, as on real gateways, each chat line "
                       "costs one unit per 40 bytes begun; at 5 units within 5 seconds lines are "
                       "refused, at 10 the connection is closed; lines over 200 bytes are "
                       "refused."));
    const QCommandLineOption stallAfter(
        QStringLiteral("stall-after"),
        QStringLiteral("Each connection stops answering SECONDS seconds after it came, without "
                       "closing: nothing more is read or sent, no keep-alive either (a gateway "
                       "that hangs, for trying a client's silence watch)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption admin(
        QStringLiteral("admin"),
        QStringLiteral("Make the account NAME an administrator (flags 0001): it may ban in any "
                       "channel and /op others there, who may then ban. As on PvPGN, the one who "
                       "makes a channel is only its tempOP (0002): may kick, not ban. May be given "
                       "more than once."),
        QStringLiteral("NAME"));
    const QCommandLineOption refuseSecondLogin(
        QStringLiteral("refuse-second-login"),
        QStringLiteral("Answer \"Login failed.\" (as to a wrong password) to a login of an account "
                       "that is still connected, as PvPGN does; by default it logs in as NAME#2. "
                       "For trying a client whose link died while the gateway kept its session."));
    const QCommandLineOption apiPort(
        QStringLiteral("api-port"),
        QStringLiteral("Also serve the chat API (JSON over a WebSocket, at /v1/rpc/chat) on port N of "
                       "the --listen address, in the same channels as the line side: an API client and "
                       "a line client meet and see each other. Port 0 picks a free port; a second "
                       "line printed on start tells the URL."),
        QStringLiteral("N"));
    const QCommandLineOption apiKey(
        QStringLiteral("api-key"),
        QStringLiteral("An API key the chat API accepts, and the NAME its bot logs in as (no blank). "
                       "May be given more than once; every other key is refused. The key is split "
                       "at its last \"=\"."),
        QStringLiteral("KEY=NAME"));
    const QCommandLineOption apiRate(
        QStringLiteral("api-rate"),
        QStringLiteral("At most N chat requests per connection within SECONDS seconds; one more is "
                       "answered with status 6/8 (hit rate limit) and not carried out (default: no "
                       "limit)."),
        QStringLiteral("N/SECONDS"));
    const QCommandLineOption apiForm(
        QStringLiteral("api-form"),
        QStringLiteral("How user updates are written: \"wire\" (default: ids as numbers, no name on "
                       "an update of a user already announced, \"flag\" a list of names and "
                       "\"attribute\" a list of {key, value}, \"requestId\") or \"document\" (ids "
                       "quoted, the name on every update, \"flags\" and \"attributes\" objects, "
                       "\"request_id\")."),
        QStringLiteral("wire|document"));
    const QCommandLineOption apiTls(
        QStringLiteral("api-tls"),
        QStringLiteral("Serve the chat API over TLS (wss://) with the certificate CERT and its "
                       "unencrypted private key KEY, both PEM files."),
        QStringLiteral("CERT KEY"));
    // --api-tls is registered so that the help text lists it, although takeTls() collects its two
    // values before the parser runs.
    parser.addOptions({help, listen, publicAddress, keepAlive, demo, motd, noQuota, admin, stallAfter,
                       refuseSecondLogin, apiPort, apiKey, apiRate, apiForm, apiTls});
    // Filled before anything can fail, so the help text is there on every return.
    options.helpText = parser.helpText();

    QStringList rest = arguments;
    QString tlsCertificate, tlsKey;
    if (!takeTls(rest, tlsCertificate, tlsKey, options.error))
        return options;
    // parse() returns false on an unknown option or a missing value, where process() would end the
    // program.
    if (!parser.parse(rest)) {
        options.error = parser.errorText();
        return options;
    }
    // Asked before the values are checked, so --help works next to a bad one such as "--listen
    // nowhere". Errors from takeTls() and the parser still come first.
    if (parser.isSet(help)) {
        options.showHelp = true;
        return options;
    }
    // This also catches unquoted text: in "--motd Hello all" the word "all" arrives as an argument
    // of its own.
    if (!parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().front();
        return options;
    }
    // value() gives the last one when an option is repeated. Only --admin and --api-key, read with
    // values() below, add up.
    if (parser.isSet(listen)) {
        if (!parseEndpoint(parser.value(listen), options.address, options.port)) {
            options.error = QStringLiteral("--listen wants ADDR:PORT, for example 127.0.0.1:6112");
            return options;
        }
        if (!options.address.isLoopback() && !parser.isSet(publicAddress)) {
            options.error = QStringLiteral("%1 is not a loopback address; add --public to listen "
                                           "on it anyway")
                                .arg(options.address.toString());
            return options;
        }
    }
    if (parser.isSet(keepAlive)) {
        bool ok = false;
        const int seconds = parser.value(keepAlive).toInt(&ok, 10);
        // 0 is accepted because it turns the keep-alive off; --stall-after below starts at 1.
        if (!ok || seconds < 0 || seconds > 24 * 3600) {
            options.error = QStringLiteral("--keepalive wants a number of seconds from 0 to 86400");
            return options;
        }
        options.config.keepAliveSeconds = seconds;
    }
    if (parser.isSet(stallAfter)) {
        bool ok = false;
        const int seconds = parser.value(stallAfter).toInt(&ok, 10);
        if (!ok || seconds < 1 || seconds > 24 * 3600) {
            options.error = QStringLiteral("--stall-after wants a number of seconds from 1 to 86400");
            return options;
        }
        options.config.stallAfterSeconds = seconds;
    }
    options.config.demo = parser.isSet(demo);
    options.config.quota = !parser.isSet(noQuota);
    options.config.refuseSecondLogin = parser.isSet(refuseSecondLogin);
    for (const QString& name : parser.values(admin))
        options.config.admins.push_back(name.toStdString());
    if (parser.isSet(apiPort)) {
        bool ok = false;
        const uint number = parser.value(apiPort).toUInt(&ok, 10);
        if (!ok || number > 65535) {
            options.error = QStringLiteral("--api-port wants a port number from 0 to 65535");
            return options;
        }
        // A flag of its own is needed because port 0 is a valid request for a free port and cannot
        // stand for "no API".
        options.api = true;
        options.apiPort = static_cast<quint16>(number);
    }
    // The parser does not see the --api-tls pair, so the certificate path tells whether it was
    // given. Without --api-port these options would have nothing to act on, and they are refused
    // instead of being silently ignored.
    const bool apiAsked = parser.isSet(apiKey) || parser.isSet(apiRate) || parser.isSet(apiForm) || !tlsCertificate.isEmpty();
    if (apiAsked && !options.api) {
        options.error = QStringLiteral("the --api-... options need --api-port");
        return options;
    }
    ApiConfig& api = options.config.api;
    for (const QString& pair : parser.values(apiKey)) {
        // Splitting at the last "=" lets a key contain that sign: "abc===bot" gives the key
        // "abc==" and the name "bot". A name therefore cannot hold one.
        const qsizetype equals = pair.lastIndexOf(u'=');
        const QString name = equals < 0 ? QString() : pair.mid(equals + 1);
        if (equals <= 0 || !isUsableName(name)) {
            options.error = QStringLiteral("--api-key wants KEY=NAME, a key and a name without blanks");
            return options;
        }
        // A key given twice keeps the last name; different keys may share a name.
        api.keys[pair.left(equals).toStdString()] = name.toStdString();
    }
    if (parser.isSet(apiRate)) {
        const QStringList parts = parser.value(apiRate).split(u'/');
        bool countOk = false, secondsOk = false;
        // Anything but two parts leaves both ok flags false and ends in the error below. "10/5"
        // gives 10 requests within 5 seconds, while "10" has one part and is refused.
        const int count = parts.size() == 2 ? parts[0].toInt(&countOk, 10) : 0;
        const int seconds = parts.size() == 2 ? parts[1].toInt(&secondsOk, 10) : 0;
        if (!countOk || !secondsOk || count < 1 || count > 10000 || seconds < 1 || seconds > 3600) {
            options.error = QStringLiteral("--api-rate wants N/SECONDS, N from 1 to 10000 and SECONDS from 1 to 3600");
            return options;
        }
        api.rateCount = count;
        api.rateSeconds = seconds;
    }
    if (parser.isSet(apiForm)) {
        const QString form = parser.value(apiForm);
        // The comparison minds case, so "Wire" is refused. Without the option the form that
        // ApiConfig starts with stands.
        if (form == u"wire")
            api.form = apiwire::Form::Wire;
        else if (form == u"document")
            api.form = apiwire::Form::Document;
        else {
            options.error = QStringLiteral("--api-form wants wire or document");
            return options;
        }
    }
    // Only the paths are stored. The files are not opened here, so a missing one does not show up
    // in options.error.
    api.certificateFile = tlsCertificate;
    api.keyFile = tlsKey;
    if (parser.isSet(motd)) {
        // The given text replaces the lines the config starts with. It is cut at line feeds so
        // that no entry holds one, and split() keeps empty parts: a text of "Hi", a blank line and
        // "Bye" makes three entries, the middle one empty.
        options.config.motd.clear();
        const QStringList lines = parser.value(motd).split(u'\n');
        for (const QString& line : lines)
            options.config.motd.push_back(line.toLocal8Bit().toStdString());
    }
    return options;
}

} // namespace gateway
