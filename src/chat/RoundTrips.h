#pragma once
// The round trips a connection shows (milliseconds), and the slack of the outgoing queue they
// call for: twice the longest of the last few, never less than the quota's own slack and never
// more than MaxSlackMs. The login's first answer gives the first; every answer to one of the
// client's own questions (the keep-alive answer, the silence watch's question) gives another, so
// a link that slows down after the login is measured again. A slow sample widens the slack at
// once; it narrows only when the last few all came back fast. A single sample far above the
// others (more than OutlierFactor times their median: one stalled answer) counts only while it
// is the latest, so that one stall does not hold the guard's lines back for the next few
// samples. Pure: the owner hands in what it measured.

#include "FloodQuota.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

class TRoundTrips {
 public:
  static constexpr std::size_t Kept = 4;
  static constexpr std::int64_t OutlierFactor = 4;

  // A new connection has shown nothing yet.
  void Reset() { *this = {}; }
  void Add(std::int64_t Ms) {
    FTrips[FNext] = std::max<std::int64_t>(Ms, 0);
    FNext = (FNext + 1) % Kept;
    FCount = std::min(FCount + 1, Kept);
  }
  std::int64_t Slack() const {
    return std::clamp(2 * Counted(), FloodQuota::SlackMs, FloodQuota::MaxSlackMs);
  }

 private:
  // The longest kept sample, unless it is a single outlier that is no longer the latest; then
  // the longest of the others.
  std::int64_t Counted() const {
    if (FCount == 0) return 0;
    // The kept samples, oldest first: the latest is the last.
    std::array<std::int64_t, Kept> trips{};
    for (std::size_t i = 0; i < FCount; ++i) trips[i] = FTrips[(FNext + Kept - FCount + i) % Kept];
    const auto end = trips.begin() + static_cast<std::ptrdiff_t>(FCount);
    const auto longest = std::max_element(trips.begin(), end);
    if (FCount < 2 || longest == end - 1 || *(end - 1) == *longest) return *longest;
    // The others in order; places not measured sort last and are never read.
    std::array<std::int64_t, Kept - 1> others;
    others.fill(std::numeric_limits<std::int64_t>::max());
    std::copy(longest + 1, end, std::copy(trips.begin(), longest, others.begin()));
    std::sort(others.begin(), others.end());
    const std::size_t n = FCount - 1;
    // Twice the median, so that an even count needs no division.
    const std::int64_t twiceMedian = n % 2 == 1 ? 2 * others[n / 2] : others[n / 2 - 1] + others[n / 2];
    if (2 * *longest <= OutlierFactor * twiceMedian) return *longest;
    return others[n - 1];
  }

  std::array<std::int64_t, Kept> FTrips{};
  std::size_t FNext = 0;
  std::size_t FCount = 0;  // samples measured, up to Kept
};
