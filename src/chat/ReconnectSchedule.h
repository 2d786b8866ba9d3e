#pragma once
// When to connect again after the link was lost: 5 s, then 10, 20, 40 ... up to 5 minutes,
// each wait moved by up to a fifth either way so that many clients do not come back at once.
// A failed attempt of the series is one more step; a connection that stayed up for StableMs
// starts the next series from the first wait again. Pure, on the chat client's clock
// (milliseconds); the random source can be replaced.

#include <cstdint>
#include <functional>
#include <random>

class TReconnectSchedule {
 public:
  static constexpr std::int64_t FirstDelayMs = 5000;
  static constexpr std::int64_t MaxDelayMs = 5 * 60 * 1000;
  static constexpr std::int64_t StableMs = 60 * 1000;
  static constexpr double Jitter = 0.2;

  // Uniform in [0, 1).
  using TRandom = std::function<double()>;

  TReconnectSchedule();
  void SetRandom(TRandom Random);

  // The wait before step Step (0 for the first) without jitter.
  static std::int64_t BaseDelay(int Step);

  // The link came up (logged in) at Now.
  void LoggedIn(std::int64_t Now);
  // The link was lost, or an attempt of the series failed, at Now: the wait before the next
  // attempt. Each call is one step further.
  std::int64_t NextDelay(std::int64_t Now);
  // The number of the attempt that the last wait leads to: 1 for the first of a series.
  int Attempt() const { return FStep; }
  // The series is over (the person disconnected, the login was refused): the next starts afresh.
  void Reset();
  // Every wait from the next one on is the longest step's (still moved by the jitter).
  void ToLongest();

 private:
  int FStep = 0;
  bool FUp = false;
  std::int64_t FUpSince = 0;
  TRandom FRandom;
  std::mt19937 FEngine;
};
