#pragma once
// A text looked for in the chat log, case ignored. The log keeps its lines as bytes; a line
// holds a match where the line, as the screen shows it, holds the text. Plain ASCII text (what
// is nearly always typed) is found in the bytes themselves, so that a long log is searched
// without turning its lines into characters.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TFindText {
 public:
  TFindText() = default;
  explicit TFindText(const QString& Text);

  const QString& Text() const { return FText; }
  bool Empty() const { return FText.isEmpty(); }
  // Characters of one match.
  int Length() const { return static_cast<int>(FText.size()); }

  // Matches in the line, counted from the left, none overlapping another.
  std::size_t Count(std::string_view Line) const;
  // Where the line's matches begin, in characters of the line as the screen shows it.
  std::vector<int> Columns(std::string_view Line) const;

 private:
  // Calls OnHit with the byte offset of each match of ASCII text until it returns false.
  template <class Hit>
  void ScanAscii(std::string_view Line, Hit OnHit) const;

  QString FText;
  bool FAscii = true;
  std::string FLower;  // ASCII text in lower case
  // How far the text may move on when the byte under its last character does not match.
  std::array<std::uint32_t, 256> FSkip{};
};
