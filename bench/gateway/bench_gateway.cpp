// Relays talk through the real korvane-gateway and checks every line arrives, in order.
//
// Phase 1 (paced): 200 connections in ten channels of twenty, each sending 20 lines a second
// for 10 seconds; every line must reach the 19 others in its channel, in the order sent.
// Phase 2 (burst): every connection sends 100 lines at once; the time until all are delivered
// gives the relay capacity, printed as a ratio to the paced load's delivery rate.
#include "GatewayProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Client i joins channel i / 20, so each channel holds exactly 20 clients and each line has 19
// receivers. The expected delivery counts in main() rest on this.
constexpr int Channels = 10;
constexpr int PerChannel = 20;
constexpr int Clients = Channels * PerChannel;
constexpr int LinesPerSecond = 20;
constexpr int PacedSeconds = 10;
constexpr int BurstLines = 100;

// main() must start this before the first nowUs(). Send stamps and arrival times both come from
// it, so their difference is a true latency.
QElapsedTimer clock_;

qint64 nowUs() { return clock_.nsecsElapsed() / 1000; }

// Serves the sockets between tests of the condition, since the clients make progress only while
// events are processed. The condition is tested before the time limit, so one that already holds
// succeeds at once.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One instance is shared by reference among the clients. They all run on the main thread's event
// loop, so the counters need no lock.
struct Tally {
    qint64 delivered = 0;
    qint64 outOfOrder = 0;   // a sequence number lower than or equal to one already seen
    qint64 gaps = 0;         // a sequence number skipped ahead (a line lost before it)
    std::vector<qint64> latencyUs;
};

// One connection that both sends and checks what it hears. The readyRead handler captures this, so
// the object must stay at one address; main() holds each in a unique_ptr.
class Client {
public:
    // The last sequence numbers start at -1, so a sender's first line, number 0, counts as the
    // expected next one. The connection completes later, in the event loop.
    Client(int index, quint16 port, Tally& tally)
        : m_index(index), m_tally(tally), m_lastSeq(Clients, -1)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    int channel() const { return m_index / PerChannel; }
    bool joined() const { return m_joined; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // The name must be "u" plus the index, because handle() reads the sender's number back out of
    // it. Client 45 logs in as u45 and joins bench-2.
    void logInAndJoin()
    {
        const QByteArray name = QByteArray("u") + QByteArray::number(m_index);
        m_socket.write("\x03\x04" + name + "\n\rpw\n\r/join bench-" + QByteArray::number(channel()) + "\r\n");
    }

    // The text opens with the sequence number and the send time, as in "7 1234567 the quick...",
    // which handle() parses. Numbering runs on from the paced phase into the burst.
    void talk()
    {
        const QByteArray text = QByteArray::number(m_nextSeq++) + ' ' + QByteArray::number(nowUs())
                                + " the quick brown fox jumps over the lazy dog";
        m_socket.write(text + "\r\n");
    }

    int sent() const { return m_nextSeq; }

private:
    // A read can end in the middle of a line, so the unfinished tail stays in the buffer for the
    // next one. With "ab\r\ncd", "ab" is handled and "cd" is kept. Removing the handled bytes
    // once, after the loop, keeps the views passed to handle() valid.
    void read()
    {
        m_buffer += m_socket.readAll();
        qsizetype start = 0;
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n", start)) >= 0) {
            handle(QByteArrayView(m_buffer).sliced(start, end - start));
            start = end + 2;
        }
        m_buffer.remove(0, start);
    }

