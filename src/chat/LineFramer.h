#pragma once
// Cuts a received byte stream into lines: a line ends at CR; LF and NUL bytes are dropped
// wherever they stand; a line that reaches its limit (64 KiB unless told otherwise) without a CR is handed on as it is
// and collection starts again, so memory stays bounded whatever the peer sends. The bytes of
// an unfinished line are kept until the next block, so a stream gives the same lines however
// it is split into blocks. Pure: bytes in, lines out.

#include "ByteMask.h"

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
  template <class OnLine>
  static bool Call(OnLine& On, std::string_view Line);
  template <class OnLine>
  bool Emit(OnLine& On);
  template <class OnLine>
  bool Collect(std::string_view Bytes, OnLine& On);

  std::size_t FMaxLine;
  std::string FLine;  // the unfinished line
};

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
  const char* p = Bytes.data();  // where the current piece begins
  const char* const end = p + Bytes.size();
  // The block is looked at 64 bytes at a time: one mask flags every byte at or below CR, which
  // takes in CR, LF and NUL; a flagged tab or other control byte is passed over as part of the
  // line.
  for (const char* chunk = p; chunk != end;) {
    const std::size_t size = static_cast<std::size_t>(end - chunk) < 64 ? static_cast<std::size_t>(end - chunk) : 64;
    for (std::uint64_t flagged = ByteMask::AtMost(chunk, size, 0x0D); flagged != 0; flagged &= flagged - 1) {
      const char* const q = chunk + std::countr_zero(flagged);
      if (*q != '\r' && *q != '\n' && *q != '\0') continue;
      const std::string_view piece(p, static_cast<std::size_t>(q - p));
      p = q + 1;
      // The LF that nearly always follows a CR is dropped with it, without a turn of its own.
      if (const auto next = static_cast<std::size_t>(q - chunk) + 1; *q == '\r' && next < size && *p == '\n') {
        ++p;
        flagged &= ~(std::uint64_t{1} << next);
      }
      if (*q == '\r' && FLine.empty() && piece.size() < FMaxLine) {
        if (!Call(On, piece)) return false;  // a whole line inside this block
      } else {
        if (!Collect(piece, On)) return false;
        if (*q == '\r' && !Emit(On)) return false;
      }
    }
    chunk += size;
  }
  return Collect(std::string_view(p, static_cast<std::size_t>(end - p)), On);
}
