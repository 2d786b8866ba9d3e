// Fuzzes the line cutter and the receive path's framing. The input is a byte stream and a set
// of points where it is split into reads; whatever the split, the lines and the events must be
// those of the unsplit stream, and every line must follow the cutting rule.

#include "BattleChat.h"
#include "ChatLine.h"
#include "LineFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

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

using Event = std::array<std::string, 5>;

class Probe : public TBattleChat {
 public:
  using TBattleChat::TBattleChat;
  std::vector<Event> Events;
  void Receive(std::string_view Bytes) { HandleReceived(Bytes); }

 protected:
  void DispatchEvent(std::string EventID, std::string Ev, std::string Speaker, std::string Flags,
                     std::string EventText) override {
    Events.push_back({EventID, Ev, Speaker, Flags, EventText});
  }
};

// The cutting rule's promises about one line.
void CheckCut(std::string_view Line) {
  const auto cut = CutLine(Line);
  Check(cut.has_value() == (Line.size() > 5));
  if (!cut) return;
  const std::string code(Line.substr(0, 4));
  const std::string rest(Line.substr(Line[4] == ' ' ? 5 : 4));
  if (cut->EventID.empty()) {
    Check(CodeOf(code) == ChatCode::None);
    Check(cut->Event.empty() && cut->Speaker.empty() && cut->Flags.empty());
    Check(cut->EventText == (Line[4] == ' ' ? code + rest : std::string(Line)));
  } else {
    Check(cut->EventID == code && CodeOf(code) != ChatCode::None);
    Check(cut->Event.size() + cut->Speaker.size() + cut->Flags.size() + cut->EventText.size() <= rest.size());
  }
}

struct Framed {
  std::vector<std::string> Lines;
  std::size_t Pending = 0;
};

Framed Frame(const std::vector<std::string_view>& Reads, std::size_t MaxLine) {
  Framed out;
  LineFramer framer(MaxLine);
  for (const auto read : Reads) framer.Feed(read, [&](std::string_view Line) { out.Lines.emplace_back(Line); });
  out.Pending = framer.Pending();
  return out;
}

QCoreApplication* App = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  App = new QCoreApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzedDataProvider fdp(Data, Size);
  const std::size_t maxLine = fdp.ConsumeIntegralInRange<std::size_t>(1, 300);
  std::vector<std::size_t> cuts(fdp.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (auto& c : cuts) c = fdp.ConsumeIntegral<std::uint16_t>();
  const std::string stream = fdp.ConsumeRemainingBytesAsString();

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

  // Framing: the same lines however the stream is split, no byte lost, none made up.
  std::string kept;
  for (const char c : stream)
    if (c != '\r' && c != '\n' && c != '\0') kept += c;
  for (const std::size_t limit : {maxLine, LineFramer::DefaultMaxLine}) {
    const Framed one = Frame(whole, limit);
    const Framed split = Frame(reads, limit);
    Check(one.Lines == split.Lines && one.Pending == split.Pending);
    std::string joined;
    for (const auto& line : split.Lines) {
      Check(line.size() <= limit);
      Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
      joined += line;
    }
    Check(joined.size() + split.Pending == kept.size() && kept.compare(0, joined.size(), joined) == 0);
    for (const auto& line : split.Lines) CheckCut(line);
  }

  // The chat client's receive path: the events of the split stream are those of the whole one,
  // and those are the cuts of its lines.
  Probe a(nullptr), b(nullptr);
  a.Receive(stream);
  for (const auto read : reads) b.Receive(read);
  Check(a.Events == b.Events);
  std::vector<Event> expected;
  for (const auto& line : Frame(whole, LineFramer::DefaultMaxLine).Lines)
    if (const auto cut = CutLine(line)) expected.push_back({cut->EventID, cut->Event, cut->Speaker, cut->Flags, cut->EventText});
  Check(a.Events == expected);
  return 0;
}
