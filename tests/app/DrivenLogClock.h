#pragma once
// A clock for the kept log's writer that moves only when a test moves it: waits end when the
// test has brought the clock to their end (or what they wait for has come), never by real time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "LogFile.h"

class TDrivenLogClock final : public TLogClock {
 public:
  TTime Now() override {
    std::lock_guard lock(FLock);
    return FNow;
  }

  void WaitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable& Wake, TTime Until,
                 const std::function<bool()>& Ready) override {
    const TWaiter me{Lock.mutex(), &Wake, Until};
    {
      std::lock_guard lock(FLock);
      FWaiters.push_back(me);
    }
    Wake.wait(Lock, [&] { return Ready() || Now() >= Until; });
    std::lock_guard lock(FLock);
    FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), me));
  }

  // Moves the clock on; the waits it brings to their end end.
  void Advance(std::chrono::milliseconds By) {
    std::vector<TWaiter> waiters;
    {
      std::lock_guard lock(FLock);
      FNow += By;
      waiters = FWaiters;
    }
    // Each wait checks the clock with its own lock held: taking that lock once here makes sure
    // that it either has not checked yet or is asleep and hears the call.
    for (const TWaiter& w : waiters) {
      { std::lock_guard held(*w.Lock); }
      w.Wake->notify_all();
    }
  }

  // How many waits run now.
  std::size_t Waiting() {
    std::lock_guard lock(FLock);
    return FWaiters.size();
  }
  // Waits (in real time, at most Patience) until a wait runs that ends at the given time from
  // now or later; false when none came.
  bool WaitForWaitUntil(std::chrono::milliseconds From, std::chrono::seconds Patience = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + Patience;
    for (;;) {
      {
        std::lock_guard lock(FLock);
        for (const TWaiter& w : FWaiters)
          if (w.Until >= FNow + From) return true;
      }
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  struct TWaiter {
    std::mutex* Lock;
    std::condition_variable* Wake;
    TTime Until;
    bool operator==(const TWaiter& Other) const { return Lock == Other.Lock && Wake == Other.Wake && Until == Other.Until; }
  };
  std::mutex FLock;
  TTime FNow{};
  std::vector<TWaiter> FWaiters;
};
