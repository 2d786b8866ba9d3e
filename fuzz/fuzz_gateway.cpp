// Fuzzes the local gateway's line reader and command handling: the chat server model with
// four connections and no sockets. The input is a script, mostly the bytes the clients send:
//
//   0xF9..0xFC   the bytes that follow go to connection 0..3 (connection 3 is a simulated user)
//   0xFD n       the clock moves on by n * 50 ms
//   0xFE         a read ends here
//   0xFF         the current connection drops; a new one takes its place
//   0xF8 b       the byte b itself
//   any other    a byte the current connection sends
//
// The script runs three times: reads cut only where the connection or the clock changes, reads
// cut also at every 0xFE, and (for scripts up to 1 KiB) one byte a read. Whatever the cuts, every connection must get
// the same bytes. Each connection gets only whole lines, each a known event or the login
// failure, with no CR, LF or NUL inside; nothing after the server closed it; and every
// logged-in name is unique.

#include "ChatServer.h"
#include "Peer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

class FuzzPeer : public gateway::Peer {
public:
    void send(std::string_view bytes) override
    {
        Check(!closed);   // nothing goes out after the server closed the connection
        output.append(bytes);
    }
    void close() override { closed = true; }

    std::string output;
    bool closed = false;
};

bool IsKnownLine(std::string_view line)
{
    if (line == "Login failed.")
        return true;
    static const std::set<std::string_view> codes{"1001", "1002", "1003", "1004", "1005",
                                                  "1006", "1007", "1009", "1010", "1018",
                                                  "1019", "1023", "2000", "2010"};
    return line.size() > 5 && codes.count(line.substr(0, 4)) != 0 && line[4] == ' ';
}

// Every connection's bytes, cut into whole lines.
void CheckOutput(std::string_view output)
{
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find("\r\n", start);
        Check(end != std::string_view::npos);
        const std::string_view line = output.substr(start, end - start);
        Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
        Check(IsKnownLine(line));
        start = end + 2;
    }
}

enum class Cuts { Few, Marked, EveryByte };

constexpr int Connections = 4;

// Runs the script; returns what every connection, in the order they were made, received.
std::vector<std::string> Run(const std::uint8_t* data, std::size_t size, Cuts cuts)
{
    std::int64_t nowMs = 0;
    gateway::ChatServer server(gateway::ServerConfig{
        .motd = {"motd"}, .maxAccounts = 64, .quota = true, .clock = [&nowMs] { return nowMs; }});
    std::vector<std::unique_ptr<FuzzPeer>> all;
    FuzzPeer* conns[Connections] = {};
    auto open = [&](int slot) {
        all.push_back(std::make_unique<FuzzPeer>());
        conns[slot] = all.back().get();
        server.connect(conns[slot], slot == Connections - 1);
    };
    for (int slot = 0; slot < Connections; ++slot)
        open(slot);

    int current = 0;
    std::string pending;
    // The owner of a connection that the server closed ends it, as the event loop would.
    auto settle = [&] {
        for (int slot = 0; slot < Connections; ++slot) {
            if (conns[slot]->closed) {
                server.disconnect(conns[slot]);
                open(slot);
            }
        }
        std::set<std::string> names;
        for (FuzzPeer* peer : conns) {
            const std::string name = gateway::lowered(server.nameOf(peer));
            Check(name.empty() || names.insert(name).second);
        }
    };
    auto flush = [&] {
        if (pending.empty())
            return;
        if (cuts == Cuts::EveryByte) {
            for (const char c : pending)
                server.receive(conns[current], std::string_view(&c, 1));
        } else {
            server.receive(conns[current], pending);
        }
        pending.clear();
    };
    // A cut that the script marks is only a read boundary; the others are moments of their own.
    auto next = [&] {
        flush();
        settle();
    };

    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte >= 0xF9 && byte <= 0xFC) {
            next();
            current = byte - 0xF9;
        } else if (byte == 0xFD) {
            next();
            if (i + 1 < size)
                nowMs += 50 * data[++i];
        } else if (byte == 0xFE) {
            if (cuts == Cuts::Marked)
                flush();
        } else if (byte == 0xFF) {
            next();
            server.disconnect(conns[current]);
            open(current);
            settle();
        } else if (byte == 0xF8) {
            if (i + 1 < size)
                pending.push_back(static_cast<char>(data[++i]));
        } else {
            pending.push_back(static_cast<char>(byte));
        }
    }
    next();
    for (FuzzPeer* peer : conns)
        server.disconnect(peer);
    Check(server.connectionCount() == 0);

    std::vector<std::string> outputs;
    for (const auto& peer : all) {
        CheckOutput(peer->output);
        outputs.push_back(std::move(peer->output));
    }
    return outputs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const auto few = Run(Data, Size, Cuts::Few);
    Check(Run(Data, Size, Cuts::Marked) == few);
    if (Size <= 1024)   // one read a byte is slow; shorter scripts cover the same paths
        Check(Run(Data, Size, Cuts::EveryByte) == few);
    return 0;
}
