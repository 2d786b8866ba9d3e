// korvane-gateway: a small local chat gateway for trying the client and for end-to-end tests.
#include "GatewayOptions.h"
#include "TcpGateway.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read by the event loop: the only safe way out of a handler.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where write() is among the few calls allowed. The byte's value is
// ignored; only its arrival counts.
extern "C" void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Creates the socket pair before installing the handlers, so onTerminate never sees the initial -1
// descriptors. On false, errno still holds the failing call's reason for perror() in main().
bool watchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are restarted where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-gateway"));

    const gateway::GatewayOptions options = gateway::parseOptions(QCoreApplication::arguments());
    if (options.showHelp) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    // Exit status 2 marks a bad command line; failures to start return 1.
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "korvane-gateway: %s\nTry korvane-gateway --help.\n",
                     qPrintable(options.error));
        return 2;
    }
    // Done before the gateway listens: a signal during startup leaves its byte waiting in the pair
    // until the notifier below reads it.
    if (!watchTerminationSignals()) {
        std::perror("korvane-gateway: cannot watch for SIGINT and SIGTERM");
        return 1;
    }

    gateway::TcpGateway gateway(options.config);
    // With port 0 the system picks a free port, so the line printed later asks the gateway for its
    // port instead of using options.
    if (!gateway.listen(options.address, options.port)) {
        std::fprintf(stderr, "korvane-gateway: cannot listen on %s: %s\n",
                     qPrintable(gateway::endpointText(options.address, options.port)),
                     qPrintable(gateway.errorString()));
        return 1;
    }

    if (options.api && !gateway.listenApi(options.address, options.apiPort)) {
        std::fprintf(stderr, "korvane-gateway: cannot serve the chat API on %s: %s\n",
                     qPrintable(gateway::endpointText(options.address, options.apiPort)),
                     qPrintable(gateway.errorString()));
        return 1;
    }

    QSocketNotifier terminationNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &gateway, [&] {
        char byte = 0;
        // An unread byte would make the notifier fire again and again. Two signals leave two bytes
        // and so at most two calls, the second of which shutdown() ignores.
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        gateway.shutdown();
    });
    QObject::connect(&gateway, &gateway::TcpGateway::finished, &app, &QCoreApplication::quit);

    // Tests and scripts read this line to learn the port, so it goes out at once.
    std::printf("korvane-gateway listening on %s\n",
                qPrintable(gateway::endpointText(gateway.address(), gateway.port())));
    if (gateway.api())
        std::printf("korvane-gateway chat API on %s\n", qPrintable(gateway.api()->url()));
    std::fflush(stdout);

    const int status = QCoreApplication::exec();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
