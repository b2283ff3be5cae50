// The capture clock ("2024-03-05T18:42:10.5+01:00") and the metadata reply around it: any text
// reads as a reading or none, a reading written back reads back equal, and a metadata reply of
// any shape gives its lines, the light at the place included, without failing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <date/date.h>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_core/capture.h"

namespace velmo::fuzz {

namespace {

using velmo_core::capture::ClockReading;

// The reading in ISO 8601 form, to the nanosecond.
std::string write(const ClockReading& c) {
  auto ns = c.local.time_since_epoch();
  auto day = date::floor<date::days>(ns);
  date::year_month_day ymd{date::sys_days(day)};
  auto in_day = ns - day;
  auto h = std::chrono::duration_cast<std::chrono::hours>(in_day);
  auto m = std::chrono::duration_cast<std::chrono::minutes>(in_day - h);
  auto s = std::chrono::duration_cast<std::chrono::seconds>(in_day - h - m);
  auto n = (in_day - h - m - s).count();
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<int>(s.count()),
                static_cast<long long>(n));
  std::string out = text;
  if (c.offset_known) {
    int total = std::abs(c.offset_seconds);
    std::snprintf(text, sizeof text, "%c%02d:%02d", c.offset_seconds < 0 ? '-' : '+', total / 3600,
                  total / 60 % 60);
    out += text;
  }
  return out;
}

}  // namespace

void one(std::string_view data) {
  if (auto clock = velmo_core::capture::parse_clock(data)) {
    std::string written = write(*clock);
    auto again = velmo_core::capture::parse_clock(written);
    check(again.has_value(), "a written reading reads", written);
    check(*again == *clock, "a written reading reads back equal", written);
  }

  // The plug-in's metadata reply.
  auto reply = json::parse(data, json::Repeated::LastWins);
  if (!reply) return;
  auto capture = velmo_core::capture::Capture::from_metadata(
      velmo_core::capture::Metadata::from_reply(*reply));
  for (const auto& line : capture.lines()) check(!line.empty(), "no line is empty");
  (void)capture.date_label();
}

}  // namespace velmo::fuzz
