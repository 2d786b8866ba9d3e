#pragma once
// The chat client's outgoing lines, in order, waiting for the gateway's flood quota to let
// them go. Pure: the caller brings the clock and does the sending.

#include "FloodQuota.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct TOutLine {
  std::string Text;        // without its line end
  bool KeepAlive = false;  // the answer to the gateway's keep-alive
};

class TOutQueue {
 public:
  void Push(TOutLine Line) { FLines.push_back(std::move(Line)); }
  bool Empty() const { return FLines.empty(); }
  std::size_t Size() const { return FLines.size(); }
  // When the first line may leave: Now when it may go at once or when not Paced.
  std::int64_t ReadyAt(std::int64_t Now, bool Paced) const;
  // Takes the first line as sent at Now; its cost counts from then on, paced or not.
  TOutLine Pop(std::int64_t Now);
  // Drops every waiting line; returns how many.
  std::size_t Clear();
  // A new connection starts with a quota of its own.
  void ResetQuota() { FWindow.Reset(); }
  // How long past the gateway's window a line still counts (the link's delays).
  void SetSlack(std::int64_t Ms) { FWindow.SetSlack(Ms); }

  // What a line costs: an empty line is ignored by the gateway and costs nothing.
  static int CostOf(const std::string& Text) { return Text.empty() ? 0 : FloodQuota::LineCost(Text.size()); }

 private:
  std::deque<TOutLine> FLines;
  TFloodWindow FWindow;
};
