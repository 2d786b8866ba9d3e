/*
 * Keeps one deque per class and serves the first that is not empty, so the enum's order is the
 * sending order. Push decides what gets in or gives way, ReadyAt prices the head line against the
 * flood window, and Pop removes that line and records its cost. Drops are counted until
 * TakeDropped reports them.
 */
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
  // Nothing of the bot's waits: whatever is dropped from now on is news again.
  if (Line.Class != TOutClass::Person && BotWaiting() == 0) FDropTold = false;
  const auto dropped = [this] {
    // Once told, further drops go uncounted until a bot or guard line is pushed while none waits.
    if (!FDropTold) ++FDropped;
  };
  switch (Line.Class) {
    case TOutClass::Person:
      break;
    case TOutClass::Guard:
      if (std::any_of(guard.begin(), guard.end(), [&](const TOutLine& l) { return SameLine(l.Text, Line.Text); }))
        return TPushed::Duplicate;
      if (BotWaiting() >= MaxBotLines) {
        // With 15 guard lines and 5 untagged replies waiting, the new guard line replaces the
        // newest reply and the total stays 20; with no untagged reply to evict, the total passes
        // 20.
        const auto newest = std::find_if(replies.rbegin(), replies.rend(), [](const TOutLine& l) { return l.Tag == 0; });
        if (newest != replies.rend()) {
          // base() points one past the element a reverse iterator refers to, so step once first to
          // erase the reply that was found.
          replies.erase(std::next(newest).base());
          dropped();
        }
      }
      break;
    case TOutClass::Bot:
      if (Line.Tag == 0 && BotWaiting() >= MaxBotLines) {
        dropped();
        return TPushed::Dropped;
      }
      break;
  }
  FLines[Index(Line.Class)].push_back(std::move(Line));
  return TPushed::Queued;
}

std::size_t TOutQueue::Tagged(std::uint32_t Tag) const {
  std::size_t n = 0;
  for (const auto& lines : FLines)
    n += static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [Tag](const TOutLine& l) { return l.Tag == Tag; }));
  return n;
}

std::size_t TOutQueue::TakeDropped() {
  // With nothing dropped the flag stays as it is, so an early call does not silence a burst's
  // first drop.
  if (FDropped != 0) FDropTold = true;
  return std::exchange(FDropped, 0);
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

// Needs a waiting line: with none, Next() gives 3, past the array's end.
TOutLine TOutQueue::Pop(std::int64_t Now, bool Sent) {
  auto& lines = FLines[Next()];
  TOutLine line = std::move(lines.front());
  lines.pop_front();
  if (const int cost = CostOf(line.Text); Sent && cost > 0) FWindow.Record(Now, cost);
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
