#pragma once
// Cutting one received gateway line into its five texts. Pure: bytes in, fields out.

#include <optional>
#include <string>
#include <string_view>

struct ChatEvent {
  std::string EventID;
  std::string Event;
  std::string Speaker;
  std::string Flags;
  std::string EventText;
};

// Cuts one line (without its CR). A line of five characters or fewer gives nothing.
std::optional<ChatEvent> CutLine(std::string_view Line);
