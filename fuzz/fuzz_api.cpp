// Fuzzes the chat API link's receive path: messages as they come from the WebSocket, through
// TApiLink's hand-over (frames that arrive while a handler runs are held and taken in order)
// to the codec and its per-connection state. The input is a script, one message a line:
//
//   > TEXT     a chat line the owner sends (turned into a request, so answers can match it)
//   any other  one message from the gateway
//
// An even-length line comes 100 ms after the one before, an odd-length one 2.5 s after (past
// the gap that ends the list of those present). The script runs twice: once message by message,
// and once with every message that follows an event handed over from inside that event's
// handler, as a handler that runs a loop of its own would see it. Both runs must raise the same
// events in the same order; a message with a problem raises nothing else; and the state keeps
// its bounds and its two indexes (users by id, ids by name) in step.

#include "ApiLink.h"
#include "ApiSession.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

const std::map<TApiRaise, std::string>& Codes() {
  static const std::map<TApiRaise, std::string> codes{
      {TApiRaise::Channel, "1007"}, {TApiRaise::UniqueName, "2010"}, {TApiRaise::ShowUser, "1001"},
      {TApiRaise::Join, "1002"},    {TApiRaise::UserFlags, "1009"},  {TApiRaise::Leave, "1003"},
      {TApiRaise::Talk, "1005"},    {TApiRaise::Whisper, "1004"},    {TApiRaise::WhisperSent, "1010"},
      {TApiRaise::Emote, "1023"},   {TApiRaise::Info, "1018"},       {TApiRaise::Error, "1019"}};
  return codes;
}

struct Step {
  bool Line = false;  // a chat line of ours
  std::string Text;
  std::int64_t At = 0;
};

class Probe : public TApiLink {
 public:
  std::vector<std::string> Raised;
  std::int64_t Clock = 0;
  // While set, each event's handler hands over the next message itself.
  bool Nested = false;
  const std::vector<Step>* Steps = nullptr;
  std::size_t Next = 0;
  int ProblemsThisFrame = 0;
  int EventsThisFrame = 0;

  Probe() : TApiLink(nullptr) {
    SetClock([this] { return Clock; });
    OnChatEvent = [this](TObject*, const TApiChatEvent& E) {
      Check(Codes().at(E.Raise) == E.EventID);
      ++EventsThisFrame;
      Raised.push_back(std::string(E.EventID) + "|" + std::string(E.Event) + "|" + E.Speaker + "|" + E.Flags + "|" + E.EventText);
      // Lines of ours go out when the owner sends them, never from inside a handler here.
      if (Nested && Steps != nullptr && Next < Steps->size() && !(*Steps)[Next].Line) Feed();
    };
    OnAnswer = [this](TObject*, const TApiAnswer& A) {
      Raised.push_back("answer " + std::to_string(A.RequestId) + " " + ApiStatusText(A.Status) + " " + A.Line);
    };
    OnProblem = [this](TObject*, TApiProblem P) {
      ++ProblemsThisFrame;
      Raised.push_back(std::string("problem ") + ApiProblemText(P));
    };
    OnDisconnected = [this](TObject*) { Raised.push_back("disconnected"); };
    BeginWithoutSocket();
  }

  // Hands over the next step; from inside a handler the link holds it for later.
  void Feed() {
    if (Steps == nullptr || Next >= Steps->size()) return;
    const Step& s = (*Steps)[Next++];
    Clock = s.At;
    if (s.Line) {
      const TApiSent sent = SendLine(s.Text);
      Raised.push_back(sent.Sent() ? "sent " + std::to_string(sent.RequestId) : "refused " + sent.Refusal);
      return;
    }
    HandleFrame(QByteArray::fromStdString(s.Text));
  }

  void Run(const std::vector<Step>& All, bool AsNested) {
    Steps = &All;
    Nested = AsNested;
    while (Next < All.size()) {
      ProblemsThisFrame = EventsThisFrame = 0;
      const bool frame = !All[Next].Line;
      Feed();
      // Message by message, a problem stands alone.
      if (!AsNested && frame) Check(ProblemsThisFrame == 0 || EventsThisFrame == 0);
      CheckState();
    }
  }

  void CheckState() const {
    const TApiSession& s = Session();
    Check(s.Users.size() <= MaxApiUsers);
    Check(s.Ids.size() == s.Users.size());
    for (const auto& [id, user] : s.Users) {
      const auto found = s.Ids.find(ApiNameKey(user.Name));
      Check(found != s.Ids.end() && found->second == id);
      Check(!user.Name.empty());
    }
    Check(s.Pending.size() <= MaxApiPending);
    Check(s.Departed.size() <= MaxApiDeparted && s.Departed.size() == s.DepartedOrder.size());
    Check(State() == TApiLinkState::InChat);
  }
};

std::vector<Step> Script(const std::uint8_t* Data, std::size_t Size) {
  std::vector<Step> steps;
  const std::string_view all(reinterpret_cast<const char*>(Data), Size);
  std::int64_t at = 0;
  std::size_t from = 0;
  while (from <= all.size()) {
    std::size_t end = all.find('\n', from);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(from, end - from);
    at += line.size() % 2 == 0 ? 100 : 2500;
    if (line.size() >= 2 && line[0] == '>' && line[1] == ' ')
      steps.push_back({true, std::string(line.substr(2)), at});
    else if (!line.empty())
      steps.push_back({false, std::string(line), at});
    from = end + 1;
  }
  return steps;
}

QCoreApplication* App = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  App = new QCoreApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::vector<Step> steps = Script(Data, Size);
  Probe plain, nested;
  plain.Run(steps, false);
  nested.Run(steps, true);
  Check(plain.Raised == nested.Raised);
  return 0;
}
