/*
 * Works on text byte by byte and folds case for ASCII letters only. Star patterns take one of two
 * ways: a single word between two stars becomes a block search for its first byte, and anything
 * else goes to the back-tracking matcher. StarMatch makes that choice on every call, TStarPattern
 * once when it is built. Functions that return views point into the caller's text, which must
 * outlive the result.
 */
#include "BotText.h"

#include <algorithm>
#include <bit>

#include "ByteMask.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  return Text;
}

std::string Plural(std::int64_t Count, const char* Unit) {
  return std::to_string(Count) + " " + Unit + (Count == 1 ? "" : "s");
}

// Whether Needle (not empty) occurs in Text, as StarMatch compares characters: its first
// character is looked for 64 bytes at a time, and only where it stands is the rest compared.
bool Contains(std::string_view Text, std::string_view Needle, bool CaseSensitive) {
  // Also keeps the unsigned subtraction for starts below from wrapping round.
  if (Needle.size() > Text.size()) return false;
  const char first = Needle.front();
  // Case folds by one bit for letters only.
  const bool fold = !CaseSensitive && Lower(first) != Upper(first);
  const char c = fold ? Lower(first) : first;
  const std::string_view rest = Needle.substr(1);
  // Ten bytes of text and a needle of three leave eight places, 0 to 7.
  const std::size_t starts = Text.size() - Needle.size() + 1;  // the places it can start
  for (std::size_t block = 0; block < starts; block += 64) {
    const std::size_t size = std::min<std::size_t>(64, starts - block);
    // Each set bit is a candidate; mask & (mask - 1) clears the lowest, so bits 2 and 4 are tried
    // in that order.
    for (std::uint64_t mask = ByteMask::EqualFolded(Text.data() + block, size, c, fold); mask != 0; mask &= mask - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask));
      // For a needle of one character both sides are empty, and the first character alone decides.
      const std::string_view here = Text.substr(at + 1, rest.size());
      if (CaseSensitive ? here == rest : SameName(here, rest)) return true;
    }
  }
  return false;
}

}  // namespace

std::string LowerName(std::string_view Name) {
  std::string lowered(Name);
  for (char& c : lowered) c = Lower(c);
  return lowered;
}

std::string SpokenText(std::string_view Text) {
  // Blanks, tabs and other control bytes too: a gateway that trims them must still see talk.
  while (!Text.empty() && (Text.front() == '/' || static_cast<unsigned char>(Text.front()) <= 0x20))
    Text.remove_prefix(1);
  return std::string(Text);
}

std::string OneLine(std::string_view Text, std::size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return std::string(Text);
  // One byte past the limit is looked at too: "hello world" cut to 5 finds the blank at 5 and
  // keeps all of "hello".
  const std::size_t blank = Text.substr(0, MaxBytes + 1).rfind(' ');
  const std::size_t cut = blank != std::string_view::npos && blank > 0 ? blank : MaxBytes;
  return std::string(TrimBlanks(Text.substr(0, cut)));
}

namespace {

// Greedy with one back-track point: linear in practice, never exponential.
bool MatchStars(std::string_view Pattern, std::string_view Text, bool CaseSensitive) {
  const auto same = [CaseSensitive](char a, char b) { return CaseSensitive ? a == b : Lower(a) == Lower(b); };
  std::size_t p = 0, t = 0;
  // star is the last star met; resume is where the text after its run begins.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < Text.size()) {
    if (p < Pattern.size() && Pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < Pattern.size() && same(Pattern[p], Text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and the rest is tried again: "*ab" on "aab" fails
      // at the second "a", then matches from there. Earlier stars need no retry, since they
      // already took the shortest run.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == '*') ++p;
  return p == Pattern.size();
}

// A key word between two stars, the usual pattern: what is between them, else empty.
std::string_view WordBetweenStars(std::string_view Pattern) {
  // "*" and "**" hold no word and must give empty, because Contains needs a first character.
  if (Pattern.size() <= 2 || Pattern.front() != '*' || Pattern.back() != '*') return {};
  const std::string_view word = Pattern.substr(1, Pattern.size() - 2);
  return word.find('*') == std::string_view::npos ? word : std::string_view();
}

}  // namespace

bool StarMatch(std::string_view Pattern, std::string_view Text, bool CaseSensitive) {
  const std::string_view word = WordBetweenStars(Pattern);
  return word.empty() ? MatchStars(Pattern, Text, CaseSensitive) : Contains(Text, word, CaseSensitive);
}

// Only a flag is kept for the word: a stored view into FPattern could dangle once the object is
// copied or moved.
TStarPattern::TStarPattern(std::string_view Pattern, bool CaseSensitive)
    : FPattern(Pattern), FCaseSensitive(CaseSensitive), FWord(!WordBetweenStars(Pattern).empty()) {}

bool TStarPattern::Matches(std::string_view Text) const {
  const std::string_view pattern(FPattern);
  return FWord ? Contains(Text, pattern.substr(1, pattern.size() - 2), FCaseSensitive)
               : MatchStars(pattern, Text, FCaseSensitive);
}

std::string ReplaceAll(std::string_view Text, std::string_view Token, std::string_view Value) {
  // An empty token would be found at every position without moving on, and the loop would never
  // end.
  if (Token.empty()) return std::string(Text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = Text.find(Token, from)) != std::string_view::npos; from = at + Token.size()) {
    out.append(Text.substr(from, at - from));
    out.append(Value);
  }
  out.append(Text.substr(from));
  return out;
}

std::string FormatSpan(std::int64_t Milliseconds) {
  const std::int64_t seconds = Milliseconds < 0 ? 0 : Milliseconds / 1000;
  const std::int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  // Smaller units are dropped, not rounded: 90061000 ms is "1 day 1 hour".
  if (days > 0) return Plural(days, "day") + (hours % 24 ? " " + Plural(hours % 24, "hour") : "");
  if (hours > 0) return Plural(hours, "hour") + (minutes % 60 ? " " + Plural(minutes % 60, "minute") : "");
  if (minutes > 0) return Plural(minutes, "minute");
  return Plural(seconds, "second");
}

TWordSplit SplitWord(std::string_view Text) {
  Text = TrimBlanks(Text);
  const std::size_t blank = Text.find(' ');
  if (blank == std::string_view::npos) return {Text, {}};
  // "ban   Ann" gives "ban" and "Ann"; only spaces separate, so a tab stays inside its word.
  return {Text.substr(0, blank), TrimBlanks(Text.substr(blank + 1))};
}
