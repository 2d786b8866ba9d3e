#pragma once
// Cutting one received gateway line into its five texts. Pure: bytes in, fields out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ChatEvent {
  std::string EventID;
  std::string Event;
  std::string Speaker;
  std::string Flags;
  std::string EventText;
  bool Unclosed = false;  // as ChatLineCut::Unclosed
};

// The fourteen event codes the cutter knows; None for any other first four characters.
enum class ChatCode : std::uint8_t {
  None,
  ShowUser,     // 1001
  Join,         // 1002
  Leave,        // 1003
  Whisper,      // 1004
  Talk,         // 1005
  Broadcast,    // 1006
  Channel,      // 1007
  UserFlags,    // 1009
  WhisperSent,  // 1010
  Info,         // 1018
  Error,        // 1019
  Emote,        // 1023
  KeepAlive,    // 2000
  UniqueName,   // 2010
};

ChatCode CodeOf(std::string_view EventID);

// One cut line as views into that line, for the receive path, which should not copy what it
// does not need. EventText is TextHead followed by TextTail: only an uncoded line whose fifth
// character was a blank has a head (its first four characters), since that blank is dropped.
struct ChatLineCut {
  ChatCode Code = ChatCode::None;
  std::string_view EventID;
  std::string_view Event;
  std::string_view Speaker;
  std::string_view Flags;
  std::string_view TextHead;
  std::string_view TextTail;
  // The text of a line that quotes it (talk, whisper, emote, channel, info, error) does not
  // stand between two quotes: the line was cut short, so its text is not all that was said.
  bool Unclosed = false;

  std::string EventText() const {
    if (TextHead.empty()) return std::string(TextTail);
    std::string text;
    text.reserve(TextHead.size() + TextTail.size());
    text.append(TextHead).append(TextTail);
    return text;
  }
};

// Cuts one line (without its CR) into Out; false, with Out untouched, for a line of five
// characters or fewer.
bool CutLineView(std::string_view Line, ChatLineCut& Out);

// Cuts one line (without its CR). A line of five characters or fewer gives nothing.
std::optional<ChatEvent> CutLine(std::string_view Line);
