#pragma once
// Cuts a received byte stream into lines: a line ends at CR; LF and NUL bytes are dropped
// wherever they stand; a line that reaches its limit (64 KiB unless told otherwise) without a CR is handed on as it is
// and collection starts again, so memory stays bounded whatever the peer sends. The bytes of
// an unfinished line are kept until the next block, so a stream gives the same lines however
// it is split into blocks. Pure: bytes in, lines out.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

class LineFramer {
 public:
  static constexpr std::size_t DefaultMaxLine = 64 * 1024;

  explicit LineFramer(std::size_t MaxLine = DefaultMaxLine) : FMaxLine(MaxLine < 1 ? 1 : MaxLine) {}

  // Calls On(std::string_view Line) for each finished line, in order. A line that lies whole
  // inside Bytes is handed on as a view into Bytes, without a copy. On may call Reset. When On
  // returns a bool, false stops the feed at once without touching the framer again (On may
  // have ended its owner's life) and Feed returns false.
  template <class OnLine>
  bool Feed(std::string_view Bytes, OnLine&& On);

  // Forgets the unfinished line.
  void Reset() { FLine.clear(); }
  std::size_t Pending() const { return FLine.size(); }

 private:
  static const char* FindBreak(const char* p, const char* end);
  template <class OnLine>
  static bool Call(OnLine& On, std::string_view Line);
  template <class OnLine>
  bool Emit(OnLine& On);
  template <class OnLine>
  bool Collect(std::string_view Bytes, OnLine& On);

  std::size_t FMaxLine;
  std::string FLine;  // the unfinished line
};

inline const char* LineFramer::FindBreak(const char* p, const char* end) {
  // CR, LF and NUL are all below 0x0E. Eight bytes at a time are tested for a byte below that;
  // the lowest one flagged is exact (a borrow only disturbs the bytes above it).
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      const std::uint64_t low = (x - ones * 0x0E) & ~x & highs;
      if (low == 0) {
        p += 8;
        continue;
      }
      p += std::countr_zero(low) / 8;
      const auto c = static_cast<unsigned char>(*p);
      if (c == 0x0D || c == 0x0A || c == 0x00) return p;
      ++p;  // a tab or another control byte: part of the line
    }
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0x0D || c == 0x0A || c == 0x00) return p;
  }
  return end;
}

template <class OnLine>
bool LineFramer::Call(OnLine& On, std::string_view Line) {
  if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::string_view>, bool>) {
    return On(Line);
  } else {
    On(Line);
    return true;
  }
}

template <class OnLine>
bool LineFramer::Emit(OnLine& On) {
  // The line leaves the buffer before it is handed on: a handler that resets or feeds more
  // cannot pull it out from under the view.
  std::string line;
  line.swap(FLine);
  return Call(On, std::string_view(line));
}

template <class OnLine>
bool LineFramer::Collect(std::string_view Bytes, OnLine& On) {
  while (!Bytes.empty()) {
    const std::size_t room = FMaxLine - FLine.size();
    const std::size_t take = Bytes.size() < room ? Bytes.size() : room;
    FLine.append(Bytes.data(), take);
    Bytes.remove_prefix(take);
    if (FLine.size() == FMaxLine && !Emit(On)) return false;
  }
  return true;
}

template <class OnLine>
bool LineFramer::Feed(std::string_view Bytes, OnLine&& On) {
  const char* p = Bytes.data();
  const char* const end = p + Bytes.size();
  while (p != end) {
    // Up to the next CR, LF or NUL. All three are at or below CR, so most bytes take one test.
    const char* q = FindBreak(p, end);
    const std::string_view piece(p, static_cast<std::size_t>(q - p));
    if (q != end && *q == '\r' && FLine.empty() && piece.size() < FMaxLine) {
      if (!Call(On, piece)) return false;  // a whole line inside this block
    } else {
      if (!Collect(piece, On)) return false;
      if (q != end && *q == '\r' && !Emit(On)) return false;
    }
    p = q == end ? end : q + 1;
  }
  return true;
}