    // For u45 0010 "7 1234567 the quick..." this gets sender 45, sequence 7 and send time 1234567.
    // The slicing relies on the blanks and the quote being there, as talk() and the gateway's talk
    // format supply them.
    void handle(QByteArrayView line)
    {
        static constexpr QByteArrayView talkPrefix("1005 TALK u");
        if (line.startsWith(talkPrefix)) {
            const QByteArrayView rest = line.sliced(talkPrefix.size());
            const qsizetype blank = rest.indexOf(' ');
            const int sender = rest.first(blank).toInt();
            const qsizetype quote = rest.indexOf('"');
            const QByteArrayView text = rest.sliced(quote + 1);
            const qsizetype space = text.indexOf(' ');
            const int seq = text.first(space).toInt();
            const qint64 sentAt = text.sliced(space + 1, text.indexOf(' ', space + 1) - space - 1).toLongLong();
            int& last = m_lastSeq[static_cast<std::size_t>(sender)];
            // After 4, a 5 is in order. A 7 instead adds one gap, however many lines were skipped.
            if (seq <= last)
                ++m_tally.outOfOrder;
            else if (seq != last + 1)
                ++m_tally.gaps;
            // The maximum keeps a late line from moving the mark back: after 7, a late 5 leaves it
            // at 7, so 8 is not taken for a gap.
            last = std::max(last, seq);
            ++m_tally.delivered;
            m_tally.latencyUs.push_back(nowUs() - sentAt);
        } else if (line.startsWith("1007 CHANNEL \"bench-")) {
            m_joined = true;
        }
    }

    int m_index;
    Tally& m_tally;
    QTcpSocket m_socket;
    QByteArray m_buffer;
    // Indexed by sender, since order is checked for each sender separately; lines of different
    // senders may interleave freely.
    std::vector<int> m_lastSeq;
    int m_nextSeq = 0;
    bool m_joined = false;
};

// CPU seconds the process has used so far (user + system), from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself hold blanks, so splitting starts after
    // the last ')'. Index 0 is then the state, and 11 and 12 are user and system time.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // The times are in clock ticks, taken here as 100 a second, so the result moves in steps of 10
    // ms.
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / 100.0;
}

