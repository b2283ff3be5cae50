// Monotonic time and waiting, behind an interface so that tests can run on virtual time.
#pragma once

#include <chrono>

#include "base/cancel.h"

namespace velmo {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep(Duration d) = 0;
  // Sleeps unless the handle is set first; false when it was (or already is) set.
  virtual bool sleep(Duration d, const Cancel& cancel) = 0;
};

class SystemClock : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep(Duration d) override;
  bool sleep(Duration d, const Cancel& cancel) override;
};

// The one real clock, for callers that are not given one.
Clock& system_clock();

}  // namespace velmo
