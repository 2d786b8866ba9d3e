#include "LogText.h"

#include <QString>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePage.h"

namespace {

// Printable ASCII only, as nearly every line is: looked at sixteen bytes a step.
bool PlainAscii(std::string_view Bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
  __m128i odd = _mm_setzero_si128();
  for (; Bytes.size() - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes.data() + i));
    // At or below 0x1F, 0x7F itself, or 0x80 and above (the top bit).
    odd = _mm_or_si128(odd, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x), _mm_cmpeq_epi8(x, del)));
    odd = _mm_or_si128(odd, x);
  }
  if (_mm_movemask_epi8(odd) != 0) return false;
#endif
  for (; i < Bytes.size(); ++i)
    if (static_cast<unsigned char>(static_cast<unsigned char>(Bytes[i]) - 0x20) >= 0x5F) return false;
  return true;
}

constexpr char StandIn = '?';

}  // namespace

void AppendLogText(std::string& Out, std::string_view Bytes) {
  if (PlainAscii(Bytes)) {
    Out.append(Bytes);
    return;
  }
  bool high = false;
  for (const char c : Bytes) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) {
    // ASCII with control bytes: the stand-in byte for byte.
    const std::size_t from = Out.size();
    Out.append(Bytes);
    for (std::size_t i = from; i < Out.size(); ++i) {
      const auto c = static_cast<unsigned char>(Out[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) Out[i] = StandIn;
    }
    return;
  }
  // Beyond ASCII: as the screen reads it, where the C1 controls (U+0080 to U+009F, which a
  // terminal also obeys) are characters of their own. UTF-8 is already what is written: in it
  // a C1 control is 0xC2 and a byte from 0x80 to 0x9F, which no other character's bytes hold
  // together.
  if (ShownAsUtf8(Bytes)) {
    Out.reserve(Out.size() + Bytes.size());
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(Bytes[i]);
      if (c == 0xC2 && i + 1 < Bytes.size() && static_cast<unsigned char>(Bytes[i + 1]) < 0xA0) {
        Out.push_back(StandIn);
        ++i;
      } else {
        Out.push_back((c < 0x20 && c != '\t') || c == 0x7F ? StandIn : Bytes[i]);
      }
    }
    return;
  }
  QString text = FromBytes(Bytes);
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control && c != QLatin1Char('\t')) c = QLatin1Char(StandIn);
  const QByteArray utf8 = text.toUtf8();
  Out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}
