#pragma once

#include <string>
#include <string_view>

namespace gateway::wire {

// User flags as the gateway reports them.
enum Flag : unsigned {
    Administrator = 0x01,
    Operator = 0x02,
    Voice = 0x04,
    GrantedOperator = 0x08,   // made an operator by an administrator's /op
    ChatConnection = 0x10,
    Squelched = 0x20,   // only in the view of the user who squelched
};

// Every function returns one whole line with its CR LF. Texts go out as they are: no escaping,
// no character-set conversion (a quote inside a text stays a quote).
std::string flagsWord(unsigned flags);                                      // "0012"
std::string name(std::string_view user);                                    // 2010
std::string showUser(std::string_view user, unsigned flags);                // 1001
std::string join(std::string_view user, unsigned flags);                    // 1002
std::string leave(std::string_view user, unsigned flags);                   // 1003
std::string whisperFrom(std::string_view from, unsigned flags, std::string_view text); // 1004
std::string talk(std::string_view user, unsigned flags, std::string_view text);       // 1005
std::string broadcast(std::string_view text);                               // 1006
std::string channel(std::string_view channelName);                          // 1007
std::string userFlags(std::string_view user, unsigned flags);               // 1009
std::string whisperTo(std::string_view to, unsigned flags, std::string_view text);    // 1010
std::string info(std::string_view text);                                    // 1018
std::string error(std::string_view text);                                   // 1019
std::string emote(std::string_view user, unsigned flags, std::string_view text);      // 1023
std::string keepAlive();                                                    // 2000

} // namespace gateway::wire
