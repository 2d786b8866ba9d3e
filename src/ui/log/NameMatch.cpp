/*
 * Tries the places where the name occurs and accepts the first whose two edges are word
 * boundaries. SaysName compares bytes when both strings are ASCII and decodes both through
 * FromBytes otherwise, with the same edge rule in both branches.
 */
#include "NameMatch.h"

#include <QString>

#include "CodePage.h"

namespace {

bool IsAscii(std::string_view Bytes) {
  for (char c : Bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool AsciiWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool WordCharacter(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

}  // namespace

bool SaysName(std::string_view Text, std::string_view Name) {
  if (Name.empty() || Text.size() < Name.size()) return false;
  if (IsAscii(Text) && IsAscii(Name)) {
    // The usual case, without turning the bytes into characters.
    for (std::size_t at = 0; at + Name.size() <= Text.size(); ++at) {
      std::size_t i = 0;
      while (i < Name.size() && Lower(Text[at + i]) == Lower(Name[i])) ++i;
      if (i < Name.size()) continue;
      // An edge passes if the character on either side of it is no word character: for "bob" in
      // "bobby" the start passes, but the end fails between 'b' and 'b'.
      const bool startsWord = at == 0 || !AsciiWordCharacter(Text[at - 1]) || !AsciiWordCharacter(Name.front());
      const bool endsWord = at + Name.size() == Text.size() || !AsciiWordCharacter(Text[at + Name.size()]) ||
                            !AsciiWordCharacter(Name.back());
      if (startsWord && endsWord) return true;
    }
    return false;
  }
  const QString text = FromBytes(Text);
  const QString name = FromBytes(Name);
  // Moving on by one keeps overlapping candidates: for "é é" in "bé é é" the match at 1 fails
  // after 'b', and the one at 3 is accepted.
  for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
    const bool startsWord = at == 0 || !WordCharacter(text[at - 1]) || !WordCharacter(name.front());
    const bool endsWord =
        at + name.size() == text.size() || !WordCharacter(text[at + name.size()]) || !WordCharacter(name.back());
    if (startsWord && endsWord) return true;
  }
  return false;
}
