/*
 * Keeps the chat's state and turns what each connection sends into replies and channel events.
 * receive() cuts bytes into lines and handleLine() takes them by the user's state: name, password,
 * then chat, until Closing. logIn() checks the account before enterChat() makes the user known;
 * enter() and leave() keep channel membership and tell the other members. m_users owns the users,
 * while m_loggedIn and the channels hold plain pointers to them, so a user must be taken out of
 * both before it is destroyed.
 */
#include "ChatServer.h"

#include "Peer.h"
#include "Wire.h"

#include <algorithm>

namespace gateway {

namespace {

// As PvPGN answers a refused login: the connection stays open at a new prompt, no line end.
constexpr std::string_view LoginFailed = "\r\nLogin failed.\r\n\r\nUsername: ";

// A name goes into lines whose words are cut at blanks, so it may hold no blank or control byte.
bool isValidName(std::string_view name)
{
    // The cast matters where char is signed: the bytes of a UTF-8 "é" (C3 A9) would be negative
    // there, count as below 0x20 and get the name refused.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

} // namespace

std::vector<std::string> defaultMotd()
{
    return {"Welcome to korvane-gateway, a chat gateway running on this machine only.",
            "Type /help for the commands it understands."};
}

ChatServer::ChatServer(ServerConfig config)
    : m_config(std::move(config)), m_accounts(m_config.maxAccounts)
{
    // The Void is a member of the server and is not kept in m_channels, so it outlives its last
    // user. findChannel() does not find it, which is why enter() and moveTo() test for its name
    // first.
    m_void.name = std::string(VoidChannel);
    m_void.isVoid = true;
}

ChatServer::~ChatServer() = default;

void ChatServer::connect(Peer* peer, bool simulated)
{
    auto user = std::make_unique<User>();
    user->peer = peer;
    user->simulated = simulated;
    m_users[peer] = std::move(user);
}

void ChatServer::receive(Peer* peer, std::string_view bytes)
{
    const auto found = m_users.find(peer);
    if (found == m_users.end())
        return;
    User& user = *found->second;
    for (LineReader::Line& line : user.reader.feed(bytes)) {
        if (user.state == User::State::Closing)
            break;
        handleLine(user, std::move(line.text), line.cut);
    }
}

void ChatServer::disconnect(Peer* peer)
{
    const auto found = m_users.find(peer);
    if (found == m_users.end())
        return;
    User& user = *found->second;
    // leave() goes first: it still needs the user's name and key for the lines to the others, and
    // the channel's member list points at this user.
    if (user.channel)
        leave(user);
    // The key is empty until enterChat(), so a connection that goes before its login has no entry
    // to remove.
    if (!user.key.empty())
        m_loggedIn.erase(user.key);
    m_users.erase(found);
}

void ChatServer::broadcast(std::string_view text)
{
    const std::string line = wire::broadcast(text);
    for (const auto& [key, user] : m_loggedIn)
        send(*user, line);
}

std::string ChatServer::nameOf(Peer* peer) const
{
    const auto found = m_users.find(peer);
    return found == m_users.end() ? std::string() : found->second->name;
}

std::string ChatServer::channelOf(Peer* peer) const
{
    const auto found = m_users.find(peer);
    if (found == m_users.end() || !found->second->channel)
        return {};
    return found->second->channel->name;
}

std::optional<ChatServer::Whereabouts> ChatServer::latestArrival() const
{
    const User* latest = nullptr;
    for (const auto& [key, user] : m_loggedIn) {
        // enter() renews arrival, so this finds the last move into a channel, not the last login.
        // Users in The Void, or in no channel after a kick, are passed over.
        if (!user->simulated && user->channel && !user->channel->isVoid
            && (!latest || user->arrival > latest->arrival))
            latest = user;
    }
    if (!latest)
        return std::nullopt;
    return Whereabouts{latest->name, latest->channel->name};
}

void ChatServer::handleLine(User& user, std::string line, bool cut)
{
    switch (user.state) {
    case User::State::Name:
        if (!line.empty()) {
            // At a prompt (after a refused login) the name is echoed and the password asked
            // for, as PvPGN does.
            if (user.prompted)
                send(user, line + "\r\nPassword: ");
            user.typedName = std::move(line);
            user.state = User::State::Password;
        }
        return;
    case User::State::Password:
        if (user.prompted)
            send(user, "\r\n");
        logIn(user, line);
        return;
    case User::State::Chat:
        // A bare line end is nothing; a line cut to nothing by a NUL is an empty talk.
        if ((line.empty() && !cut) || !withinQuota(user, line))
            return;
        // The quota was charged above, so a command costs as much as talk of the same length.
        if (!line.empty() && line.front() == '/')
            command(user, line);
        else
            talk(user, line);
        return;
    case User::State::Closing:
        return;
    }
}

bool ChatServer::withinQuota(User& user, std::string_view line)
{
    if (!m_config.quota || user.simulated)
        return true;
    switch (user.quota.charge(line.size(), m_config.clock())) {
    case LineQuota::Verdict::Deliver:
        return true;
    case LineQuota::Verdict::TooLong:
        send(user, wire::error("Your line length quota has been exceeded!"));
        return false;
    case LineQuota::Verdict::Refuse:
        send(user, wire::error("Your message quota has been exceeded!"));
        return false;
    case LineQuota::Verdict::Close:
        // The error must go out before the state changes, since send() drops everything meant for
        // a Closing user.
        send(user, wire::error("Your message quota has been exceeded!"));
        user.state = User::State::Closing;
        user.peer->close();
        return false;
    }
    return false;
}

void ChatServer::logIn(User& user, const std::string& password)
{
    const std::string typed = std::move(user.typedName);
    user.typedName.clear();
    // A malformed name is turned down before it reaches the accounts.
    const auto result = isValidName(typed) ? m_accounts.logIn(typed, password)
                                           : Accounts::Result::WrongPassword;
    // PvPGN refuses a bot login of an account that is still logged in with the very answer it
    // gives a wrong password: a client cannot tell the two apart.
    const std::string account = lowered(typed);
    // The account is compared, not the map key: a second login of "bob" has the key "bob#2" but
    // the account "bob", and must count as bob still being connected.
    const bool stillConnected =
        m_config.refuseSecondLogin
        && std::any_of(m_loggedIn.begin(), m_loggedIn.end(),
                       [&](const auto& entry) { return entry.second->account == account; });
    if (result == Accounts::Result::WrongPassword || result == Accounts::Result::Full || stillConnected) {
        user.state = User::State::Name;
        user.prompted = true;
        send(user, LoginFailed);
        return;
    }
    enterChat(user, typed);
}

// Neither the accounts nor refuseSecondLogin are asked here, so a name already in use gets a "#2".
// A name that isValidName() turns down leaves the connection waiting in the Name state.
void ChatServer::logInAs(Peer* peer, std::string_view name)
{
    connect(peer);
    if (isValidName(name))
        enterChat(*m_users[peer], std::string(name));
}

void ChatServer::act(Peer* peer, Action action, std::string_view target, std::string_view text)
{
    // Requests before the login or while closing are dropped without a reply. The others go
    // straight to the command methods, past withinQuota().
    const auto found = m_users.find(peer);
    if (found == m_users.end() || found->second->state != User::State::Chat)
        return;
    User& user = *found->second;
    switch (action) {
    case Action::Talk: talk(user, text); break;
    case Action::Emote: emote(user, text); break;
    case Action::Whisper: whisper(user, target, text); break;
    case Action::Ban: ban(user, target); break;
    case Action::Kick: kick(user, target); break;
    case Action::Unban: unban(user, target); break;
    case Action::Designate: designate(user, target); break;
    }
}

void ChatServer::enterChat(User& user, const std::string& typed)
{
    // A name already logged in gets the first free "#2", "#3", ...
    std::string name = typed;
    // With "bob" and "bob#2" logged in, a third "Bob" tries "Bob", then "Bob#2", and becomes
    // "Bob#3", with the key "bob#3" and the account "bob". A channel's ban goes by account and so
    // holds for all three, while a squelch goes by key and touches one.
    for (int n = 2; m_loggedIn.count(lowered(name)) != 0; ++n)
        name = typed + "#" + std::to_string(n);

    user.account = lowered(typed);
    user.admin = std::any_of(m_config.admins.begin(), m_config.admins.end(),
                             [&](const std::string& admin) { return lowered(admin) == user.account; });
    user.name = name;
    user.key = lowered(name);
    user.state = User::State::Chat;
    // The plain pointer stays good while m_users grows, because each User sits on the heap behind
    // a unique_ptr and does not move.
    m_loggedIn[user.key] = &user;

    send(user, wire::name(user.name));
    enter(user, HomeChannel);
    const auto& motd = m_config.motd;
    for (const std::string& text : motd)
        send(user, wire::info(text));
}

void ChatServer::send(const User& user, std::string_view bytes)
{
    if (user.state != User::State::Closing)
        user.peer->send(bytes);
}

// The result depends on who looks, as Squelched comes from the viewer's own list. A line with
// flags must therefore be built anew for each receiver.
unsigned ChatServer::flagsOf(const User& subject, const User& viewer) const
{
    unsigned flags = wire::ChatConnection;
    if (subject.admin)
        flags |= wire::Administrator;
    if (subject.channel && subject.channel->op == &subject)
        flags |= wire::Operator;
    if (subject.channel && subject.channel->granted.count(&subject) != 0)
        flags |= wire::GrantedOperator;
    if (viewer.squelched.count(subject.key) != 0)
        flags |= wire::Squelched;
    return flags;
}

ChatServer::User* ChatServer::findUser(std::string_view name) const
{
    const auto found = m_loggedIn.find(lowered(name));
    return found == m_loggedIn.end() ? nullptr : found->second;
}

ChatServer::Channel* ChatServer::findChannel(std::string_view name) const
{
    const auto found = m_channels.find(lowered(name));
    return found == m_channels.end() ? nullptr : found->second.get();
}

void ChatServer::sendUserList(User& user)
{
    // Yourself first, then the others, newest first.
    send(user, wire::showUser(user.name, flagsOf(user, user)));
    const auto& members = user.channel->members;
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        // enter() has already added the user to members, hence the skip. With members A, B, C and
        // C asking, the order is C, B, A.
        if (*it != &user)
            send(user, wire::showUser((*it)->name, flagsOf(**it, user)));
    }
}

// A user who is in a channel must go through leave() first: nothing here takes them out of the old
// member list.
void ChatServer::enter(User& user, std::string_view channelName)
{
    user.arrival = ++m_arrivals;
    if (lowered(channelName) == lowered(VoidChannel)) {
        user.channel = &m_void;
        m_void.members.push_back(&user);
        send(user, wire::channel(m_void.name));
        send(user, wire::info("This channel does not have chat privileges."));
        send(user, wire::error("This channel is moderated."));
        return;
    }
    Channel* channel = findChannel(channelName);
    const bool isNew = channel == nullptr;
    if (isNew) {
        auto created = std::make_unique<Channel>();
        // The maker's spelling is kept for display, while the key is lower case, so "CHAT" and
        // "Chat" are one channel.
        created->name = std::string(channelName);
        channel = created.get();
        m_channels[lowered(channelName)] = std::move(created);
    }
    // The others are told before the user is added, so the newcomer does not get their own join.
    for (User* member : channel->members)
        send(*member, wire::join(user.name, flagsOf(user, *member)));
    channel->members.push_back(&user);
    user.channel = channel;
    send(user, wire::channel(channel->name));
    sendUserList(user);
    if (isNew) {
        // The first user in a new channel is its operator.
        channel->op = &user;
        // The list above went out before op was set and showed no operator flag; this line brings
        // the client up to date.
        send(user, wire::userFlags(user.name, flagsOf(user, user)));
    }
}

void ChatServer::leave(User& user)
{
    Channel* channel = user.channel;
    if (!channel)
        return;
    auto& members = channel->members;
    members.erase(std::remove(members.begin(), members.end(), &user), members.end());
    user.channel = nullptr;
    if (channel->isVoid)
        return;
    const bool wasOperator = channel->op == &user;
    if (wasOperator)
        channel->op = nullptr;
    channel->granted.erase(&user);
    for (User* member : members) {
        // flagsOf() finds the operator through user.channel, which is null by now, so that flag
        // comes from wasOperator.
        unsigned flags = wire::ChatConnection | (wasOperator ? wire::Operator : 0u);
        if (member->squelched.count(user.key) != 0)
            flags |= wire::Squelched;
        send(*member, wire::leave(user.name, flags));
    }
    if (members.empty()) {
        // This destroys the Channel with its bans, so neither channel nor members may be touched
        // afterwards. The next user to enter under this name makes a new channel and is its
        // operator.
        m_channels.erase(lowered(channel->name));
        return;
    }
    if (wasOperator) {
        // The channel keeps an operator: the one who has been there longest.
        channel->op = members.front();
        // With members A, B, C and A leaving, B takes over, and all who remain hear of it, B
        // included.
        for (User* member : members)
            send(*member, wire::userFlags(channel->op->name, flagsOf(*channel->op, *member)));
    }
}

void ChatServer::moveTo(User& user, std::string_view channelName)
{
    if (channelName.empty()) {
        send(user, wire::error("Please specify a channel."));
        return;
    }
    const bool toVoid = lowered(channelName) == lowered(VoidChannel);
    Channel* target = toVoid ? &m_void : findChannel(channelName);
    // Tested before leave(), so a banned user who is outside The Void simply stays where they are.
    if (target && target->bans.count(user.account) != 0) {
        send(user, wire::error("You are banned from that channel."));
        if (user.channel && user.channel->isVoid) {
            // As PvPGN answers from The Void: the user is put there again, flags said twice.
            leave(user);
            enter(user, VoidChannel);
            const std::string flags = wire::userFlags(user.name, flagsOf(user, user));
            send(user, flags);
            send(user, flags);
        }
        return;
    }
    // Pointers are compared, so the case of the asked name plays no part. Going through leave()
    // and enter() instead could hand the operator's place to someone else.
    if (target && target == user.channel) {
        // Already there: show the channel again without troubling the others.
        send(user, wire::channel(target->name));
        if (!target->isVoid)
            sendUserList(user);
        return;
    }
    leave(user);
    enter(user, channelName);
}

} // namespace gateway
