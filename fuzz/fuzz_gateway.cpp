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
// the same bytes. Each connection gets only whole lines ended by CR LF, each a known event
// with no LF or NUL inside (a CR inside, relayed from a text, but never one at its end, which a
// client would take for its line end's), and the gateway's own answers to a refused login, as
// PvPGN gives them: exactly the refusal and its "Username: " prompt without a line end, then the
// name echoed with a "Password: " prompt, then a bare line end; nothing after the server closed
// it; and every logged-in name is unique.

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
    static const std::set<std::string_view> codes{"1001", "1002", "1003", "1004", "1005",
                                                  "1006", "1007", "1009", "1010", "1018",
                                                  "1019", "1023", "2000", "2010"};
    return line.size() > 5 && codes.count(line.substr(0, 4)) != 0 && line[4] == ' ';
}

// The gateway's answer to a refused login, and the prompts that follow it.
constexpr std::string_view Refusal = "\r\nLogin failed.\r\n\r\nUsername: ";
constexpr std::string_view PasswordPrompt = "Password: ";

// One line ended by CR LF at the head of output: its text, or nothing when there is none.
std::string_view TakeLine(std::string_view& output)
{
    const auto end = output.find('\n');
    Check(end != std::string_view::npos && end > 0 && output[end - 1] == '\r');
    const std::string_view line = output.substr(0, end - 1);
    Check(line.find('\0') == std::string_view::npos);
    output.remove_prefix(end + 1);
    return line;
}

// Every connection's bytes: event lines and the login's refusal with its prompts.
void CheckOutput(std::string_view output)
{
    enum class At { Lines, NamePrompt, PasswordPrompt } at = At::Lines;
    while (!output.empty()) {
        switch (at) {
        case At::Lines:
            if (output.substr(0, Refusal.size()) == Refusal) {
                output.remove_prefix(Refusal.size());
                at = At::NamePrompt;
            } else {
                const std::string_view line = TakeLine(output);
                Check(IsKnownLine(line) && line.back() != '\r');
            }
            break;
        case At::NamePrompt:
            // The name as typed, echoed, then the password's prompt.
            Check(!TakeLine(output).empty());
            Check(output.substr(0, PasswordPrompt.size()) == PasswordPrompt);
            output.remove_prefix(PasswordPrompt.size());
            at = At::PasswordPrompt;
            break;
        case At::PasswordPrompt:
            Check(TakeLine(output).empty());
            at = At::Lines;
            break;
        }
    }
}

enum class Cuts { Few, Marked, EveryByte };

constexpr int Connections = 4;

// Runs the script; returns what every connection, in the order they were made, received.
std::vector<std::string> Run(const std::uint8_t* data, std::size_t size, Cuts cuts)
{
    std::int64_t nowMs = 0;
    // carol is an administrator: her bans and /op reach the paths an operator's take.
    gateway::ChatServer server(gateway::ServerConfig{.motd = {"motd"},
                                                     .maxAccounts = 64,
                                                     .quota = true,
                                                     .clock = [&nowMs] { return nowMs; },
                                                     .admins = {"carol"}});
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
