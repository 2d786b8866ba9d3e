#pragma once

#include "Accounts.h"
#include "LineQuota.h"
#include "LineReader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gateway {

class Peer;

struct ServerConfig {
    std::vector<std::string> motd;      // message of the day, one 1018 line each
    std::size_t maxAccounts = 10000;    // accounts kept for the run; later new names are refused
    bool quota = true;                  // the flood quota on every real user's chat lines
    Clock clock = steadyClockMs;        // what the flood quota reads; see LineQuota.h
    std::vector<std::string> admins;    // account names of the administrators (case ignored)
    bool refuseSecondLogin = false;     // as PvPGN: an account still connected is refused again
};

std::vector<std::string> defaultMotd();

// The chat gateway without its sockets: accounts, logins, channels and the commands.
// Bytes come in through receive(); every reply goes out through the connection's Peer.
class ChatServer {
public:
    static constexpr std::string_view HomeChannel = "Chat";
    static constexpr std::string_view VoidChannel = "The Void";

    explicit ChatServer(ServerConfig config = {});
    ~ChatServer();
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    // A new connection; `simulated` marks the demo's own users.
    void connect(Peer* peer, bool simulated = false);
    // A connection whose name an API key vouched for (the API side): logged in at once as
    // `name`, without a password, and put into the home channel as a line login is.
    void logInAs(Peer* peer, std::string_view name);

    // What an API connection asks for. The same commands as the line side's, but never read from
    // text: a message that begins with "/" is talk. The texts must hold no CR, LF or NUL (the
    // API side refuses those). Replies to the asker come through its Peer during the call.
    enum class Action { Talk, Emote, Whisper, Ban, Kick, Unban, Designate };
    void act(Peer* peer, Action action, std::string_view target, std::string_view text);
    void receive(Peer* peer, std::string_view bytes);
    // The connection is gone: its channel gets a 1003 and the name is free again.
    void disconnect(Peer* peer);

    // 1006 to every logged-in user in every channel.
    void broadcast(std::string_view text);

    std::size_t connectionCount() const { return m_users.size(); }
    // Unique name of a logged-in connection, empty before the login.
    std::string nameOf(Peer* peer) const;
    // Channel a connection is in, empty when in none.
    std::string channelOf(Peer* peer) const;
    // Where the most recent real (not simulated) user went: their name and channel.
    struct Whereabouts {
        std::string name;
        std::string channel;
    };
    std::optional<Whereabouts> latestArrival() const;

private:
    struct Channel;
    struct User {
        Peer* peer = nullptr;
        bool simulated = false;
        enum class State { Name, Password, Chat, Closing } state = State::Name;
        LineReader reader;
        std::string typedName;              // the account name while its password is awaited
        bool prompted = false;              // a refused login left a "Username: " prompt
        std::string account;                // lower-case account name
        std::string name;                   // unique name, as typed (+ "#2", ...)
        std::string key;                    // lower-case unique name
        bool admin = false;                 // an administrator: may ban in any channel
        Channel* channel = nullptr;         // nullptr: in no channel (after a kick)
        std::set<std::string> squelched;    // lower-case unique names
        std::string lastWhisperer;
        std::uint64_t arrival = 0;
        LineQuota quota;
    };
    struct Channel {
        std::string name;
        std::vector<User*> members;         // in order of arrival
        User* op = nullptr;                 // the channel's tempOP: may kick, not ban
        std::set<const User*> granted;      // operators made by an administrator: may ban
        std::set<std::string> bans;         // lower-case account names
        bool isVoid = false;
    };

    void handleLine(User& user, std::string line, bool cut);
    // False when the flood quota keeps the line from being handled (and says why).
    bool withinQuota(User& user, std::string_view line);
    void logIn(User& user, const std::string& password);
    // The login is accepted as `typed`: the unique name, the home channel, the MOTD.
    void enterChat(User& user, const std::string& typed);
    void command(User& user, std::string_view line);

    // Channel moves.
    void enter(User& user, std::string_view channelName);
    void leave(User& user);
    void moveTo(User& user, std::string_view channelName);
    void sendUserList(User& user);

    // The commands.
    void talk(User& user, std::string_view text);
    void emote(User& user, std::string_view text);
    void whisper(User& user, std::string_view target, std::string_view text);
    void squelch(User& user, std::string_view target, bool on);
    void ban(User& user, std::string_view target);
    void unban(User& user, std::string_view target);
    void kick(User& user, std::string_view target);
    void op(User& user, std::string_view target, bool on);
    void designate(User& user, std::string_view target);
    void who(User& user, std::string_view channelName);
    void whoami(User& user);
    void whois(User& user, std::string_view target);
    void help(User& user);
    void quit(User& user);

    unsigned flagsOf(const User& subject, const User& viewer) const;
    User* findUser(std::string_view name) const;
    Channel* findChannel(std::string_view name) const;
    bool requireChannel(User& user);
    bool requireOperator(User& user);
    // Banning takes more than a tempOP: an administrator or an operator one of them made.
    bool requireBanRights(User& user);
    void send(const User& user, std::string_view bytes);

    ServerConfig m_config;
    Accounts m_accounts;
    std::unordered_map<Peer*, std::unique_ptr<User>> m_users;
    std::map<std::string, User*> m_loggedIn;                    // key: lower-case unique name
    std::map<std::string, std::unique_ptr<Channel>> m_channels; // key: lower-case channel name
    Channel m_void;
    std::uint64_t m_arrivals = 0;
};

} // namespace gateway
