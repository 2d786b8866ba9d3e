#pragma once
// Cuts a received byte stream into lines: a line ends at LF, and a CR right before the LF is
// part of the line end; a CR anywhere else is a byte of the line, never an end of it, so that
// a text which holds a CR cannot make a line that the gateway never sent. NUL bytes are dropped
// wherever they stand. A line keeps at most its limit (64 KiB unless told otherwise): the bytes
// past it, up to the line end, are dropped and counted, never taken as a line of their own, so
// memory stays bounded whatever the peer sends and a long text cannot end in a line of its own.
// The bytes of an unfinished line are kept until the next block, so a stream gives the same
// lines however it is split into blocks. Pure: bytes in, lines out.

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

  // Calls On(std::string_view Line), or On(std::string_view Line, std::size_t Dropped) where
  // Dropped counts the bytes dropped past the limit (nearly always 0), for each finished line,
  // in order. A line that lies whole inside Bytes is handed on as a view into Bytes, without a
  // copy. On may call Reset. When On returns a bool, false stops the feed at once without
  // touching the framer again (On may have ended its owner's life) and Feed returns false.
  template <class OnLine>
  bool Feed(std::string_view Bytes, OnLine&& On);

  // Forgets the unfinished line.
  void Reset() {
    FLine.clear();
    FOver = 0;
    FOverCr = false;
  }
  std::size_t Pending() const { return FLine.size(); }

 private:
  template <class OnLine>
  static bool Call(OnLine& On, std::string_view Line, std::size_t Dropped);
  // The unfinished line has reached its LF.
  template <class OnLine>
  bool End(OnLine& On);
  void Collect(std::string_view Bytes);

  std::size_t FMaxLine;
  std::string FLine;     // the unfinished line, up to the limit
  std::size_t FOver = 0;  // the bytes of the unfinished line past the limit
  bool FOverCr = false;  // the last of those was a CR: the line end's, if the LF follows
};

template <class OnLine>
bool LineFramer::Call(OnLine& On, std::string_view Line, std::size_t Dropped) {
  if constexpr (std::is_invocable_v<OnLine&, std::string_view, std::size_t>) {
    if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::string_view, std::size_t>, bool>) {
      return On(Line, Dropped);
    } else {
      On(Line, Dropped);
      return true;
    }
  } else if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::string_view>, bool>) {
    return On(Line);
  } else {
    On(Line);
    return true;
  }
}

inline void LineFramer::Collect(std::string_view Bytes) {
  if (Bytes.empty()) return;
  if (FOver == 0) {
    const std::size_t room = FMaxLine - FLine.size();
    const std::size_t take = Bytes.size() < room ? Bytes.size() : room;
    FLine.append(Bytes.data(), take);
    Bytes.remove_prefix(take);
    if (Bytes.empty()) return;
  }
  FOver += Bytes.size();
  FOverCr = Bytes.back() == '\r';
}

template <class OnLine>
bool LineFramer::End(OnLine& On) {
  std::size_t dropped = FOver;
  if (dropped != 0)
    dropped -= FOverCr ? 1 : 0;
  else if (!FLine.empty() && FLine.back() == '\r')
    FLine.pop_back();
  FOver = 0;
  FOverCr = false;
  // The line leaves the buffer before it is handed on: a handler that resets or feeds more
  // cannot pull it out from under the view.
  std::string line;
  line.swap(FLine);
  return Call(On, std::string_view(line), dropped);
}

template <class OnLine>
bool LineFramer::Feed(std::string_view Bytes, OnLine&& On) {
  const char* p = Bytes.data();  // where the current piece begins
  const char* const end = p + Bytes.size();
  // The block is looked at 64 bytes at a time: one mask flags every byte at or below LF, which
  // takes in LF and NUL; a flagged tab or other control byte is passed over as part of the line.
  for (const char* chunk = p; chunk != end;) {
    const std::size_t size = static_cast<std::size_t>(end - chunk) < 64 ? static_cast<std::size_t>(end - chunk) : 64;
    for (std::uint64_t flagged = ByteMask::AtMost(chunk, size, '\n'); flagged != 0; flagged &= flagged - 1) {
      const char* const q = chunk + std::countr_zero(flagged);
      if (*q != '\n' && *q != '\0') continue;
      const std::string_view piece(p, static_cast<std::size_t>(q - p));
      p = q + 1;
      if (*q == '\0') {
        Collect(piece);
        continue;
      }
      if (FLine.empty() && FOver == 0) {
        // A whole line inside this block, without the CR of its CR LF.
        const std::size_t length = piece.size() - (!piece.empty() && piece.back() == '\r' ? 1 : 0);
        if (length <= FMaxLine) {
          if (!Call(On, piece.substr(0, length), 0)) return false;
          continue;
        }
      }
      Collect(piece);
      if (!End(On)) return false;
    }
    chunk += size;
  }
  Collect(std::string_view(p, static_cast<std::size_t>(end - p)));
  return true;
}
