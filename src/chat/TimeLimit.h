#pragma once
// One time limit on the chat client's clock (milliseconds): the connect's and the login's.
// Pure: the owner asks whether it has run out and arms its own timer for Deadline().

#include <cstdint>

class TTimeLimit {
 public:
  void Start(std::int64_t Now, std::int64_t LimitMs) {
    FDeadline = Now + LimitMs;
    FRunning = true;
  }
  void Stop() { FRunning = false; }
  bool Running() const { return FRunning; }
  std::int64_t Deadline() const { return FDeadline; }
  bool Expired(std::int64_t Now) const { return FRunning && Now >= FDeadline; }

 private:
  std::int64_t FDeadline = 0;
  bool FRunning = false;
};
