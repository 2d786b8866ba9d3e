// Fuzzes the line cutter and the receive path's framing. The input is a byte stream and a set
// of points where it is split into reads; whatever the split, the lines and the events must be
// those of the unsplit stream, the lines must be those of the framing rule read one byte at a
// time (a line ends at LF, the CR right before it goes with it, any other CR is a byte of the
// line, NUL bytes vanish, and past the limit the rest of a line is dropped and counted), and
// every line must follow the cutting rule.

#include "BattleChat.h"
#include "ChatLine.h"
#include "FuzzInput.h"
#include "LineFramer.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// The five texts of an event and whether its text was left unclosed; or a long line's count.
using Event = std::array<std::string, 6>;

class Probe : public TBattleChat {
 public:
  explicit Probe(QObject* Owner) : TBattleChat(Owner) {
    OnLongLine = [this](TObject*, std::size_t Dropped) { Events.push_back({"long", std::to_string(Dropped)}); };
  }
  std::vector<Event> Events;
  void Receive(std::string_view Bytes) { HandleReceived(Bytes); }

 protected:
  void DispatchEvent(std::string EventID, std::string Ev, std::string Speaker, std::string Flags,
                     std::string EventText) override {
    Events.push_back({EventID, Ev, Speaker, Flags, EventText, TextUnclosed() ? "unclosed" : ""});
  }
};

bool QuotesItsText(ChatCode Code) {
  switch (Code) {
    case ChatCode::Whisper:
    case ChatCode::Talk:
    case ChatCode::WhisperSent:
    case ChatCode::Emote:
    case ChatCode::Channel:
    case ChatCode::Info:
    case ChatCode::Error:
      return true;
    default:
      return false;
  }
}

// The cutting rule's promises about one line.
void CheckCut(std::string_view Line) {
  const auto cut = CutLine(Line);
  Check(cut.has_value() == (Line.size() > 5));
  if (!cut) return;
  const std::string code(Line.substr(0, 4));
  const std::string rest(Line.substr(Line[4] == ' ' ? 5 : 4));
  if (cut->EventID.empty()) {
    Check(CodeOf(code) == ChatCode::None);
    Check(cut->Event.empty() && cut->Speaker.empty() && cut->Flags.empty() && !cut->Unclosed);
    Check(cut->EventText == (Line[4] == ' ' ? code + rest : std::string(Line)));
  } else {
    Check(cut->EventID == code && CodeOf(code) != ChatCode::None);
    Check(cut->Event.size() + cut->Speaker.size() + cut->Flags.size() + cut->EventText.size() <= rest.size());
    // Only a line that quotes its text can leave it unclosed, and one that does not end in a
    // quote always does.
    if (!QuotesItsText(CodeOf(code)))
      Check(!cut->Unclosed);
    else if (Line.back() != '"')
      Check(cut->Unclosed);
  }
}

struct Line {
  std::string Text;
  std::size_t Dropped = 0;
  bool operator==(const Line&) const = default;
};

struct Framed {
  std::vector<Line> Lines;
  std::size_t Pending = 0;
  bool operator==(const Framed&) const = default;
};

Framed Frame(const std::vector<std::string_view>& Reads, std::size_t MaxLine) {
  Framed out;
  LineFramer framer(MaxLine);
  for (const auto read : Reads) {
    framer.Feed(read, [&](std::string_view Text, std::size_t Dropped) { out.Lines.push_back({std::string(Text), Dropped}); });
    Check(framer.Pending() <= MaxLine);
  }
  out.Pending = framer.Pending();
  return out;
}

// The framing rule, one byte at a time.
Framed Reference(std::string_view Stream, std::size_t MaxLine) {
  Framed out;
  std::string line;
  for (const char c : Stream) {
    if (c == '\0') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t dropped = line.size() > MaxLine ? line.size() - MaxLine : 0;
    line.resize(line.size() - dropped);
    out.Lines.push_back({line, dropped});
    line.clear();
  }
  out.Pending = std::min(line.size(), MaxLine);
  return out;
}

QCoreApplication* App = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  App = new QCoreApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzInput input(Data, Size);
  const std::size_t maxLine = input.IntegralInRange<std::size_t>(1, 300);
  std::vector<std::size_t> cuts(input.IntegralInRange<std::size_t>(0, 12));
  for (auto& c : cuts) c = input.Integral<std::uint16_t>();
  const std::string stream = input.RemainingBytes();

  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> reads;
  std::size_t from = 0;
  for (const auto c : cuts) {
    const std::size_t at = std::min(c, stream.size());
    reads.push_back(std::string_view(stream).substr(from, at - from));
    from = at;
  }
  reads.push_back(std::string_view(stream).substr(from));
  const std::vector<std::string_view> whole{stream};

  CheckCut(stream);

  // Framing: the rule's lines however the stream is split; none holds an LF or a NUL.
  for (const std::size_t limit : {maxLine, LineFramer::DefaultMaxLine}) {
    const Framed expected = Reference(stream, limit);
    Check(Frame(whole, limit) == expected);
    Check(Frame(reads, limit) == expected);
    for (const auto& line : expected.Lines) {
      Check(line.Text.size() <= limit);
      Check(line.Text.find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
      CheckCut(line.Text);
    }
  }

  // The chat client's receive path: the events of the split stream are those of the whole one,
  // and those are the cuts of its lines, each marked when its text did not close or the line
  // was cut at the limit, which is said after it.
  Probe a(nullptr), b(nullptr);
  a.Receive(stream);
  for (const auto read : reads) b.Receive(read);
  Check(a.Events == b.Events);
  std::vector<Event> expected;
  for (const auto& line : Reference(stream, LineFramer::DefaultMaxLine).Lines) {
    if (const auto cut = CutLine(line.Text))
      expected.push_back({cut->EventID, cut->Event, cut->Speaker, cut->Flags, cut->EventText,
                          cut->Unclosed || line.Dropped != 0 ? "unclosed" : ""});
    if (line.Dropped != 0) expected.push_back({"long", std::to_string(line.Dropped)});
  }
  Check(a.Events == expected);
  return 0;
}
