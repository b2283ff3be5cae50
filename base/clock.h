// Time and waiting, behind one interface so that tests run on virtual time: the monotonic
// instants that every wait and every measured duration use, the wall-clock time that texts and
// file names show, and the one timed wait, which a cancel handle ends at once.
//
// Every pause of the system's own (resend and retry pauses, polls, settle waits, timers) goes
// through a Clock. Waits for a peer's answer on a socket keep the system clock's instants
// (`Deadline`), since the bytes arrive in real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/cancel.h"
#include "base/result.h"

namespace velmo {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // A monotonic instant: the difference of two is a duration.
  virtual Instant now() const = 0;
  // The time of day (UTC): for texts, logs and names; it may jump.
  virtual WallTime wall() const = 0;
  // Waits until the deadline unless the handle is set first (or already is): Cancelled then.
  virtual Result<void, Cancelled> sleep_until(Instant deadline, const Cancel& cancel) = 0;

  // The same for a duration from now.
  Result<void, Cancelled> sleep(Duration d, const Cancel& cancel) { return sleep_until(now() + d, cancel); }
  // A wait that nothing ends early.
  void sleep(Duration d) { (void)sleep(d, Cancel::never()); }
  // The wall-clock time in whole seconds since 1970 (rounded down).
  std::int64_t unix_seconds() const;
};

// The system's clocks: steady_clock, system_clock and a condition variable's timed wait.
class SystemClock : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
  Result<void, Cancelled> sleep_until(Instant deadline, const Cancel& cancel) override;
};

// The one real clock, for callers that are not given one.
Clock& system_clock();

// A deadline on the system clock for a wait on a peer; none: no deadline.
using Deadline = std::optional<Clock::Instant>;

}  // namespace velmo
