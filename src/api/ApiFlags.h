#pragma once
// The chat API names a user's flags; the chat client's events carry the line protocol's flags
// word (four lower-case hex digits, "0002"). This is the one table between the two.

#include <QJsonValue>

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct TApiFlag {
  std::string_view Name;
  unsigned Bit;
};

// Admin, Moderator and Speaker are the line protocol's administrator (0x01), channel operator
// (0x02) and voice (0x04). The protocol has one bit for a user whose words do not reach you,
// 0x20 (squelched); both of the API's mutes are that, one for the channel and one for
// whispers, and the window and the guard read 0x20 the same way. A distinct bit for each
// would be one nothing else knows. Names are compared ignoring ASCII case; others are ignored.
inline constexpr std::array<TApiFlag, 5> ApiFlagTable{{
    {"Admin", 0x01},
    {"Moderator", 0x02},
    {"Speaker", 0x04},
    {"MuteGlobal", 0x20},
    {"MuteWhisper", 0x20},
}};

// The bit of one flag's name; 0 for a name not in the table.
unsigned ApiFlagBit(std::string_view Name);
// The API's names for the bits, in the table's order (0x20 as MuteGlobal).
std::string ApiFlagNames(unsigned Bits, std::string_view Separator);

// "0022": the flags word of the line protocol.
std::string ApiFlagsWord(unsigned Bits);

// The flags of an update in any of the forms seen: a list of names (["Moderator"]), a list of
// {key, value} pairs (a pair counts unless its value is false, 0 or "false"), an object of
// names to such values, or one text of names between blanks or commas. Nothing when the value
// has none of these forms.
std::optional<unsigned> ApiFlagsOf(const QJsonValue& Value);
