#pragma once
// The gateway's flood quota, as a real gateway applies it to every chat line after the login,
// and the sender's own record of what it has spent. One place for the numbers.
//
// The gateway adds each line's cost to a window of the last few seconds first and then checks
// it: when the window holds RefuseUnits the line is not delivered ("Your message quota has been
// exceeded!"), at CloseUnits the connection is closed. Its clock counts whole seconds, with a
// phase we cannot know, so a line is certainly out of the window only WindowSeconds after it
// was sent; SlackMs covers lines that take longer to arrive than the ones after them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace FloodQuota {

inline constexpr std::size_t UnitBytes = 40;  // a line costs one unit per started 40 bytes
inline constexpr int WindowSeconds = 5;
inline constexpr int RefuseUnits = 5;
inline constexpr int CloseUnits = 10;
inline constexpr std::size_t MaxLineBytes = 200;  // longer lines are refused outright
inline constexpr std::int64_t SlackMs = 200;
// The most slack a slow link is given: one stalled round trip must not hold every line, a
// guard's bans included, back for longer than the gateway's own window.
inline constexpr std::int64_t MaxSlackMs = 5000;
// The longest line the gateway delivers: one that costs RefuseUnits - 1 units.
inline constexpr std::size_t MaxTalkBytes = (RefuseUnits - 1) * UnitBytes;  // 160

// max(1, ceil(Length / UnitBytes)).
constexpr int LineCost(std::size_t Length) {
  return Length <= UnitBytes ? 1 : static_cast<int>((Length + UnitBytes - 1) / UnitBytes);
}

}  // namespace FloodQuota

// What this connection has spent of the quota, on the sender's clock (milliseconds).
class TFloodWindow {
 public:
  // The earliest time at or after Now at which a line of this cost keeps the window below
  // RefuseUnits; Now when it may go at once.
  std::int64_t ReadyAt(std::int64_t Now, int Cost) const;
  // A line of this cost left at Now.
  void Record(std::int64_t Now, int Cost);
  // Units that count at Now.
  int Units(std::int64_t Now) const;
  void Reset() { FSpent.clear(); }
  // How long after the gateway's window a line is still counted: SlackMs at least, more on a
  // link whose delays vary more, MaxSlackMs at most. Counts for the lines recorded from now on.
  void SetSlack(std::int64_t Ms) { FSlack = std::clamp(Ms, FloodQuota::SlackMs, FloodQuota::MaxSlackMs); }
  std::int64_t Slack() const { return FSlack; }

 private:
  struct Spent {
    std::int64_t Expires;  // the first moment it certainly no longer counts
    int Cost;
  };
  std::deque<Spent> FSpent;  // in the order sent, so also in the order they expire
  std::int64_t FSlack = FloodQuota::SlackMs;
};
