#pragma once
// A disk for the kept log that the test commands from its own thread while the log's writer uses
// it from another: writes that fail (after taking part of what they were given), writes that
// stall until let go; what was written, to which files, how often and when it was tried.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogFile.h"

class TScriptedDisk final : public TLogDisk {
 public:
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Written;
    std::vector<std::string> Opened;  // the files, in the order they were opened
    int Attempts = 0;
    int Failures = 0;        // the next writes that fail
    std::size_t Partial = 0;  // what each failing write takes first
    bool Stalled = false;     // writes wait until let go
    bool InWrite = false;
    std::vector<TLogClock::TTime> Times;  // when each write was tried
    bool Ended = false;                   // the disk has been let go by the writer
  };

  TScriptedDisk(std::shared_ptr<TState> State, std::shared_ptr<TLogClock> Clock)
      : FState(std::move(State)), FClock(std::move(Clock)) {}
  ~TScriptedDisk() override {
    std::lock_guard lock(FState->Lock);
    FState->Ended = true;
    FState->Changed.notify_all();
  }
  std::string Open(const std::string& Path) override {
    std::lock_guard lock(FState->Lock);
    FState->Opened.push_back(Path);
    return {};
  }
  std::string Write(std::string_view Bytes, std::size_t& Taken) override {
    std::unique_lock lock(FState->Lock);
    ++FState->Attempts;
    FState->Times.push_back(FClock->Now());
    FState->InWrite = true;
    FState->Changed.notify_all();
    FState->Changed.wait(lock, [this] { return !FState->Stalled; });
    FState->InWrite = false;
    Taken = Bytes.size();
    if (FState->Failures > 0) {
      --FState->Failures;
      Taken = std::min(FState->Partial, Bytes.size());
      FState->Written.append(Bytes.substr(0, Taken));
      return "cannot write the log: No space left on device";
    }
    FState->Written.append(Bytes);
    return {};
  }
  bool Gone() override { return false; }
  void Close() override {}

 private:
  std::shared_ptr<TState> FState;
  std::shared_ptr<TLogClock> FClock;
};

