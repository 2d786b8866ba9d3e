#pragma once

// The chat server without sockets, for tests that drive it byte by byte and read the clock they
// set: each connection is a FakePeer that keeps what it was sent and whether it was closed.

#include "ChatServer.h"
#include "Peer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FakePeer : public gateway::Peer {
public:
    void send(std::string_view bytes) override { output.append(bytes); }
    void close() override { closed = true; }

    // The lines received since the last take, without their CR LF.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(output.substr(start, end - start));
        output.erase(0, start);
        return lines;
    }

    std::string output;
    bool closed = false;
};

class ServerModel {
public:
    explicit ServerModel(bool quota = true)
        : server(gateway::ServerConfig{.motd = {"motd-end"},
                                       .quota = quota,
                                       .clock = [this] { return nowMs; },
                                       .admins = {}})
    {
    }

    // A connection that has logged in and whose login lines are taken.
    FakePeer& logIn(const std::string& name, bool simulated = false)
    {
        FakePeer& peer = connect(simulated);
        server.receive(&peer, "\x03\x04" + name + "\n\rpw\n\r");
        peer.take();
        return peer;
    }

    FakePeer& connect(bool simulated = false)
    {
        peers.push_back(std::make_unique<FakePeer>());
        server.connect(peers.back().get(), simulated);
        return *peers.back();
    }

    void send(FakePeer& peer, std::string_view bytes) { server.receive(&peer, bytes); }

    std::int64_t nowMs = 0;   // the clock the flood quota reads
    gateway::ChatServer server;
    std::vector<std::unique_ptr<FakePeer>> peers;
};
