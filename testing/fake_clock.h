// A clock on virtual time: sleeps return at once and move the clock forward, so code that waits
// seconds runs in microseconds. Every sleep is recorded.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace velmo::testing {

class FakeClock : public velmo::Clock {
 public:
  Instant now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void sleep(Duration d) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ += d;
      sleeps_.push_back(d);
    }
    std::this_thread::yield();
  }
  bool sleep(Duration d, const Cancel& cancel) override {
    if (cancel.is_cancelled()) return false;
    sleep(d);
    return !cancel.is_cancelled();
  }
  void advance(Duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  Instant now_{std::chrono::hours(1000)};
  std::vector<Duration> sleeps_;
};

}  // namespace velmo::testing
