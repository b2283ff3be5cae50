// Time texts in UTC for logs, journals and file names.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace velmo_core::util {

// Unix seconds as YYYY-MM-DDTHH:MM:SSZ (proleptic Gregorian; times before 1970 give earlier dates).
std::string iso(std::int64_t unix_seconds);

// The clock's wall time in whole seconds as YYYYMMDDTHHMMSSZ (16 characters); a clock set before
// 1970 reads as the epoch.
std::string now_compact(const velmo::Clock& clock = velmo::system_clock());

}  // namespace velmo_core::util
