#pragma once
// Where bytes of one kind stand among up to 64 bytes, as a mask (bit i for byte i): the receive
// path finds the ends of lines and the blanks between words with one pass over a block instead
// of a test per byte. Sixteen bytes a step where the processor has SSE2, one at a time
// elsewhere. Pure: bytes in, bits out.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ByteMask {

// The bytes equal to C among the Size bytes from Data (at most 32), reading nothing outside
// [Low, High), which holds them. With sixteen bytes or more to read from there this takes two
// loads and no copy: the short words at the head of a line cost no more than a long one.
inline std::uint64_t EqualNear(const char* Data, std::size_t Size, char C, const char* Low, const char* High) {
#if defined(__SSE2__)
  const __m128i c = _mm_set1_epi8(C);
  const auto at = [c](const char* p) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), c))));
  };
  const std::uint64_t keep = (std::uint64_t{1} << Size) - 1;
  if (Size >= 16) return (at(Data) | at(Data + Size - 16) << (Size - 16)) & keep;  // the loads overlap
  if (High - Low >= 16) {
    const char* const from = High - Data >= 16 ? Data : High - 16;  // sixteen bytes that hold them
    return at(from) >> (Data - from) & keep;
  }
#endif
  static_cast<void>(Low), static_cast<void>(High);
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < Size; ++i)
    if (Data[i] == C) mask |= std::uint64_t{1} << i;
  return mask;
}

// The bytes equal to C among the Size bytes from Data (at most 64), or with Fold, equal to C
// with ASCII case ignored (C then a lowercase letter). Nothing outside them is read: sixteen
// bytes a load, the last load overlapping the one before; fewer than sixteen, one at a time.
inline std::uint64_t EqualFolded(const char* Data, std::size_t Size, char C, bool Fold) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  if (Size >= 16) {
    const __m128i c = _mm_set1_epi8(C);
    const __m128i fold = _mm_set1_epi8(Fold ? 0x20 : 0);
    const auto at = [&](const char* p) {
      const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold);
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c))));
    };
    std::size_t i = 0;
    for (; Size - i >= 16; i += 16) mask |= at(Data + i) << i;
    if (i < Size) mask |= at(Data + Size - 16) << (Size - 16);
    return mask;
  }
#endif
  const char fold = Fold ? 0x20 : 0;
  for (std::size_t i = 0; i < Size; ++i)
    if (static_cast<char>(Data[i] | fold) == C) mask |= std::uint64_t{1} << i;
  return mask;
}

// The bytes at or below Max among the Size bytes from Data (at most 64). Nothing past them is
// read.
inline std::uint64_t AtMost(const char* Data, std::size_t Size, unsigned char Max) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i m = _mm_set1_epi8(static_cast<char>(Max));
  const auto at = [m](const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, m), x))));
  };
  std::size_t i = 0;
  for (; Size - i >= 16; i += 16) mask |= at(Data + i) << i;
  if (i < Size) {
    // The last piece goes through a copy, so the load stays inside the bytes given.
    char tail[16] = {};
    std::memcpy(tail, Data + i, Size - i);
    mask |= (at(tail) & ((std::uint64_t{1} << (Size - i)) - 1)) << i;
  }
#else
  for (std::size_t i = 0; i < Size; ++i)
    if (static_cast<unsigned char>(Data[i]) <= Max) mask |= std::uint64_t{1} << i;
#endif
  return mask;
}

}  // namespace ByteMask
