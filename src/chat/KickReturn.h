#pragma once
// When to go back into the channel after the gateway put us out of it. A kick: after 5 s, then
// twice as long for each kick that follows within ten minutes of the one before; the third kick
// within ten minutes keeps us out, so that two programs never fight over a channel. A ban: one
// try after the reconnect schedule's longest wait; a ban that follows before the person (or the
// guard) has asked for a channel again keeps us out. Pure, on the chat client's clock
// (milliseconds).

#include "ReconnectSchedule.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class TKickReturn {
 public:
  static constexpr std::int64_t WindowMs = 10 * 60 * 1000;
  static constexpr int MaxKicks = 3;
  static constexpr std::int64_t BanDelayMs = TReconnectSchedule::MaxDelayMs;
  // What Kicked and Banned return to keep us out.
  static constexpr std::int64_t StayOut = -1;

  // Who did it, from the gateway's "NAME has been kicked by OP." (Verb " has been kicked by ")
  // or "NAME has been banned by OP." when NAME is Self; empty when the line is about someone
  // else or is no such line.
  static std::string_view By(std::string_view Text, std::string_view Self, std::string_view Verb);
  static constexpr std::string_view KickedVerb = " has been kicked by ";
  static constexpr std::string_view BannedVerb = " has been banned by ";

  // Kicked at Now: the wait before asking to go back, or StayOut.
  std::int64_t Kicked(std::int64_t Now);
  // Banned: the wait before the one try, or StayOut.
  std::int64_t Banned();
  // A channel was asked for by someone other than this unit's owner: a ban gets its try again.
  void Asked() { FBanTried = false; }
  // Kicks within the window before Now, the last one included.
  int Kicks(std::int64_t Now) const;
  // Enough kicks within the window before Now to stay out.
  bool KeptOut(std::int64_t Now) const { return Kicks(Now) >= MaxKicks; }

 private:
  std::deque<std::int64_t> FKicks;  // within the window of the newest
  int FStreak = 0;                  // kicks each within the window of the one before
  bool FBanTried = false;
};
