#pragma once
// The round trips a connection shows (milliseconds), and the slack of the outgoing queue they
// call for: twice the longest of the last few, never less than the quota's own slack. The login's
// first answer gives the first; every answer to one of the client's own questions (the
// keep-alive answer, the silence watch's question) gives another, so a link that slows down
// after the login is measured again. A slow sample widens the slack at once; it narrows only
// when the last few all came back fast. Pure: the owner hands in what it measured.

#include "FloodQuota.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

class TRoundTrips {
 public:
  static constexpr std::size_t Kept = 4;

  // A new connection has shown nothing yet.
  void Reset() { *this = {}; }
  void Add(std::int64_t Ms) {
    FTrips[FNext] = std::max<std::int64_t>(Ms, 0);
    FNext = (FNext + 1) % Kept;
  }
  std::int64_t Slack() const {
    // Places not yet measured hold 0, which never counts against a measured trip.
    return std::max(FloodQuota::SlackMs, 2 * *std::max_element(FTrips.begin(), FTrips.end()));
  }

 private:
  std::array<std::int64_t, Kept> FTrips{};
  std::size_t FNext = 0;
};
