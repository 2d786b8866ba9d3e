#include "OutQueue.h"

#include <utility>

std::int64_t TOutQueue::ReadyAt(std::int64_t Now, bool Paced) const {
  if (!Paced || FLines.empty()) return Now;
  const int cost = CostOf(FLines.front().Text);
  return cost == 0 ? Now : FWindow.ReadyAt(Now, cost);
}

TOutLine TOutQueue::Pop(std::int64_t Now) {
  TOutLine line = std::move(FLines.front());
  FLines.pop_front();
  if (const int cost = CostOf(line.Text); cost > 0) FWindow.Record(Now, cost);
  return line;
}

std::size_t TOutQueue::Clear() {
  const std::size_t n = FLines.size();
  FLines.clear();
  return n;
}
