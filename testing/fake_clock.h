// A clock on virtual time, the one stand-in for velmo::Clock in tests.
//
// Its time moves only when a test or a sleeper moves it, and the wall clock moves with it. A
// sleeper either moves the time on to its deadline by itself and returns at once (Jump, the
// default: code that waits seconds runs in microseconds), or waits until a test's advance()
// reaches its deadline (Held: for threads that poll or wait while the test looks on). Either
// way a set cancel handle ends a sleep at once, without moving the time. Every sleep is
// recorded with the length it asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace velmo::testing {

class FakeClock : public velmo::Clock {
 public:
  enum class Mode { Jump, Held };

  explicit FakeClock(Mode mode = Mode::Jump);

  Instant now() const override;
  WallTime wall() const override;
  velmo::Result<void, Cancelled> sleep_until(Instant deadline, const Cancel& cancel) override;

  // Moves the time (and the wall clock) on and wakes the held sleepers whose deadline it reaches.
  void advance(Duration d);
  // Sets the wall clock's reading now; it moves on with the time from there.
  void set_wall(WallTime t);
  void set_wall_seconds(std::int64_t unix_seconds);

  // The length of every sleep asked for, in order (those ended by a cancel included, except one
  // whose handle was already set).
  std::vector<Duration> sleeps() const;
  // How many sleepers wait now (Held).
  std::size_t sleepers() const;
  // Blocks until n sleeps have been asked for and a sleeper waits (Held): with one sleeping
  // thread, until its n-th sleep has begun, so that a test acts while it is asleep. False when
  // that takes longer than the real-time limit.
  bool wait_for_sleep(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // the time moved, a cancel came, a sleeper came
  Instant now_{std::chrono::hours(1000)};
  WallTime wall_{std::chrono::seconds(1700000000)};  // 2023-11-14T22:13:20Z
  std::vector<Duration> sleeps_;
  std::size_t sleepers_ = 0;
};

}  // namespace velmo::testing
