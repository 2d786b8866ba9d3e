#include "ReturnChannel.h"

#include <algorithm>
#include <utility>

namespace {

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

std::string_view Trimmed(std::string_view Text) {
  const auto blank = [](char C) { return C == ' ' || C == '\t'; };
  while (!Text.empty() && blank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && blank(Text.back())) Text.remove_suffix(1);
  return Text;
}

}  // namespace

bool SameChatName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return Lower(X) == Lower(Y);
         });
}

std::string_view TReturnChannel::Requested(std::string_view Line) {
  if (Line.empty() || Line.front() != '/') return {};
  const std::size_t blank = Line.find_first_of(" \t");
  if (blank == std::string_view::npos) return {};
  const std::string_view word = Line.substr(1, blank - 1);
  if (!SameChatName(word, "join") && !SameChatName(word, "channel")) return {};
  return Trimmed(Line.substr(blank));
}

void TReturnChannel::Asked(std::string_view Channel, std::int64_t Now) {
  if (Channel.empty()) return;
  if (FAsked.size() == MaxAsked) FAsked.pop_front();
  FAsked.push_back({std::string(Channel), Now});
}

bool TReturnChannel::Entered(std::string_view Channel) {
  // The gateway answers in order: a request answered makes those before it answered too.
  const auto it = std::find_if(FAsked.begin(), FAsked.end(),
                               [&](const TAsked& A) { return SameChatName(A.Channel, Channel); });
  if (it == FAsked.end()) return false;
  FAsked.erase(FAsked.begin(), it + 1);
  FChannel = std::string(Channel);
  return true;
}

void TReturnChannel::LoggedIn() {
  FLost.clear();
  // The newest request is the one that counts; if the link lived on long enough after it, it
  // was refused (or answered elsewhere), not lost.
  if (!FAsked.empty() && FHeard < FAsked.back().At + AnswerMs) FLost = FAsked.back().Channel;
  FAsked.clear();
  FOwed = !FStopped;
  FStopped = false;
}

void TReturnChannel::Stopped() {
  FStopped = true;
  FOwed = false;
  FAsked.clear();
  FLost.clear();
}

std::string TReturnChannel::TakeOwed(std::string_view Entered) {
  if (!FOwed) return {};
  FOwed = false;
  std::string wanted = FLost.empty() ? FChannel : std::exchange(FLost, std::string());
  // A request of this connection is already on its way: it is the newer wish.
  if (wanted.empty() || !FAsked.empty()) return {};
  if (SameChatName(wanted, Entered)) {
    FChannel = std::string(Entered);
    return {};
  }
  return wanted;
}
