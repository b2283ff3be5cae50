#include "base/clock.h"

#include <thread>

namespace velmo {

void SystemClock::sleep(Duration d) { std::this_thread::sleep_for(d); }

bool SystemClock::sleep(Duration d, const Cancel& cancel) { return !cancel.wait_for(d); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmo
