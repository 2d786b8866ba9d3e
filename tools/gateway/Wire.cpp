/*
 * Builds the gateway's outgoing text lines, each a numeric code followed by space-separated
 * fields. The public builders are stateless and pass their pieces to line(), which joins them and
 * adds CR LF; talk, whispers and emotes go through quoted() first. keepAlive() returns a
 * ready-made literal instead.
 */
#include "Wire.h"

#include <array>

namespace gateway::wire {

namespace {

// The parts are only views, so they must outlive the call; a temporary from flagsWord() does, as
// it lasts until the caller's full expression ends.
std::string line(std::initializer_list<std::string_view> parts)
{
    std::string out;
    // Starts at 2 to leave room for CR LF, so the appends below fit in one reservation.
    std::size_t size = 2;
    for (const auto part : parts)
        size += part.size();
    out.reserve(size);
    for (const auto part : parts)
        out.append(part);
    out.append("\r\n");
    return out;
}

std::string quoted(std::string_view code, std::string_view keyword, std::string_view user,
                   unsigned flags, std::string_view text)
{
    return line({code, " ", keyword, " ", user, " ", flagsWord(flags), " \"", text, "\""});
}

} // namespace

std::string flagsWord(unsigned flags)
{
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string word(4, '0');
    // Fills from the right, lowest four bits first: 0x12 writes '2', then '1', and the leading
    // zeros stay, giving "0012". Bits above the low 16 are dropped.
    for (int i = 3; i >= 0; --i) {
        word[static_cast<std::size_t>(i)] = digits[flags & 0xfu];
        flags >>= 4;
    }
    return word;
}

std::string name(std::string_view user) { return line({"2010 NAME ", user}); }

std::string showUser(std::string_view user, unsigned flags)
{
    return line({"1001 USER ", user, " ", flagsWord(flags), " [CHAT]"});
}

std::string join(std::string_view user, unsigned flags)
{
    return line({"1002 JOIN ", user, " ", flagsWord(flags), " [CHAT]"});
}

std::string leave(std::string_view user, unsigned flags)
{
    return line({"1003 LEAVE ", user, " ", flagsWord(flags)});
}

std::string whisperFrom(std::string_view from, unsigned flags, std::string_view text)
{
    return quoted("1004", "WHISPER", from, flags, text);
}

std::string talk(std::string_view user, unsigned flags, std::string_view text)
{
    return quoted("1005", "TALK", user, flags, text);
}

std::string broadcast(std::string_view text) { return line({"1006 _ \"", text, "\""}); }

std::string channel(std::string_view channelName)
{
    return line({"1007 CHANNEL \"", channelName, "\""});
}

std::string userFlags(std::string_view user, unsigned flags)
{
    return line({"1009 USER ", user, " ", flagsWord(flags)});
}

// Shares its keyword with whisperFrom(), so only the code, 1010 against 1004, tells the two
// directions apart.
std::string whisperTo(std::string_view to, unsigned flags, std::string_view text)
{
    return quoted("1010", "WHISPER", to, flags, text);
}

std::string info(std::string_view text) { return line({"1018 INFO \"", text, "\""}); }

std::string error(std::string_view text) { return line({"1019 ERROR \"", text, "\""}); }

std::string emote(std::string_view user, unsigned flags, std::string_view text)
{
    return quoted("1023", "EMOTE", user, flags, text);
}

std::string keepAlive() { return "2000 NULL\r\n"; }

} // namespace gateway::wire
