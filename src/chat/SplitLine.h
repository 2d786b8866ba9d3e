#pragma once
// Cuts an outgoing chat line that is too long for the gateway into lines it delivers. Pure:
// bytes in, lines out.
//
// Talk is split at blanks into pieces of at most MaxBytes; a word longer than a piece is cut,
// never inside a valid multi-byte UTF-8 character, also where the line mixes UTF-8 with code
// page bytes (a name picked from the list); every other byte is a character. A whisper ("/w", "/whisper", "/m",
// "/msg" NAME text) and an emote ("/me", "/emote" text) repeat their command and name on
// every piece. Any other command is never split: one that is too long is refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TSplitLine {
  std::vector<std::string> Pieces;  // in order; the line itself when it fits
  bool Refused = false;             // a command too long to send
};

TSplitLine SplitChatLine(std::string_view Line, std::size_t MaxBytes);

// True when Bytes are valid UTF-8 and hold at least one multi-byte character.
bool IsMultiByteUtf8(std::string_view Bytes);
