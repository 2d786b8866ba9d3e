#include "FindText.h"

#include <cstring>

#include "CodePage.h"

namespace {

constexpr std::array<std::uint8_t, 256> MakeFold() {
  std::array<std::uint8_t, 256> fold{};
  for (int i = 0; i < 256; ++i) fold[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
  return fold;
}
constexpr std::array<std::uint8_t, 256> Fold = MakeFold();

bool HasHighByte(std::string_view Bytes) {
  const char* p = Bytes.data();
  std::size_t n = Bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return true;
  }
  for (; n; ++p, --n)
    if (static_cast<unsigned char>(*p) & 0x80) return true;
  return false;
}

// Characters (UTF-16 units) that the first Bytes of a valid UTF-8 line make on screen.
int Utf16Units(std::string_view Bytes) {
  int units = 0;
  for (unsigned char b : Bytes) {
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte forms need a surrogate pair
  }
  return units;
}

}  // namespace

TFindText::TFindText(const QString& Text) : FText(Text) {
  for (QChar c : Text)
    if (c.unicode() >= 0x80) FAscii = false;
  if (!FAscii || Text.isEmpty()) return;
  FLower = Text.toLatin1().toLower().toStdString();
  const std::size_t m = FLower.size();
  FSkip.fill(static_cast<std::uint32_t>(m));
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const auto c = static_cast<unsigned char>(FLower[i]);
    const auto skip = static_cast<std::uint32_t>(m - 1 - i);
    FSkip[c] = skip;
    if (c >= 'a' && c <= 'z') FSkip[c - ('a' - 'A')] = skip;
  }
}

// The first place from From on, before End, where the byte is First with ASCII case folded;
// End when there is none. Eight bytes are looked at together.
std::size_t NextFirst(const unsigned char* Bytes, std::size_t From, std::size_t End, unsigned char First) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  constexpr std::uint64_t Highs = 0x8080808080808080ull;
  // A lower-case letter matches its upper case too: setting bit 5 of every byte folds exactly
  // those two together. Any other character is compared as it is.
  const bool letter = First >= 'a' && First <= 'z';
  const std::uint64_t fold = letter ? 0x2020202020202020ull : 0;
  const std::uint64_t want = Ones * First;
  std::size_t i = From;
  for (; i + 8 <= End; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, Bytes + i, 8);
    const std::uint64_t t = (word | fold) ^ want;
    // Some byte of t is zero: a candidate among these eight (the test never misses one).
    if ((t - Ones) & ~t & Highs)
      for (std::size_t j = i; j < i + 8; ++j)
        if (Fold[Bytes[j]] == First) return j;
  }
  for (; i < End; ++i)
    if (Fold[Bytes[i]] == First) return i;
  return End;
}

template <class Hit>
void TFindText::ScanAscii(std::string_view Line, Hit OnHit) const {
  const std::size_t m = FLower.size();
  const std::size_t n = Line.size();
  if (m == 0 || m > n) return;
  const auto* h = reinterpret_cast<const unsigned char*>(Line.data());
  const auto* k = reinterpret_cast<const unsigned char*>(FLower.data());
  if (m < 4) {
    // A short text skips little: its first character is looked for eight bytes at a time.
    const std::size_t end = n - m + 1;
    for (std::size_t pos = NextFirst(h, 0, end, k[0]); pos < end; pos = NextFirst(h, pos, end, k[0])) {
      std::size_t i = 1;
      while (i < m && Fold[h[pos + i]] == k[i]) ++i;
      if (i < m) {
        ++pos;
        continue;
      }
      if (!OnHit(pos)) return;
      pos += m;
    }
    return;
  }
  // Horspool's search with ASCII case folded: on a long log most positions are skipped.
  const unsigned char last = k[m - 1];
  std::size_t pos = 0;
  while (pos <= n - m) {
    const unsigned char b = h[pos + m - 1];
    if (Fold[b] == last) {
      std::size_t i = 0;
      while (i + 1 < m && Fold[h[pos + i]] == k[i]) ++i;
      if (i + 1 >= m) {
        if (!OnHit(pos)) return;
        pos += m;
        continue;
      }
    }
    pos += FSkip[b];
  }
}

std::size_t TFindText::Count(std::string_view Line) const {
  if (FText.isEmpty()) return 0;
  std::size_t count = 0;
  if (FAscii) {
    ScanAscii(Line, [&count](std::size_t) {
      ++count;
      return true;
    });
    return count;
  }
  // Text beyond ASCII can only stand in a line that has bytes beyond ASCII.
  if (!HasHighByte(Line)) return 0;
  const QString shown = FromBytes(Line);
  for (qsizetype at = shown.indexOf(FText, 0, Qt::CaseInsensitive); at >= 0;
       at = shown.indexOf(FText, at + FText.size(), Qt::CaseInsensitive))
    ++count;
  return count;
}

std::vector<int> TFindText::Columns(std::string_view Line) const {
  std::vector<int> columns;
  if (FText.isEmpty()) return columns;
  if (FAscii) {
    // In Windows-1252 every byte is one character; in UTF-8 the bytes before a match are counted.
    const bool utf8 = HasHighByte(Line) && ShownAsUtf8(Line);
    ScanAscii(Line, [&](std::size_t Offset) {
      columns.push_back(utf8 ? Utf16Units(Line.substr(0, Offset)) : static_cast<int>(Offset));
      return true;
    });
    return columns;
  }
  if (!HasHighByte(Line)) return columns;
  const QString shown = FromBytes(Line);
  for (qsizetype at = shown.indexOf(FText, 0, Qt::CaseInsensitive); at >= 0;
       at = shown.indexOf(FText, at + FText.size(), Qt::CaseInsensitive))
    columns.push_back(static_cast<int>(at));
  return columns;
}
