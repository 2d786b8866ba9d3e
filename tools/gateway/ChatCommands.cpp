// The slash commands and chat talk of a logged-in user.
#include "ChatServer.h"

#include "Peer.h"
#include "Wire.h"

#include <algorithm>
#include <utility>

namespace gateway {

namespace {

// Splits "first rest" at the first blank; without a blank all of it is the first part.
std::pair<std::string_view, std::string_view> splitWord(std::string_view text)
{
    // Only this one blank is dropped: "me  hi" with two blanks gives "me" and " hi". Both parts
    // are views into the argument and last no longer than it does.
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

const std::vector<std::string>& helpLines()
{
    static const std::vector<std::string> lines{
        "Chat commands:",
        "/join CHANNEL, /channel CHANNEL: go to a channel",
        "/me TEXT, /emote TEXT: act in the channel",
        "/w NAME TEXT, /whisper, /m, /msg: whisper a user; /r TEXT answers the last whisper",
        "/squelch NAME, /ignore NAME: stop hearing a user; /unsquelch, /unignore undo it",
        "/kick NAME: for the channel's operator",
        "/ban NAME, /unban NAME: for an administrator or an operator one made",
        "/op NAME, /deop NAME: for an administrator",
        "/designate NAME: the channel's operator hands the channel to NAME",
        "/whois NAME, /whereis NAME: where a user is",
        "/who CHANNEL, /whoami, /help, /quit",
    };
    return lines;
}

constexpr std::string_view NotLoggedOn = "That user is not logged on.";
constexpr std::string_view NoUser = "Please specify a user.";
// Names that are not logged on can be banned too, so the list needs a bound of its own.
constexpr std::size_t MaxBans = 1000;

} // namespace

void ChatServer::command(User& user, std::string_view line)
{
    const auto [word, args] = splitWord(line.substr(1));
    const std::string name = lowered(word);
    if (name == "channel" || name == "join") {
        moveTo(user, trimmed(args));
    } else if (name == "me" || name == "emote") {
        emote(user, args);
    } else if (name == "w" || name == "whisper" || name == "m" || name == "msg") {
        const auto [target, text] = splitWord(args);
        whisper(user, target, text);
    } else if (name == "r" || name == "reply") {
        if (user.lastWhisperer.empty())
            send(user, wire::error("No one has whispered you yet."));
        else
            whisper(user, std::string(user.lastWhisperer), args);
    } else if (name == "squelch" || name == "ignore") {
        squelch(user, trimmed(args), true);
    } else if (name == "unsquelch" || name == "unignore") {
        squelch(user, trimmed(args), false);
    } else if (name == "ban") {
        ban(user, trimmed(args));
    } else if (name == "unban") {
        unban(user, trimmed(args));
    } else if (name == "op") {
        op(user, trimmed(args), true);
    } else if (name == "deop") {
        op(user, trimmed(args), false);
    } else if (name == "kick") {
        kick(user, trimmed(args));
    } else if (name == "designate") {
        designate(user, trimmed(args));
    } else if (name == "who") {
        who(user, trimmed(args));
    } else if (name == "whoami") {
        whoami(user);
    } else if (name == "help" || name == "?") {
        help(user);
    } else if (name == "whois" || name == "whereis" || name == "where") {
        whois(user, trimmed(args));
    } else if (name == "quit" || name == "exit") {
        quit(user);
    } else {
        send(user, wire::error("Unknown command."));
    }
}

// Sends the reason for a refusal itself, so callers just return. After true, user.channel is not
// null and not the void channel, which callers rely on when they dereference it.
bool ChatServer::requireChannel(User& user)
{
    if (!user.channel) {
        send(user, wire::error("You are not in a channel. Use /join to enter one."));
        return false;
    }
    if (user.channel->isVoid) {
        send(user, wire::error("This channel does not have chat privileges."));
        return false;
    }
    return true;
}

// One of three is enough: being the channel's op, being an administrator, or standing in its
// granted set. The channel check comes first because the test after it dereferences user.channel.
bool ChatServer::requireOperator(User& user)
{
    if (!requireChannel(user))
        return false;
    if (user.channel->op != &user && !user.admin && user.channel->granted.count(&user) == 0) {
        send(user, wire::error("You have to be at least a Channel Operator to use this command."));
        return false;
    }
    return true;
}

bool ChatServer::requireBanRights(User& user)
{
    if (!requireChannel(user))
        return false;
    // As on PvPGN: a tempOP (the flag 0x02 of whoever made the channel) is refused.
    if (!user.admin && user.channel->granted.count(&user) == 0) {
        send(user, wire::error("You have to be at least a Channel Operator to use this command."));
        return false;
    }
    return true;
}

// Adds the target to the channel's granted set or takes them out. The target must be in the same
// channel, so the set holds present members only; leave() erases the entry, and a grant therefore
// ends when its holder goes.
void ChatServer::op(User& user, std::string_view target, bool on)
{
    if (!requireChannel(user))
        return;
    if (!user.admin) {
        send(user, wire::error("This command is reserved for admins."));
        return;
    }
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* other = findUser(target);
    if (!other || other->channel != user.channel) {
        send(user, wire::error("That user is not in this channel."));
        return;
    }
    Channel& channel = *user.channel;
    if (on)
        channel.granted.insert(other);
    else
        channel.granted.erase(other);
    send(user, wire::info(other->name + (on ? " has been promoted to a Channel Operator." : " has been demoted.")));
    // Every member hears of the new flags twice, as PvPGN says them.
    for (User* member : channel.members) {
        // Built anew for each member because the Squelched flag depends on who is looking. The
        // granted set has already changed, so these are the new flags.
        const std::string line = wire::userFlags(other->name, flagsOf(*other, *member));
        send(*member, line);
        send(*member, line);
    }
}

void ChatServer::designate(User& user, std::string_view target)
{
    if (!requireOperator(user))
        return;
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* other = findUser(target);
    if (!other || other->channel != user.channel) {
        send(user, wire::error("That user is not in this channel."));
        return;
    }
    Channel& channel = *user.channel;
    User* was = channel.op;
    channel.op = other;
    send(user, wire::info(other->name + " is now the operator of this channel."));
    for (User* member : channel.members) {
        if (was && was != other)
            send(*member, wire::userFlags(was->name, flagsOf(*was, *member)));
        send(*member, wire::userFlags(other->name, flagsOf(*other, *member)));
    }
}

void ChatServer::talk(User& user, std::string_view text)
{
    if (!requireChannel(user))
        return;
    // Those who squelched the speaker hear nothing, so every listener sees the same flags.
    const std::string line = wire::talk(user.name, flagsOf(user, user), text);
    for (User* member : user.channel->members) {
        if (member != &user && member->squelched.count(user.key) == 0)
            send(*member, line);
    }
}

// Unlike talk(), this also reaches the sender. squelch() refuses the user's own name, so the check
// below does not hold back that echo.
void ChatServer::emote(User& user, std::string_view text)
{
    if (!requireChannel(user))
        return;
    const std::string line = wire::emote(user.name, flagsOf(user, user), text);
    for (User* member : user.channel->members) {
        if (member->squelched.count(user.key) == 0)
            send(*member, line);
    }
}

// Needs no channel: the target is looked up among all logged-in users, so whispers cross channels
// and also work from the void or after a kick.
void ChatServer::whisper(User& user, std::string_view target, std::string_view text)
{
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* to = findUser(target);
    if (!to) {
        send(user, wire::error(NotLoggedOn));
        return;
    }
    if (text.empty()) {
        send(user, wire::error("What do you want to say?"));
        return;
    }
    // A squelched sender is not told: the whisper is dropped, yet the confirmation below still
    // goes out. A dropped whisper also leaves lastWhisperer alone, so it does not change whom /r
    // answers. The unique name is stored, so an answer to "Bob#2" does not go to "Bob".
    if (to->squelched.count(user.key) == 0) {
        send(*to, wire::whisperFrom(user.name, flagsOf(user, *to), text));
        to->lastWhisperer = user.name;
    }
    send(user, wire::whisperTo(to->name, flagsOf(*to, user), text));
}

// The list holds unique names, not accounts: squelching "Bob" leaves "Bob#2" audible.
void ChatServer::squelch(User& user, std::string_view target, bool on)
{
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* other = findUser(target);
    if (on) {
        if (!other) {
            send(user, wire::error(NotLoggedOn));
            return;
        }
        if (other == &user) {
            send(user, wire::error("You can't squelch yourself."));
            return;
        }
        // The insert comes before flagsOf(), which reads this set to put the Squelched flag into
        // the reply. Squelching the same user again changes nothing and gets the same answer.
        user.squelched.insert(other->key);
        send(user, wire::userFlags(other->name, flagsOf(*other, user)));
        send(user, wire::info(other->name + " has been squelched."));
        return;
    }
    // This uses the typed name and not the found user, so someone who has logged off can still be
    // taken off the list. The flags line is then left out, as there is no user to describe.
    if (user.squelched.erase(lowered(target)) == 0) {
        send(user, wire::error("That user is not squelched."));
        return;
    }
    send(user, wire::info("No longer ignoring."));
    if (other)
        send(user, wire::userFlags(other->name, flagsOf(*other, user)));
}

void ChatServer::ban(User& user, std::string_view target)
{
    if (!requireBanRights(user))
        return;
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* banned = findUser(target);
    if (banned == &user) {
        send(user, wire::error("You can't ban yourself."));
        return;
    }
    Channel* channel = user.channel;
    const std::string account = banned ? banned->account : lowered(target);
    // As on PvPGN, whose texts these are: administrators and the operators they made stay.
    const bool admin = banned ? banned->admin
                              : std::any_of(m_config.admins.begin(), m_config.admins.end(),
                                            [&](const std::string& a) { return lowered(a) == account; });
    if (admin) {
        send(user, wire::error("You cannot ban administrators."));
        return;
    }
    if (banned && channel->granted.count(banned) != 0) {
        send(user, wire::error("You cannot ban operators."));
        return;
    }
    if (channel->bans.size() >= MaxBans && channel->bans.count(account) == 0) {
        send(user, wire::error("The ban list of this channel is full."));
        return;
    }
    const std::string bannedName = banned ? banned->name : std::string(target);
    channel->bans.insert(account);
    const std::string notice = wire::info(bannedName + " has been banned by " + user.name + ".");
    for (User* member : channel->members)
        send(*member, notice);
    if (banned && banned->channel == channel) {
        leave(*banned);
        enter(*banned, VoidChannel);
    }
}

void ChatServer::unban(User& user, std::string_view target)
{
    if (!requireBanRights(user))
        return;
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    const User* other = findUser(target);
    // The name must be resolved as in ban(), or an entry made through "Bob#2" could not be removed
    // through that name.
    const std::string account = other ? other->account : lowered(target);
    if (user.channel->bans.erase(account) == 0) {
        send(user, wire::error("That user is not banned."));
        return;
    }
    send(user, wire::info((other ? other->name : std::string(target))
                          + " is no longer banned from this channel."));
}

void ChatServer::kick(User& user, std::string_view target)
{
    if (!requireOperator(user))
        return;
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    User* kicked = findUser(target);
    if (kicked == &user) {
        send(user, wire::error("You can't kick yourself."));
        return;
    }
    if (!kicked || kicked->channel != user.channel) {
        send(user, wire::error("That user is not in this channel."));
        return;
    }
    // Sent while the kicked user is still in members, so they get the notice too.
    const std::string notice = wire::info(kicked->name + " has been kicked by " + user.name + ".");
    for (User* member : user.channel->members)
        send(*member, notice);
    // The kicked user sees themselves leave and is then in no channel until they join one.
    send(*kicked, wire::leave(kicked->name, flagsOf(*kicked, *kicked)));
    // leave() tells only those who remain, which is why the kicked user was sent their own line
    // above. That line also had to come first because flagsOf() needs their channel to see
    // operator flags.
    leave(*kicked);
}

void ChatServer::who(User& user, std::string_view channelName)
{
    const Channel* channel = nullptr;
    if (channelName.empty())
        channel = user.channel;
    else
        channel = findChannel(channelName);
    // The void is not in m_channels, so asking for it by name finds nothing; isVoid covers a user
    // who is in it and gives no name. A user in no channel who gives no name gets the same answer.
    if (!channel || channel->isVoid) {
        send(user, wire::error("That channel does not exist."));
        return;
    }
    send(user, wire::info("Users in channel " + channel->name + ":"));
    constexpr std::size_t perLine = 4;
    std::string names;
    std::size_t onLine = 0;
    for (const User* member : channel->members) {
        if (onLine > 0)
            names += ", ";
        names += member->name;
        // Six members give a line of four and a line of two. Exactly four are sent here and leave
        // onLine at 0, so no empty line follows and the next line starts without a comma.
        if (++onLine == perLine) {
            send(user, wire::info(names));
            names.clear();
            onLine = 0;
        }
    }
    if (onLine > 0)
        send(user, wire::info(names));
}

void ChatServer::whoami(User& user)
{
    if (user.channel)
        send(user, wire::info("You are " + user.name + ", in channel \"" + user.channel->name + "\"."));
    else
        send(user, wire::info("You are " + user.name + ", in no channel."));
}

void ChatServer::whois(User& user, std::string_view target)
{
    if (target.empty()) {
        send(user, wire::error(NoUser));
        return;
    }
    const User* other = findUser(target);
    if (!other) {
        send(user, wire::error(NotLoggedOn));
        return;
    }
    if (other->channel)
        send(user, wire::info(other->name + " is using Chat in the channel " + other->channel->name + "."));
    else
        send(user, wire::info(other->name + " is using Chat and is in no channel."));
}

void ChatServer::help(User& user)
{
    for (const std::string& line : helpLines())
        send(user, wire::info(line));
}

// The farewell must go first, because send() drops everything once the state is Closing. The User
// is not destroyed here; disconnect() does that.
void ChatServer::quit(User& user)
{
    send(user, wire::info("Connection closed."));
    user.state = User::State::Closing;
    user.peer->close();
}

} // namespace gateway
