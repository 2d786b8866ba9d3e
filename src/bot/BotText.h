#pragma once
// The bot's text rules, as pure functions: names compared as the gateway compares them, a
// spoken line that can never be taken for a gateway command, key words with stars, ages.

#include <cstdint>
#include <string>
#include <string_view>

// Names and words compared without regard to ASCII case, as the gateway compares names.
// Inline: the bot compares names on every line.
inline bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < A.size(); ++i)
    if (lower(A[i]) != lower(B[i])) return false;
  return true;
}
std::string LowerName(std::string_view Name);

// Text for the channel that the gateway cannot run as one of its commands: leading blanks and
// slashes are dropped ("/ban Ann" is said as "ban Ann"). Empty when nothing else is left.
std::string SpokenText(std::string_view Text);

// Text cut to at most MaxBytes, at the last blank that allows it (else at MaxBytes), so that
// it goes out as one line: a line cut into pieces on the way could start a piece with "/".
std::string OneLine(std::string_view Text, std::size_t MaxBytes);

// True when Text matches Pattern, in which "*" stands for any run of characters (none
// included) and every other character for itself; case is ignored unless CaseSensitive.
bool StarMatch(std::string_view Pattern, std::string_view Text, bool CaseSensitive = false);

// A StarMatch pattern looked at once, for one asked about every line: a key word between two
// stars, the usual pattern, is then a plain search for the word.
class TStarPattern {
 public:
  TStarPattern(std::string_view Pattern, bool CaseSensitive);
  bool Matches(std::string_view Text) const;
  bool CaseSensitive() const { return FCaseSensitive; }

 private:
  std::string FPattern;
  bool FCaseSensitive;
  bool FWord;  // a word between two stars
};

// Every "Token" in Text replaced by Value; the replacement is not searched again.
std::string ReplaceAll(std::string_view Text, std::string_view Token, std::string_view Value);

// A span of time for a person: "12 seconds", "5 minutes", "3 hours 20 minutes", "2 days 4 hours".
std::string FormatSpan(std::int64_t Milliseconds);

// The first blank-separated word of Text, and the rest after the blanks that follow it.
struct TWordSplit {
  std::string_view Word;
  std::string_view Rest;
};
TWordSplit SplitWord(std::string_view Text);
