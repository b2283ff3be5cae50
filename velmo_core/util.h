// Time texts in UTC for logs, journals and file names.
#pragma once

#include <cstdint>
#include <string>

namespace velmo_core::util {

// Unix seconds as YYYY-MM-DDTHH:MM:SSZ (proleptic Gregorian; times before 1970 give earlier dates).
std::string iso(std::int64_t unix_seconds);

// The system clock's whole seconds as YYYYMMDDTHHMMSSZ (16 characters); a clock set before 1970
// reads as the epoch.
std::string now_compact();

}  // namespace velmo_core::util
