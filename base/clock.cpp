#include "base/clock.h"

#include <thread>

namespace velmo {

std::int64_t Clock::unix_seconds() const {
  using namespace std::chrono;
  return floor<seconds>(wall().time_since_epoch()).count();
}

Result<void, Cancelled> SystemClock::sleep_until(Instant deadline, const Cancel& cancel) {
  if (cancel.same_as(Cancel::never())) {
    std::this_thread::sleep_until(deadline);
    return {};
  }
  if (cancel.wait_until(deadline)) return Err(Cancelled{});
  return {};
}

Clock& system_clock() {
  // Never destroyed: threads that are never joined may still wait on it while the process ends.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace velmo
