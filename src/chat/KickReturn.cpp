#include "KickReturn.h"

#include "ReturnChannel.h"

#include <algorithm>

std::string_view TKickReturn::By(std::string_view Text, std::string_view Self, std::string_view Verb) {
  if (Self.empty() || Text.size() <= Self.size() + Verb.size() + 1 || Text.back() != '.') return {};
  if (!SameChatName(Text.substr(0, Self.size()), Self) || Text.substr(Self.size(), Verb.size()) != Verb) return {};
  const std::string_view by = Text.substr(Self.size() + Verb.size(), Text.size() - Self.size() - Verb.size() - 1);
  // A name holds no blank.
  if (by.find(' ') != std::string_view::npos) return {};
  return by;
}

std::int64_t TKickReturn::Kicked(std::int64_t Now) {
  while (!FKicks.empty() && Now - FKicks.front() >= WindowMs) FKicks.pop_front();
  FStreak = FKicks.empty() ? 1 : FStreak + 1;
  FKicks.push_back(Now);
  if (static_cast<int>(FKicks.size()) >= MaxKicks) return StayOut;
  return TReconnectSchedule::BaseDelay(FStreak - 1);
}

std::int64_t TKickReturn::Banned() {
  if (FBanTried) return StayOut;
  FBanTried = true;
  return BanDelayMs;
}

int TKickReturn::Kicks(std::int64_t Now) const {
  const auto within = [&](std::int64_t At) { return Now - At < WindowMs; };
  return static_cast<int>(std::count_if(FKicks.begin(), FKicks.end(), within));
}
