/*
 * Formats Unix seconds as UTC calendar text. iso splits the count into whole days and seconds of
 * the day, turns the days into a proleptic Gregorian date with civil_from_days, and prints the
 * date and time. now_compact reads the clock, raises a time before the epoch to 0, and strips the
 * separators from iso's text.
 */
#include "velmo_core/util.h"

#include <chrono>
#include <cstdio>

namespace velmo_core::util {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's civil_from_days, on 64-bit integers so that every input has an answer.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
  // Years here begin in March, so January and February (mp 10 and 11) belong to the next civil
  // year, which is why the year gains 1 at the return.
  const std::int64_t mp = (5 * doy + 2) / 153;                                    // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string iso(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  // Division truncates toward zero, so -1 first gives days 0 and rest -1. The adjustment makes
  // that days -1 and rest 86399, which is 23:59:59 on the day before the epoch.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const Civil c = civil_from_days(days);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(c.year),
                c.month, c.day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

std::string now_compact(const velmo::Clock& clock) {
  const std::int64_t since = clock.unix_seconds();
  const std::string text = iso(since < 0 ? 0 : since);
  std::string out;
  // Dropping the '-' and ':' separators takes the 20 characters of iso's form down to 16.
  for (char c : text)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace velmo_core::util
