#include "ChatLine.h"

#include "ByteMask.h"

#include <array>
#include <bit>
#include <utility>

namespace {

// The cuts are applied to the rest R of the line, from the left.

// The words at the head of the rest R. The blanks of its first bytes are found in one pass, so
// that taking a word needs no test per byte.
class Words {
 public:
  static constexpr std::size_t Window = 32;  // holds the words of an everyday line

  // R lies in Line, which may be read around it.
  Words(std::string_view& R, std::string_view Line)
      : FR(R),
        FWindow(R.size() < Window ? R.size() : Window),
        FBlanks(ByteMask::EqualNear(R.data(), FWindow, ' ', Line.data(), Line.data() + Line.size())) {}

  // The characters up to the next blank; word and blank leave R. Without a blank the word is
  // empty and R stays as it is, so the last word of a line is never taken as a word.
  std::string_view Next() {
    std::size_t n;
    if (FBlanks != 0) {
      n = static_cast<std::size_t>(std::countr_zero(FBlanks));
      FBlanks >>= n + 1;  // the blank lies inside the window, so no bit of it is lost
      FWindow -= n + 1;
    } else {
      n = FR.find(' ', FWindow);  // a word that reaches past the window
      if (n == std::string_view::npos) return {};
      FWindow = 0;
    }
    const std::string_view word(FR.data(), n);
    FR = std::string_view(FR.data() + n + 1, FR.size() - n - 1);
    return word;
  }

 private:
  std::string_view& FR;
  std::size_t FWindow;    // the bytes at the head of R that FBlanks covers
  std::uint64_t FBlanks;  // bit i: R[i] is a blank
};

// The first n characters; they and the character after them leave R.
std::string_view Fixed(std::string_view& R, std::size_t n) {
  const std::string_view word = R.substr(0, n);
  R.remove_prefix(R.size() < n + 1 ? R.size() : n + 1);
  return word;
}

// R without its first and last character, whatever they are.
std::string_view InnerRest(std::string_view R) { return R.size() <= 2 ? std::string_view{} : R.substr(1, R.size() - 2); }

// Whether R is not a text between two quotes.
bool Unquoted(std::string_view R) { return R.size() < 2 || R.front() != '"' || R.back() != '"'; }

// The event of each code "1cd" and "2cd", by c * 10 + d.
constexpr auto CodeTable = [] {
  std::array<std::array<ChatCode, 100>, 2> t{};
  const std::pair<int, ChatCode> codes[] = {
      {1001, ChatCode::ShowUser},  {1002, ChatCode::Join},      {1003, ChatCode::Leave},
      {1004, ChatCode::Whisper},   {1005, ChatCode::Talk},      {1006, ChatCode::Broadcast},
      {1007, ChatCode::Channel},   {1009, ChatCode::UserFlags}, {1010, ChatCode::WhisperSent},
      {1018, ChatCode::Info},      {1019, ChatCode::Error},     {1023, ChatCode::Emote},
      {2000, ChatCode::KeepAlive}, {2010, ChatCode::UniqueName},
  };
  for (const auto& [number, code] : codes)
    t[static_cast<std::size_t>(number / 1000 - 1)][static_cast<std::size_t>(number % 100)] = code;
  return t;
}();

}  // namespace

ChatCode CodeOf(std::string_view EventID) {
  if (EventID.size() != 4) return ChatCode::None;
  // Every line is looked up: the codes are "10xy" and "20xy", so the last two digits index a
  // table, and no chain of tests depends on which event the line carries.
  const auto digit = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(EventID[i])) - '0'; };
  const unsigned a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  if (a - 1 > 1 || b != 0 || c > 9 || d > 9) return ChatCode::None;
  return CodeTable[a - 1][c * 10 + d];
}

bool CutLineView(std::string_view Line, ChatLineCut& Out) {
  if (Line.size() <= 5) return false;
  const std::string_view code = Line.substr(0, 4);
  // The blank after the code is dropped whatever the code; otherwise the rest starts at the
  // fifth character.
  const bool blank = Line[4] == ' ';
  std::string_view R = Line.substr(blank ? 5 : 4);
  // Out is written once, field by field: the receive path reuses one cut for every line.
  ChatLineCut& c = Out;
  c.Code = CodeOf(code);
  if (c.Code == ChatCode::None) {
    c.EventID = c.Event = c.Speaker = c.Flags = {};
    c.TextHead = blank ? code : std::string_view{};
    c.TextTail = blank ? R : Line;
    c.Unclosed = false;
    return true;
  }
  c.EventID = code;
  c.TextHead = {};
  std::string_view event, speaker, flags, text;
  bool unclosed = false;
  switch (c.Code) {
    case ChatCode::ShowUser:
    case ChatCode::Join:
    case ChatCode::Leave:
    case ChatCode::Broadcast: {
      Words words(R, Line);
      event = words.Next();
      // A broadcast without a speaker ("1006 _ "Announcement from carol: ..."", as gateways
      // send their announcements): the whole quoted rest is its text.
      if (c.Code == ChatCode::Broadcast && !R.empty() && R.front() == '"') {
        text = InnerRest(R);
        break;
      }
      speaker = words.Next();
      flags = words.Next();
      text = R;
      break;
    }
    case ChatCode::Whisper:
    case ChatCode::Talk:
    case ChatCode::WhisperSent:
    case ChatCode::Emote: {
      Words words(R, Line);
      event = words.Next();
      speaker = words.Next();
      flags = words.Next();
      unclosed = Unquoted(R);
      text = InnerRest(R);
      break;
    }
    case ChatCode::Channel:
      event = Fixed(R, 7);
      unclosed = Unquoted(R);
      text = InnerRest(R);
      break;
    case ChatCode::UserFlags: {
      // The third word is the text and what follows it the flags.
      Words words(R, Line);
      event = words.Next();
      speaker = words.Next();
      text = words.Next();
      flags = R;
      break;
    }
    case ChatCode::Info:
      event = Fixed(R, 4);
      unclosed = Unquoted(R);
      text = InnerRest(R);
      break;
    case ChatCode::Error:
      event = Fixed(R, 5);
      unclosed = Unquoted(R);
      text = InnerRest(R);
      break;
    case ChatCode::KeepAlive:
      event = Fixed(R, 4);
      break;
    case ChatCode::UniqueName:
      event = Fixed(R, 4);
      text = R;
      break;
    case ChatCode::None:
      break;
  }
  c.Event = event;
  c.Speaker = speaker;
  c.Flags = flags;
  c.TextTail = text;
  c.Unclosed = unclosed;
  return true;
}

std::optional<ChatEvent> CutLine(std::string_view Line) {
  ChatLineCut c;
  if (!CutLineView(Line, c)) return std::nullopt;
  return ChatEvent{std::string(c.EventID), std::string(c.Event), std::string(c.Speaker), std::string(c.Flags),
                   c.EventText(), c.Unclosed};
}
