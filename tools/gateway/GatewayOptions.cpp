#include "GatewayOptions.h"

#include <QCommandLineParser>

namespace gateway {

namespace {

bool parseEndpoint(const QString& text, QHostAddress& address, quint16& port)
{
    const auto colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok, 10);
    if (!ok || number > 65535)
        return false;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    port = static_cast<quint16>(number);
    return true;
}

} // namespace

QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return host + u':' + QString::number(port);
}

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
    parser.addOptions(
        {help, listen, publicAddress, keepAlive, demo, motd, noQuota, admin, stallAfter, refuseSecondLogin});
    options.helpText = parser.helpText();

    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    if (parser.isSet(help)) {
        options.showHelp = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().front();
        return options;
    }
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
    if (parser.isSet(motd)) {
        options.config.motd.clear();
        const QStringList lines = parser.value(motd).split(u'\n');
        for (const QString& line : lines)
            options.config.motd.push_back(line.toLocal8Bit().toStdString());
    }
    return options;
}

} // namespace gateway
