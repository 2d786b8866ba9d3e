#pragma once

#include <string_view>

namespace gateway {

// One end the chat server talks to: a client's socket or a simulated user.
// Neither call may re-enter the ChatServer synchronously: work that would (dropping a slow
// connection, answering a whisper) is deferred to the event loop.
class Peer {
public:
    virtual ~Peer() = default;
    // Queue bytes for the client.
    virtual void send(std::string_view bytes) = 0;
    // End the connection once what was queued has gone out; the owner then calls
    // ChatServer::disconnect.
    virtual void close() = 0;
};

} // namespace gateway
