#include "ChatLine.h"

namespace {

// The cuts are applied to the rest R of the line, from the left.

// The characters up to the next blank; word and blank leave R. Without a blank the word is
// empty and R stays as it is, so the last word of a line is never taken as a word.
std::string_view Word(std::string_view& R) {
  // Words are a few characters long: a plain loop beats a library search call here.
  const char* const begin = R.data();
  const char* const end = begin + R.size();
  for (const char* p = begin; p != end; ++p) {
    if (*p == ' ') {
      const std::string_view word(begin, static_cast<std::size_t>(p - begin));
      R.remove_prefix(word.size() + 1);
      return word;
    }
  }
  return {};
}

// The first n characters; they and the character after them leave R.
std::string_view Fixed(std::string_view& R, std::size_t n) {
  const std::string_view word = R.substr(0, n);
  R.remove_prefix(R.size() < n + 1 ? R.size() : n + 1);
  return word;
}

// R without its first and last character, whatever they are.
std::string_view InnerRest(std::string_view R) { return R.size() <= 2 ? std::string_view{} : R.substr(1, R.size() - 2); }

}  // namespace

ChatCode CodeOf(std::string_view EventID) {
  if (EventID.size() != 4) return ChatCode::None;
  const char a = EventID[0], b = EventID[1], c = EventID[2], d = EventID[3];
  if (b != '0') return ChatCode::None;
  if (a == '1' && c == '0') {
    switch (d) {
      case '1': return ChatCode::ShowUser;
      case '2': return ChatCode::Join;
      case '3': return ChatCode::Leave;
      case '4': return ChatCode::Whisper;
      case '5': return ChatCode::Talk;
      case '6': return ChatCode::Broadcast;
      case '7': return ChatCode::Channel;
      case '9': return ChatCode::UserFlags;
      default: return ChatCode::None;
    }
  }
  if (a == '1' && c == '1') {
    switch (d) {
      case '0': return ChatCode::WhisperSent;
      case '8': return ChatCode::Info;
      case '9': return ChatCode::Error;
      default: return ChatCode::None;
    }
  }
  if (a == '1' && c == '2' && d == '3') return ChatCode::Emote;
  if (a == '2' && c == '0' && d == '0') return ChatCode::KeepAlive;
  if (a == '2' && c == '1' && d == '0') return ChatCode::UniqueName;
  return ChatCode::None;
}

std::string ChatLineCut::EventText() const {
  if (TextHead.empty()) return std::string(TextTail);
  std::string text;
  text.reserve(TextHead.size() + TextTail.size());
  text.append(TextHead).append(TextTail);
  return text;
}

bool CutLineView(std::string_view Line, ChatLineCut& Out) {
  if (Line.size() <= 5) return false;
  const std::string_view code = Line.substr(0, 4);
  // The blank after the code is dropped whatever the code; otherwise the rest starts at the
  // fifth character.
  const bool blank = Line[4] == ' ';
  std::string_view R = Line.substr(blank ? 5 : 4);
  // Out is written field by field: the receive path reuses one cut for every line.
  ChatLineCut& c = Out;
  c.Code = CodeOf(code);
  c.EventID = {};
  c.Event = {};
  c.Speaker = {};
  c.Flags = {};
  c.TextHead = {};
  c.TextTail = {};
  if (c.Code == ChatCode::None) {
    if (blank) {
      c.TextHead = code;
      c.TextTail = R;
    } else {
      c.TextTail = Line;
    }
    return true;
  }
  c.EventID = code;
  switch (c.Code) {
    case ChatCode::ShowUser:
    case ChatCode::Join:
    case ChatCode::Leave:
    case ChatCode::Broadcast:
      c.Event = Word(R);
      c.Speaker = Word(R);
      c.Flags = Word(R);
      c.TextTail = R;
      break;
    case ChatCode::Whisper:
    case ChatCode::Talk:
    case ChatCode::WhisperSent:
    case ChatCode::Emote:
      c.Event = Word(R);
      c.Speaker = Word(R);
      c.Flags = Word(R);
      c.TextTail = InnerRest(R);
      break;
    case ChatCode::Channel:
      c.Event = Fixed(R, 7);
      c.TextTail = InnerRest(R);
      break;
    case ChatCode::UserFlags:
      // The third word is the text and what follows it the flags.
      c.Event = Word(R);
      c.Speaker = Word(R);
      c.TextTail = Word(R);
      c.Flags = R;
      break;
    case ChatCode::Info:
      c.Event = Fixed(R, 4);
      c.TextTail = InnerRest(R);
      break;
    case ChatCode::Error:
      c.Event = Fixed(R, 5);
      c.TextTail = InnerRest(R);
      break;
    case ChatCode::KeepAlive:
      c.Event = Fixed(R, 4);
      break;
    case ChatCode::UniqueName:
      c.Event = Fixed(R, 4);
      c.TextTail = R;
      break;
    case ChatCode::None:
      break;
  }
  return true;
}

std::optional<ChatEvent> CutLine(std::string_view Line) {
  ChatLineCut c;
  if (!CutLineView(Line, c)) return std::nullopt;
  return ChatEvent{std::string(c.EventID), std::string(c.Event), std::string(c.Speaker), std::string(c.Flags),
                   c.EventText()};
}
