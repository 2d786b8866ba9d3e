/*
 * Doubles a base wait per step, then jitters and caps it. LoggedIn marks the start of the uptime
 * that the next NextDelay checks before choosing its step.
 */
#include "ReconnectSchedule.h"

#include <algorithm>
#include <cmath>

TReconnectSchedule::TReconnectSchedule() : FEngine(std::random_device{}()) {}

void TReconnectSchedule::SetRandom(TRandom Random) { FRandom = std::move(Random); }

std::int64_t TReconnectSchedule::BaseDelay(int Step) {
  std::int64_t delay = FirstDelayMs;
  // Stopping at the cap keeps a large Step from overflowing: step 6 reaches 320000, which is cut
  // to 300000.
  for (int i = 0; i < Step && delay < MaxDelayMs; ++i) delay *= 2;
  return std::min(delay, MaxDelayMs);
}

void TReconnectSchedule::LoggedIn(std::int64_t Now) {
  FUp = true;
  FUpSince = Now;
}

std::int64_t TReconnectSchedule::NextDelay(std::int64_t Now) {
  if (FUp && Now - FUpSince >= StableMs) FStep = 0;
  FUp = false;
  const double r = FRandom ? FRandom() : std::uniform_real_distribution<double>(0.0, 1.0)(FEngine);
  const double factor = 1.0 + Jitter * (2.0 * std::clamp(r, 0.0, 1.0) - 1.0);
  const auto delay = static_cast<std::int64_t>(std::llround(static_cast<double>(BaseDelay(FStep)) * factor));
  ++FStep;
  // Jitter can only shorten the longest wait: 300000 * 1.2 is cut back to 300000.
  return std::min(delay, MaxDelayMs);
}

void TReconnectSchedule::Reset() {
  FStep = 0;
  FUp = false;
}

void TReconnectSchedule::ToLongest() {
  while (BaseDelay(FStep) < MaxDelayMs) ++FStep;
}
