#include "OutQueue.h"

#include <algorithm>
#include <utility>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Two guard lines are the same when they differ only in ASCII case, as the gateway reads names.
bool SameLine(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

}  // namespace

TOutQueue::TPushed TOutQueue::Push(TOutLine Line) {
  auto& guard = FLines[Index(TOutClass::Guard)];
  auto& replies = FLines[Index(TOutClass::Bot)];
  if (Line.Question) {
    // The class that leaves first, at its head; it still waits for the quota.
    FLines[Index(TOutClass::Person)].push_front(std::move(Line));
    return TPushed::Queued;
  }
  switch (Line.Class) {
    case TOutClass::Person:
      break;
    case TOutClass::Guard:
      if (std::any_of(guard.begin(), guard.end(), [&](const TOutLine& l) { return SameLine(l.Text, Line.Text); }))
        return TPushed::Duplicate;
      if (BotWaiting() >= MaxBotLines) {
        if (replies.empty()) {
          ++FDropped;
          return TPushed::Dropped;
        }
        replies.pop_back();
        ++FDropped;
      }
      break;
    case TOutClass::Bot:
      if (BotWaiting() >= MaxBotLines) {
        ++FDropped;
        return TPushed::Dropped;
      }
      break;
  }
  FLines[Index(Line.Class)].push_back(std::move(Line));
  return TPushed::Queued;
}

std::size_t TOutQueue::Next() const {
  std::size_t i = 0;
  while (i < FLines.size() && FLines[i].empty()) ++i;
  return i;
}

std::int64_t TOutQueue::ReadyAt(std::int64_t Now, bool Paced) const {
  const std::size_t next = Next();
  if (!Paced || next == FLines.size()) return Now;
  const int cost = CostOf(FLines[next].front().Text);
  return cost == 0 ? Now : FWindow.ReadyAt(Now, cost);
}

TOutLine TOutQueue::Pop(std::int64_t Now) {
  auto& lines = FLines[Next()];
  TOutLine line = std::move(lines.front());
  lines.pop_front();
  if (const int cost = CostOf(line.Text); cost > 0) FWindow.Record(Now, cost);
  return line;
}

std::size_t TOutQueue::Clear() {
  const std::size_t n = Size();
  for (auto& lines : FLines) lines.clear();
  return n;
}

std::size_t TOutQueue::Withdraw(TOutClass Class, const std::function<bool(const std::string&)>& Which) {
  return static_cast<std::size_t>(std::erase_if(FLines[Index(Class)], [&](const TOutLine& l) { return Which(l.Text); }));
}