// Reorders the caller's values, as nth_element only puts the wanted one in place without a full
// sort. The index is rounded down: for p = 0.99 and 100 values it is 98.
qint64 percentile(std::vector<qint64>& values, double p)
{
    if (values.empty())
        return 0;
    const auto n = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), values.end());
    return values[n];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    clock_.start();

    // Its clients talk far faster than the flood quota allows: this measures the relay alone.
    GatewayProcess gateway({QStringLiteral("--keepalive"), QStringLiteral("0"), QStringLiteral("--no-quota")});
    if (!gateway.isReady()) {
        std::fprintf(stderr, "bench_gateway: %s\n", qPrintable(gateway.errorString()));
        return 1;
    }

    Tally tally;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Clients; ++i)
        clients.push_back(std::make_unique<Client>(i, gateway.port(), tally));
    if (!waitFor([&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->connected(); }); }, 30000)) {
        std::fprintf(stderr, "bench_gateway: not every client connected\n");
        return 1;
    }
    for (auto& client : clients)
        client->logInAndJoin();
    // Talk must wait until everyone has joined, or early lines would reach fewer than 19 others
    // and the expected count could not be met.
    if (!waitFor([&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->joined(); }); }, 30000)) {
        std::fprintf(stderr, "bench_gateway: not every client reached its channel\n");
        return 1;
    }

    // Phase 1: paced. Client i sends at i/200 of each 50 ms period, so the load is even.
    const qint64 gatewayPid = gateway.process().processId();
    const double cpuBefore = cpuSeconds(gatewayPid);
    const qint64 periodUs = 1000000 / LinesPerSecond;
    const qint64 startUs = nowUs();
    const qint64 endUs = startUs + PacedSeconds * 1000000LL;
    std::vector<qint64> due(Clients);
    for (int i = 0; i < Clients; ++i)
        due[static_cast<std::size_t>(i)] = startUs + periodUs * i / Clients;
    qint64 lateSends = 0;
    while (nowUs() < endUs) {
        const qint64 now = nowUs();
        for (int i = 0; i < Clients; ++i) {
            auto& next = due[static_cast<std::size_t>(i)];
            // Catches up on all sends that fell due while events were processed. Stepping from the
            // due time, not from now, keeps the rate from drifting.
            while (next <= now && next < endUs) {
                if (now - next > periodUs)
                    ++lateSends;
                clients[static_cast<std::size_t>(i)]->talk();
                next += periodUs;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    // Counted from the clients, because the loop above can end before the last due lines are sent.
    qint64 sent = 0;
    for (auto& client : clients)
        sent += client->sent();
    const qint64 expected = sent * (PerChannel - 1);
    // Lets lines still under way arrive. A timeout needs no handling here, as the comparison of
    // delivered with expected shows it.
    waitFor([&] { return tally.delivered >= expected; }, 20000);
    const double pacedSeconds = static_cast<double>(nowUs() - startUs) / 1e6;
    const qint64 pacedDelivered = tally.delivered;
    const double gatewayCpu = cpuSeconds(gatewayPid) - cpuBefore;
    const qint64 p50 = percentile(tally.latencyUs, 0.50);
    const qint64 p99 = percentile(tally.latencyUs, 0.99);
    const qint64 worst = tally.latencyUs.empty() ? 0 : *std::max_element(tally.latencyUs.begin(), tally.latencyUs.end());
    const double offeredRate = static_cast<double>(Clients * LinesPerSecond * (PerChannel - 1));
    const double pacedRate = static_cast<double>(pacedDelivered) / PacedSeconds;

    std::printf("paced load: %d connections in %d channels of %d, %d lines/s each, %d s\n",
                Clients, Channels, PerChannel, LinesPerSecond, PacedSeconds);
    std::printf("  lines sent              %lld (%lld sent late by more than one period)\n",
                static_cast<long long>(sent), static_cast<long long>(lateSends));
    std::printf("  delivered / expected    %lld / %lld  (%s)\n", static_cast<long long>(pacedDelivered),
                static_cast<long long>(expected), pacedDelivered == expected ? "none lost" : "LOST LINES");
    std::printf("  ordering                %lld out of order, %lld gaps  (%s)\n",
                static_cast<long long>(tally.outOfOrder), static_cast<long long>(tally.gaps),
                tally.outOfOrder == 0 && tally.gaps == 0 ? "in order" : "REORDERED");
    std::printf("  relayed lines/s         %.0f  (offered %.0f, ratio %.3f)\n", pacedRate, offeredRate,
                pacedRate / offeredRate);
    std::printf("  relay latency           median %.2f ms, p99 %.2f ms, max %.2f ms  (all done in %.2f s)\n",
                p50 / 1000.0, p99 / 1000.0, worst / 1000.0, pacedSeconds);
    std::printf("  gateway CPU             %.2f s for %.2f s of load (%.0f%% of one core)\n", gatewayCpu,
                pacedSeconds, 100.0 * gatewayCpu / pacedSeconds);

    // Phase 2: burst, to see how far the paced load is from the gateway's limit.
    tally.latencyUs.clear();
    // The counters run on from the first phase, so the burst's deliveries are the difference from
    // this value.
    const qint64 before = tally.delivered;
    const qint64 burstExpected = static_cast<qint64>(Clients) * BurstLines * (PerChannel - 1);
    const qint64 burstStart = nowUs();
    // No events are processed between these sends, so the lines queue in the clients' sockets and
    // go out once waitFor() runs the event loop.
    for (int line = 0; line < BurstLines; ++line) {
        for (auto& client : clients)
            client->talk();
    }
    const bool burstDone = waitFor([&] { return tally.delivered - before >= burstExpected; }, 60000);
    const double burstSeconds = static_cast<double>(nowUs() - burstStart) / 1e6;
    const qint64 burstDelivered = tally.delivered - before;
    const double burstRate = static_cast<double>(burstDelivered) / burstSeconds;
    std::printf("burst: %d connections send %d lines each at once\n", Clients, BurstLines);
    std::printf("  delivered / expected    %lld / %lld in %.2f s  (%s)\n", static_cast<long long>(burstDelivered),
                static_cast<long long>(burstExpected), burstSeconds, burstDone ? "none lost" : "LOST LINES");
    std::printf("  ordering                %lld out of order, %lld gaps in total\n",
                static_cast<long long>(tally.outOfOrder), static_cast<long long>(tally.gaps));
    std::printf("  relayed lines/s         %.0f  (capacity ratio to the paced load %.1fx)\n", burstRate,
                burstRate / offeredRate);
    std::fflush(stdout);

    clients.clear();
    gateway.terminate();
    // Late sends and latency are reported but do not affect the exit status. The ordering counters
    // cover both phases.
    const bool ok = pacedDelivered == expected && burstDone && tally.outOfOrder == 0 && tally.gaps == 0;
    return ok ? 0 : 1;
}
