#include "CodePage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F; the rest of the high half is Latin-1.
constexpr std::array<char16_t, 32> HighControls = {
    u'\u20AC', UnassignedByte, u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', UnassignedByte, u'\u017D', UnassignedByte,
    UnassignedByte, u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', UnassignedByte, u'\u017E', u'\u0178',
};

enum class Form { Ascii, Utf8, Bytes };

// Whether the bytes are plain ASCII, valid UTF-8 with a multi-byte sequence, or neither.
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Form Classify(std::string_view Bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(Bytes.data());
  const auto* const end = p + Bytes.size();
  bool multi = false;
  while (p < end) {
    const std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int follow = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return Form::Bytes;
    }
    if (end - p <= follow) return Form::Bytes;
    if (p[1] < low || p[1] > high) return Form::Bytes;
    for (int i = 2; i <= follow; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return Form::Bytes;
    p += follow + 1;
    multi = true;
  }
  return multi ? Form::Utf8 : Form::Ascii;
}

// The Windows-1252 byte of a character, or -1 when the code page has none for it.
int CodePageByte(char16_t Character) {
  if (Character < 0x80 || (Character >= 0xA0 && Character <= 0xFF)) return Character;
  if (Character == UnassignedByte) return -1;
  for (std::size_t i = 0; i < HighControls.size(); ++i)
    if (HighControls[i] == Character) return static_cast<int>(0x80 + i);
  return -1;
}

bool FitsCodePage(QStringView Text) {
  for (const QChar c : Text)
    if (CodePageByte(c.unicode()) < 0) return false;
  return true;
}

void AppendCodePage(std::string& Out, QStringView Text) {
  for (const QChar c : Text) Out.push_back(static_cast<char>(CodePageByte(c.unicode())));
}

void AppendUtf8(std::string& Out, QStringView Text) {
  const QByteArray bytes = Text.toUtf8();
  Out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

QString FromBytes(std::string_view Bytes) {
  const auto size = static_cast<qsizetype>(Bytes.size());
  QString text;
  switch (Classify(Bytes)) {
    case Form::Ascii:
      text = QString::fromLatin1(Bytes.data(), size);
      break;
    case Form::Utf8:
      text = QString::fromUtf8(Bytes.data(), size);
      break;
    case Form::Bytes:
      text = QString::fromLatin1(Bytes.data(), size);
      for (QChar& c : text)
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F) c = QChar(HighControls[c.unicode() - 0x80]);
      break;
  }
  if (Bytes.find('\r') != std::string_view::npos) text.replace(QLatin1Char('\r'), QChar(CarriageReturnMark));
  return text;
}

bool ShownAsUtf8(std::string_view Bytes) { return Classify(Bytes) == Form::Utf8; }

std::string ToBytes(const QString& Text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(Text.size()));
  if (FitsCodePage(Text))
    AppendCodePage(bytes, Text);
  else
    AppendUtf8(bytes, Text);
  return bytes;
}

std::string ToBytes(const QString& Text, std::span<const TKnownBytes> Known) {
  // Cut the text into free runs and known pieces, left to right; where two pieces start at the
  // same place the longer one wins.
  struct Run {
    qsizetype From;
    qsizetype Length;
    const TKnownBytes* Piece;  // null for free text
  };
  std::vector<Run> runs;
  qsizetype at = 0;
  while (at < Text.size()) {
    qsizetype bestAt = -1;
    const TKnownBytes* best = nullptr;
    for (const TKnownBytes& piece : Known) {
      if (piece.Shown.isEmpty()) continue;
      const qsizetype found = Text.indexOf(piece.Shown, at);
      if (found < 0) continue;
      if (bestAt < 0 || found < bestAt || (found == bestAt && piece.Shown.size() > best->Shown.size())) {
        bestAt = found;
        best = &piece;
      }
    }
    if (!best) {
      runs.push_back({at, Text.size() - at, nullptr});
      break;
    }
    if (bestAt > at) runs.push_back({at, bestAt - at, nullptr});
    runs.push_back({bestAt, best->Shown.size(), best});
    at = bestAt + best->Shown.size();
  }

  bool utf8 = false;
  for (const Run& run : runs) {
    if (run.Piece)
      utf8 = utf8 || Classify(run.Piece->Bytes) == Form::Utf8;
    else
      utf8 = utf8 || !FitsCodePage(QStringView(Text).mid(run.From, run.Length));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(Text.size()));
  for (const Run& run : runs) {
    if (run.Piece)
      bytes += run.Piece->Bytes;
    else if (utf8)
      AppendUtf8(bytes, QStringView(Text).mid(run.From, run.Length));
    else
      AppendCodePage(bytes, QStringView(Text).mid(run.From, run.Length));
  }
  return bytes;
}
