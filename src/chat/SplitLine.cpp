#include "SplitLine.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length (2 to 4) of the valid multi-byte UTF-8 character that starts at At, or 0.
std::size_t SequenceAt(std::string_view Bytes, std::size_t At) {
  const auto c = static_cast<unsigned char>(Bytes[At]);
  std::size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (Bytes.size() - At < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!IsContinuation(Bytes[At + k])) return 0;
    cp = (cp << 6) | (static_cast<unsigned char>(Bytes[At + k]) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// Where the character that holds byte At begins. A line may mix UTF-8 text with the code page
// bytes of a name picked from the list, so only a valid multi-byte sequence is one character;
// any other byte stands for itself.
std::size_t CharStart(std::string_view Bytes, std::size_t At) {
  std::size_t lead = At;
  while (lead > 0 && At - lead < 3 && IsContinuation(Bytes[lead])) --lead;
  return lead != At && lead + SequenceAt(Bytes, lead) > At ? lead : At;
}

// The length of the character that begins at At.
std::size_t CharLength(std::string_view Bytes, std::size_t At) {
  return std::max<std::size_t>(1, SequenceAt(Bytes, At));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Length of the prefix that every piece repeats, or npos for a command that is not split.
std::size_t RepeatedPrefix(std::string_view Line) {
  if (Line.empty() || Line.front() != '/') return 0;
  std::size_t end = Line.find(' ');
  if (end == std::string_view::npos) return std::string_view::npos;
  const std::string word = Lower(Line.substr(1, end - 1));
  std::size_t p = end;
  while (p < Line.size() && Line[p] == ' ') ++p;
  if (word == "me" || word == "emote") return p;
  if (word == "w" || word == "whisper" || word == "m" || word == "msg") {
    const std::size_t nameEnd = Line.find(' ', p);
    if (nameEnd == std::string_view::npos) return std::string_view::npos;
    p = nameEnd;
    while (p < Line.size() && Line[p] == ' ') ++p;
    return p;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsMultiByteUtf8(std::string_view Bytes) {
  bool multi = false;
  for (std::size_t i = 0; i < Bytes.size();) {
    if (static_cast<unsigned char>(Bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = SequenceAt(Bytes, i);
    if (n == 0) return false;
    multi = true;
    i += n;
  }
  return multi;
}

TSplitLine SplitChatLine(std::string_view Line, std::size_t MaxBytes) {
  TSplitLine out;
  if (Line.size() <= MaxBytes) {
    out.Pieces.emplace_back(Line);
    return out;
  }
  const std::size_t prefixLength = RepeatedPrefix(Line);
  if (prefixLength == std::string_view::npos || prefixLength >= MaxBytes) {
    out.Refused = true;
    return out;
  }
  const std::string_view prefix = Line.substr(0, prefixLength);
  std::string_view body = Line.substr(prefixLength);
  const std::size_t room = MaxBytes - prefixLength;
  const bool talk = prefixLength == 0;
  const auto back = [&](std::size_t At) { return CharStart(body, At - 1); };  // the character before At
  // Talk never turns into a command: a piece of it that would begin with "/" keeps the blank
  // before it, or is cut one character earlier, or (a run of slashes) is led by a blank.
  bool lead = false;
  while (!body.empty()) {
    const std::size_t space = room - (lead && room > 1 ? 1 : 0);
    std::size_t take = body.size();
    std::size_t skip = 0;  // blanks dropped at the cut
    bool leadNext = false;
    if (body.size() > space) {
      // The last blank that leaves a piece of at most `space` bytes with text in it.
      const std::size_t blank = body.rfind(' ', space);
      std::size_t end = blank;
      while (end != std::string_view::npos && end > 0 && body[end - 1] == ' ') --end;
      if (blank != std::string_view::npos && end > 0) {
        take = end;
        while (take + skip < body.size() && body[take + skip] == ' ') ++skip;
        if (talk && take + skip < body.size() && body[take + skip] == '/') --skip;
      } else {
        // A word longer than a piece: cut it, but not inside a character.
        take = CharStart(body, space);
        if (take == 0) take = CharLength(body, 0);  // less room than one character: the whole one
        if (talk && take < body.size() && body[take] == '/') {
          std::size_t earlier = take;
          while (earlier > 0 && body[earlier] == '/') earlier = back(earlier);
          if (earlier > 0)
            take = earlier;
          else
            leadNext = true;
        }
      }
    }
    std::string piece(prefix);
    if (lead) piece += ' ';
    out.Pieces.push_back(piece.append(body.substr(0, take)));
    body.remove_prefix(take + skip);
    lead = leadNext;
  }
  return out;
}
