/*
 * FakeClock keeps its time, its wall reading, the record of sleeps and the count of waiting
 * sleepers under one mutex, and one condition variable wakes every waiter. That variable is
 * notified when the time moves, when a Held sleeper starts waiting and when a cancel fires, so
 * Held sleepers, advance() and wait_for_sleep() all meet on it. A Jump sleep changes the time
 * itself and never counts as a waiting sleeper.
 */
#include "testing/fake_clock.h"

#include <thread>

namespace velmo::testing {

FakeClock::FakeClock(Mode mode) : mode_(mode) {}

FakeClock::Instant FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

FakeClock::WallTime FakeClock::wall() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

velmo::Result<void, Cancelled> FakeClock::sleep_until(Instant deadline, const Cancel& cancel) {
  // A handle set before the call returns here, before anything is recorded, so that sleep is not
  // in sleeps().
  if (cancel.is_cancelled()) return velmo::Err(Cancelled{});
  if (mode_ == Mode::Jump) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The asked length is recorded even for a deadline already past, so it can be zero or
      // negative.
      sleeps_.push_back(deadline - now_);
      // A past deadline leaves the time as it is: the clock never moves back.
      if (deadline > now_) {
        wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - now_);
        now_ = deadline;
      }
    }
    changed_.notify_all();
    // Lets other threads run between sleeps, so a loop of Jump sleeps does not keep them waiting.
    std::this_thread::yield();
    // A cancel that came during the jump still ends in Cancelled, although the time has already
    // moved.
    if (cancel.is_cancelled()) return velmo::Err(Cancelled{});
    return {};
  }

  // Held: a cancel pokes the wait under the clock's lock, so that it is never missed.
  auto listener = cancel.on_cancel([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  });
  bool cancelled;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The sleep is recorded and counted before the wait and the waiters are woken, so
    // wait_for_sleep() sees this sleeper as soon as it waits.
    sleeps_.push_back(deadline - now_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline || cancel.is_cancelled(); });
    --sleepers_;
    // The result goes by the time alone: with the deadline reached and the handle set as well, the
    // sleep succeeds.
    cancelled = now_ < deadline;
  }
  // The listener goes only once the lock is released: its call may be waiting for it.
  if (cancelled) return velmo::Err(Cancelled{});
  return {};
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wall clock moves by the same span, cast to its own duration type, which truncates any
    // finer remainder.
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  // Woken outside the lock; each Held sleeper checks its own deadline again.
  changed_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No notify is needed: no wait condition reads the wall clock.
  wall_ = t;
}

void FakeClock::set_wall_seconds(std::int64_t unix_seconds) {
  set_wall(WallTime(std::chrono::seconds(unix_seconds)));
}

std::vector<FakeClock::Duration> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller reads it without the lock.
  return sleeps_;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

bool FakeClock::wait_for_sleep(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Both must hold at once; Jump sleeps never count as waiting, so with Jump sleeps alone this
  // returns false after the limit.
  return changed_.wait_for(lock, limit, [&] { return sleeps_.size() >= n && sleepers_ > 0; });
}

}  // namespace velmo::testing
