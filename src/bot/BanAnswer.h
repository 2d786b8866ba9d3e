#pragma once
// What a line from the gateway says about a ban the bot sent. The gateway names no command in
// its answers, so they are read by their text alone; a text that cannot be tied to a ban (the
// error of a whisper to someone offline, of a /whois of a typo, of a line in a moderated
// channel) is no answer. Pure.

#include <string_view>

enum class TBanAnswerKind {
  None,         // not an answer to a ban
  Banned,       // "NAME has been banned by WHO."
  NoRights,     // the bot lacks the rights to ban in this channel
  NotThisUser,  // this one cannot be banned: an administrator, an operator, no such account
};

struct TBanAnswer {
  TBanAnswerKind Kind = TBanAnswerKind::None;
  std::string_view Name;  // whom, for Banned
};

// Error: the line came as an error (1019), else as information (1018).
TBanAnswer ReadBanAnswer(std::string_view Text, bool Error);
