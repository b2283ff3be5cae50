// Index of this file:
// [SECTION] Values, dates, distances and the sun
// [SECTION] Metadata and clock readings
// [SECTION] Time zones
// [SECTION] The capture
// [SECTION] Texts

#include "velmo_core/capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <date/date.h>
#include <date/tz.h>

#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/tz.h"

namespace velmo_core::capture {
//-----------------------------------------------------------------------------------------------
// [SECTION] Values, dates, distances and the sun
//-----------------------------------------------------------------------------------------------

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Map = std::map<std::string, nlohmann::json>;

// Returns a pointer into the map, or null when the key is absent; the pointer stays valid only
// while the map does.
const nlohmann::json* find(const Map& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// A string value that is not blank, trimmed.
std::optional<std::string> text_of(const nlohmann::json* v) {
  // Null, non-string and blank-after-trim values all give nothing; invalid UTF-8 is repaired
  // before trimming, so the result is valid text.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string s = velmo::text::from_utf8_lossy(v->get_ref<const std::string&>());
  std::string_view t = velmo::text::trim(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<double> number_of(const nlohmann::json* v) {
  // Rejects non-numbers and non-finite values such as NaN or infinity.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> positive_of(const nlohmann::json* v) {
  auto d = number_of(v);
  // Zero and negative values count as absent, e.g. an aperture of 0 is not reported.
  if (d && *d > 0) return d;
  return std::nullopt;
}

const date::time_zone* locate(const std::string& name) {
  // An empty or unknown name gives null instead of letting locate_zone's exception escape.
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

date::local_time<nanoseconds> to_date(LocalTime t) {
  // Reuses the count since LocalTime's epoch unchanged; no zone or offset is applied.
  return date::local_time<nanoseconds>(t.time_since_epoch());
}

// The parts of a local date-time.
struct Parts {
  int year;
  unsigned month, day;
  long hour, minute;
};

Parts parts_of(LocalTime t) {
  auto lt = to_date(t);
  // Flooring to whole days keeps the time-of-day positive even for instants before the epoch; e.g.
  // 49500 s into the day gives hour 13, minute 45.
  auto day = date::floor<date::days>(lt);
  date::year_month_day ymd(day);
  auto in_day = std::chrono::duration_cast<seconds>(lt - day).count();
  return Parts{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), static_cast<long>(in_day / 3600),
               static_cast<long>(in_day % 3600 / 60)};
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%-d %b %Y"
std::string date_text(LocalTime t) {
  Parts p = parts_of(t);
  char buf[64];
  // Months run 1 to 12, and (month + 11) % 12 maps them to indices 0 to 11, so January (1) picks
  // "Jan".
  std::snprintf(buf, sizeof buf, "%u %s %04d", p.day, kMonths[(p.month + 11) % 12], p.year);
  return buf;
}

// "%H:%M"
std::string clock_text(LocalTime t) {
  Parts p = parts_of(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", p.hour, p.minute);
  return buf;
}

// "%-d %b %Y, %H:%M"
std::string time_line(LocalTime t) { return date_text(t) + ", " + clock_text(t); }

// "+01:00", "-05:00"
std::string offset_text(std::int32_t offset) {
  // The sign is printed separately from the magnitude, e.g. -18000 gives "-05:00"; leftover
  // seconds below a minute are dropped.
  long a = std::labs(static_cast<long>(offset));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return buf;
}

using velmo::text::join;

// Decimal digits only, at least one.
std::optional<long> digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
  // The length check comes first, so at most max_len digits are accumulated and the value cannot
  // overflow.
  if (s.size() < min_len || s.size() > max_len) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A decimal integer of any width (at least one digit); values beyond a trillion read as a
// trillion, which is far outside any offset.
std::optional<long long> decimal(std::string_view s) {
  constexpr long long cap = 1000000000000LL;
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at every step keeps v * 10 within long long for any length of input.
    v = std::min(cap, v * 10 + (c - '0'));
  }
  return v;
}

// "%Y-%m-%dT%H:%M:%S%.f" or "%Y-%m-%dT%H:%M".
std::optional<LocalTime> parse_date_time(std::string_view s) {
  // Splits off the next field ending at `sep` (or the end when sep is 0).
  auto field = [&s](char sep) -> std::optional<std::string_view> {
    if (sep == 0) {
      auto f = s;
      s = {};
      return f;
    }
    auto at = s.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    auto f = s.substr(0, at);
    s.remove_prefix(at + 1);
    return f;
  };
  // The order matters: each call consumes its field from the front of s, so year, month and day
  // are taken in sequence.
  auto y = field('-'), mo = field('-'), d = field('T');
  if (!y || !mo || !d) return std::nullopt;
  // The year must have exactly four digits; month and day may have one or two. Failures are only
  // checked below.
  auto year = digits(*y, 4, 4), month = digits(*mo, 1, 2), day = digits(*d, 1, 2);
  auto h = field(':');
  if (!h) return std::nullopt;
  auto hour = digits(*h, 1, 2);
  std::optional<long> minute, second;
  long nanos = 0;
  // What remains after the hour is either "MM" or "MM:SS" with an optional fraction.
  auto colon = s.find(':');
  if (colon == std::string_view::npos) {
    minute = digits(s, 1, 2);
    second = 0;
  } else {
    minute = digits(s.substr(0, colon), 1, 2);
    std::string_view rest = s.substr(colon + 1);
    auto dot = rest.find('.');
    second = digits(rest.substr(0, dot), 1, 2);
    if (dot != std::string_view::npos) {
      std::string_view frac = rest.substr(dot + 1);
      if (frac.empty()) return std::nullopt;
      // The first fraction digit is worth 100000000 ns, e.g. ".25" gives 250000000 ns; after nine
      // digits the scale reaches 0, so further digits add nothing.
      long scale = 100000000;
      for (char c : frac) {
        if (c < '0' || c > '9') return std::nullopt;
        nanos += (c - '0') * scale;
        scale /= 10;
      }
    }
  }
  // Every part is validated only here, after all parsing; seconds stop at 59, so a leap second
  // gives no reading.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // A reading counts nanoseconds in 64 bits, from 1677-09-21 to 2262-04-11: a year outside 1678
  // to 2261 (a camera clock never set) gives no reading instead of an overflow.
  if (*year < 1678 || *year > 2261) return std::nullopt;
  date::year_month_day ymd{date::year(static_cast<int>(*year)),
                           date::month(static_cast<unsigned>(*month)),
                           date::day(static_cast<unsigned>(*day))};
  // Rejects calendar dates that do not exist, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  auto t = date::local_days(ymd).time_since_epoch() + std::chrono::hours(*hour) +
           std::chrono::minutes(*minute) + seconds(*second) + nanoseconds(nanos);
  return LocalTime(std::chrono::duration_cast<nanoseconds>(t));
}

std::string distance_text(long minutes) {
  // The sign is dropped here and the caller words the direction, e.g. 45 gives "45 min", 120 gives
  // "2 h", -90 gives "1 h 30 min".
  long m = std::labs(minutes);
  if (m < 60) return std::to_string(m) + " min";
  if (m % 60 == 0) return std::to_string(m / 60) + " h";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

const char* light_band(const sun::SunPosition& s) {
  // Bands are tested from high to low apparent elevation; the golden-hour test uses the true
  // elevation against -0.833°, the usual sunrise and sunset altitude, and a hour angle of zero or
  // below picks the morning wording.
  const double a = s.apparent_elevation, e = s.true_elevation, h = s.hour_angle;
  if (a >= 40) return "high sun";
  if (a >= 15) return "sun at middle height";
  if (a >= 6) return "low sun";
  if (e > -0.833) return "golden hour";
  if (a >= -6) {
    return h <= 0 ? "civil twilight before sunrise (blue hour)"
                  : "civil twilight after sunset (blue hour)";
  }
  if (a < -12) return "night";
  return h <= 0 ? "nautical twilight before sunrise" : "nautical twilight after sunset";
}

double wrap360(double a) {
  double r = std::fmod(a, 360.0);
  // fmod keeps the sign of its argument, so negatives are lifted, e.g. -30 becomes 330.
  return r < 0 ? r + 360.0 : r;
}

std::string sun_sentence(const Light& light, std::optional<double> direction) {
  const sun::SunPosition& s = light.sun;
  std::string out = "Sun ";
  // Below the sunrise altitude, the depth is printed as a positive number of degrees.
  if (s.true_elevation <= -0.833) {
    out += velmo::numbers::fixed(-s.apparent_elevation, 0) + "° below the horizon";
  } else {
    static const char* const kCompass[] = {"north", "north-east", "east", "south-east",
                                           "south", "south-west", "west", "north-west"};
    // Adding 22.5° centres each 45° sector on its direction, e.g. 350° gives floor(372.5 / 45) =
    // 8, and 8 % 8 = 0 (north); 100° gives 2 (east).
    auto index = static_cast<long>(std::floor((wrap360(s.azimuth) + 22.5) / 45.0)) % 8;
    // Clamped at 0 so a sun above the sunrise altitude but just below 0° apparent reads "0° up"
    // rather than a negative height.
    out += velmo::numbers::fixed(std::max(s.apparent_elevation, 0.0), 0) + "° up in the " +
           kCompass[index];
  }
  if (light.event) {
    // Positive minutes mean the event is still ahead, hence "before".
    out += ", " + distance_text(light.event->minutes) +
           (light.event->minutes >= 0 ? " before " : " after ") +
           (light.event->kind == sun::EventKind::Sunrise ? "sunrise" : "sunset");
  }
  out += ": ";
  out += light_band(s);
  if (s.true_elevation > -0.833 && direction) {
    // r is the sun's bearing relative to the camera, in the range -180 to 180; e.g. azimuth 90 and
    // direction 60 give 30, within 45, so backlight. A positive r means the sun lies clockwise of
    // the view, to the right.
    double r = wrap360(s.azimuth - *direction + 540.0) - 180.0;
    if (std::fabs(r) <= 45) {
      out += "; the camera faced the sun (backlight)";
    } else if (std::fabs(r) >= 135) {
      out += "; the sun was behind the camera (front light)";
    } else if (r > 0) {
      out += "; the sun was to the right of the camera (side light)";
    } else {
      out += "; the sun was to the left of the camera (side light)";
    }
  }
  return out + ".";
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Metadata and clock readings
//-----------------------------------------------------------------------------------------------

Metadata Metadata::from_reply(const nlohmann::json& reply) {
  Metadata m;
  // A reply that is not an object gives empty metadata; only the "raw" and "formatted" members
  // that are objects are copied.
  if (!reply.is_object()) return m;
  for (auto [key, target] : {std::pair{"raw", &m.raw}, std::pair{"formatted", &m.formatted}}) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_object()) continue;
    for (auto member = it->begin(); member != it->end(); ++member) {
      target->emplace(member.key(), member.value());
    }
  }
  return m;
}

std::optional<ClockReading> parse_clock(std::string_view text) {
  std::string_view s = velmo::text::trim(text);
  ClockReading c;
  // A trailing Z marks the time as UTC, so the offset counts as known.
  if (!s.empty() && s.back() == 'Z') {
    s.remove_suffix(1);
    c.offset_known = true;
  } else {
    auto t = s.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    // Only a sign after the 'T' counts as an offset, so the hyphens of the date are never taken
    // for one.
    auto sign = s.find_last_of("+-");
    if (sign != std::string_view::npos && sign > t) {
      std::string_view off = s.substr(sign + 1);
      auto colon = off.find(':');
      auto hours = decimal(off.substr(0, colon));
      std::optional<long long> minutes = 0;
      if (colon != std::string_view::npos) minutes = decimal(off.substr(colon + 1));
      if (!hours || !minutes) return std::nullopt;
      // For example "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
      long long total = (*hours * 3600 + *minutes * 60) * (s[sign] == '-' ? -1 : 1);
      // An offset of a day or more is ignored, leaving the offset unknown, but the text is still
      // cut at the sign so the local time can parse.
      if (total >= -86399 && total <= 86399) {
        c.offset_seconds = static_cast<std::int32_t>(total);
        c.offset_known = true;
      }
      s = s.substr(0, sign);
    }
  }
  auto local = parse_date_time(s);
  if (!local) return std::nullopt;
  c.local = *local;
  return c;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Time zones
//-----------------------------------------------------------------------------------------------

Zone Zone::iana(std::string name) {
  Zone z;
  z.name_ = std::move(name);
  return z;
}

Zone Zone::nautical(std::int32_t offset_seconds) {
  Zone z;
  z.offset_ = offset_seconds;
  return z;
}

Zone Zone::of(double latitude, double longitude) {
  // The table covers the open sea with Etc/GMT zones: those, like a position the table cannot
  // place or a name the zone database does not know, fall back to the nautical zone.
  if (auto name = tz::lookup(latitude, longitude)) {
    std::string n(*name);
    if (n.rfind("Etc/", 0) != 0 && locate(n) != nullptr) return iana(std::move(n));
  }
  // Nautical zones are whole hours of longitude, e.g. -47° gives round(-3.13) = -3 hours, or
  // -10800 s; a non-finite longitude gives UTC.
  double hours = std::isfinite(longitude) ? std::round(longitude / 15.0) : 0.0;
  return nautical(static_cast<std::int32_t>(hours) * 3600);
}

std::optional<Instant> Zone::instant(LocalTime local) const {
  // A nautical local time maps to an instant by subtracting the fixed offset.
  if (is_nautical()) return Instant(local.time_since_epoch() - seconds(offset_));
  const date::time_zone* zone = locate(name_);
  if (zone == nullptr) return std::nullopt;
  auto lt = to_date(local);
  // A local time in a spring-forward gap does not exist; it is moved one hour later and tried once
  // more, e.g. 02:30 becomes 03:30. A second failure gives nothing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    date::local_info info;
    try {
      info = zone->get_info(lt);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (info.result != date::local_info::nonexistent) {
      // Unique, or ambiguous: the first occurrence is the one under the earlier rule.
      return Instant(lt.time_since_epoch() - info.first.offset);
    }
    lt += std::chrono::hours(1);
  }
  return std::nullopt;
}

std::int32_t Zone::offset_at(Instant t) const {
  if (is_nautical()) return offset_;
  const date::time_zone* zone = locate(name_);
  // An unknown zone or a lookup error yields offset 0, that is UTC.
  if (zone == nullptr) return 0;
  try {
    return static_cast<std::int32_t>(zone->get_info(date::sys_time<nanoseconds>(t)).offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

std::string Zone::describe() const {
  if (!is_nautical()) return name_;
  return "at sea, nautical zone UTC" + offset_text(offset_);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The capture
//-----------------------------------------------------------------------------------------------

Capture Capture::from_metadata(const Metadata& metadata) {
  const Map& raw = metadata.raw;
  const Map& fmt = metadata.formatted;
  Capture c;
  // Fields read with positive_of drop zero and negative values; exposure bias and direction use
  // number_of, since zero or negative values are meaningful for them.
  c.focal_length = positive_of(find(raw, "focalLength"));
  c.focal_35mm = positive_of(find(raw, "focalLength35mm"));
  c.shutter = positive_of(find(raw, "shutterSpeed"));
  c.aperture = positive_of(find(raw, "aperture"));
  c.iso = positive_of(find(raw, "isoSpeedRating"));
  c.exposure_bias = number_of(find(raw, "exposureBias"));
  c.direction = number_of(find(raw, "gpsImgDirection"));

  if (const auto* gps = find(raw, "gps"); gps != nullptr && gps->is_object()) {
    auto member = [gps](const char* key) -> const nlohmann::json* {
      auto it = gps->find(key);
      return it == gps->end() ? nullptr : &*it;
    };
    auto lat = number_of(member("latitude"));
    auto lon = number_of(member("longitude"));
    // Coordinates out of range, or exactly 0,0, are treated as no GPS fix.
    if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 &&
        !(*lat == 0 && *lon == 0)) {
      c.gps = Gps{*lat, *lon};
    }
  }

  // Place parts are kept from the most specific to the country, skipping blank ones.
  for (const char* key : {"location", "city", "stateProvince", "country"}) {
    if (auto t = text_of(find(fmt, key))) c.place.push_back(std::move(*t));
  }
  if (const auto* kw = find(raw, "keywords"); kw != nullptr && kw->is_array()) {
    for (const auto& k : *kw) {
      if (auto t = text_of(&k)) c.keywords.push_back(std::move(*t));
    }
  }

  auto make = text_of(find(fmt, "cameraMake"));
  auto model = text_of(find(fmt, "cameraModel"));
  if (make && model) {
    // When the model already starts with the make, ignoring case, the model alone is used, e.g.
    // make "Nikon" with model "NIKON Z 6" gives "NIKON Z 6".
    if (velmo::text::to_lower(*model).rfind(velmo::text::to_lower(*make), 0) == 0) {
      c.camera = model;
    } else {
      c.camera = *make + " " + *model;
    }
  } else if (make) {
    c.camera = make;
  } else if (model) {
    c.camera = model;
  }
  c.lens = text_of(find(fmt, "lens"));
  c.title = text_of(find(fmt, "title"));
  c.caption = text_of(find(fmt, "caption"));

  if (const auto* clock = find(raw, "dateTimeOriginalISO8601");
      clock != nullptr && clock->is_string()) {
    // A clock text that does not parse leaves the clock empty.
    c.clock = parse_clock(clock->get_ref<const std::string&>());
  }
  if (const auto* flash = find(raw, "flash"); flash != nullptr && flash->is_boolean()) {
    c.flash = flash->get<bool>();
  }
  return c;
}

std::optional<Light> Capture::light() const {
  // Both a GPS position and a clock reading are required.
  if (!gps || !clock) return std::nullopt;
  Light l;
  l.zone = Zone::of(gps->latitude, gps->longitude);
  // A known offset from the camera wins over the zone lookup; the local time is then recomputed in
  // the GPS zone, so it can differ from the camera clock.
  if (clock->offset_known) {
    l.instant = Instant(clock->local.time_since_epoch() - seconds(clock->offset_seconds));
  } else {
    auto t = l.zone.instant(clock->local);
    if (!t) return std::nullopt;
    l.instant = *t;
  }
  l.local = LocalTime(l.instant.time_since_epoch() + seconds(l.zone.offset_at(l.instant)));
  l.sun = sun::position(l.instant, gps->latitude, gps->longitude);
  // Passes 10800 s (three hours) along with the instant and position to nearest_event.
  l.event = sun::nearest_event(l.instant, seconds(10800), gps->latitude, gps->longitude);
  return l;
}

std::optional<std::string> Capture::date_label() const {
  if (!clock) return std::nullopt;
  // Prefers the date at the GPS position and falls back to the camera's own local date.
  if (auto l = light()) return date_text(l->local);
  return date_text(clock->local);
}

std::vector<std::string> Capture::lines() const {
  std::vector<std::string> out;

  // Camera and exposure.
  std::vector<std::string> gear;
  if (camera) gear.push_back(*camera);
  std::string lens_text = lens.value_or("");
  // A lens name that repeats the camera name is shortened to what follows it, unless nothing
  // remains.
  if (camera && lens && lens->rfind(*camera, 0) == 0) {
    std::string_view rest = velmo::text::trim(std::string_view(*lens).substr(camera->size()));
    if (!rest.empty()) lens_text = std::string(rest);
  }
  std::string focal;
  // When the real and 35 mm focal lengths differ by 1 mm or more, only the equivalent is shown;
  // otherwise the value is added unless the lens name already has it. Spaces are removed before
  // comparing, so "50 mm f/1.8" already contains "50mm".
  if (focal_length && focal_35mm && std::fabs(*focal_length - *focal_35mm) >= 1) {
    focal = "(" + trim_number(*focal_35mm, 0) + " mm equiv.)";
  } else if (auto v = focal_length ? focal_length : focal_35mm) {
    std::string squeezed;
    for (char ch : lens_text) {
      if (ch != ' ') squeezed += ch;
    }
    std::string value = trim_number(*v, 1);
    if (squeezed.find(value + "mm") == std::string::npos) {
      focal = (lens_text.empty() ? "" : "at ") + value + " mm";
    }
  }
  if (!focal.empty()) lens_text = lens_text.empty() ? focal : lens_text + " " + focal;
  if (!lens_text.empty()) gear.push_back(lens_text);

  std::vector<std::string> exposure;
  if (shutter) exposure.push_back(shutter_text(*shutter));
  if (aperture) exposure.push_back("f/" + trim_number(*aperture, 1));
  if (iso) exposure.push_back("ISO " + velmo::numbers::fixed(std::round(*iso), 0));
  // A bias under 0.05 EV in size is left out; a positive bias gets an explicit "+".
  if (exposure_bias && std::fabs(*exposure_bias) >= 0.05) {
    exposure.push_back((*exposure_bias > 0 ? "+" : "") + trim_number(*exposure_bias, 2) + " EV");
  }
  if (flash.value_or(false)) exposure.push_back("flash fired");
  // With no gear, the line reads e.g. "Camera: 1/250 s."; the "; " appears only when both parts
  // are present.
  if (!gear.empty() || !exposure.empty()) {
    std::string line = "Camera: " + join(gear, ", ");
    if (!gear.empty() && !exposure.empty()) line += "; ";
    out.push_back(line + join(exposure, ", ") + ".");
  }

  // Time and place.
  std::string p = place.empty() ? "" : " (" + join(place, ", ") + ")";
  // Four cases: neither clock nor GPS, GPS only, a resolvable sun position, or a clock whose time
  // cannot be placed at the GPS position.
  if (!clock && !gps) {
    out.push_back("Capture time and place unknown" + p + ".");
  } else if (!clock) {
    out.push_back("Taken in " + Zone::of(gps->latitude, gps->longitude).describe() + p +
                  "; capture time unknown, so no sun position.");
  } else if (auto l = light()) {
    std::string line = "Taken " + time_line(l->local) + " local time at the GPS position (" +
                       l->zone.describe() + ")";
    // The camera clock is shown too only when its own offset is known and differs from the zone's
    // offset at that instant.
    if (clock->offset_known && clock->offset_seconds != l->zone.offset_at(l->instant)) {
      line += ", camera clock " + clock_text(clock->local) + " on UTC" +
              offset_text(clock->offset_seconds);
    }
    out.push_back(line + p + ". " + sun_sentence(*l, direction));
  } else {
    std::string o = clock->offset_known ? " (UTC" + offset_text(clock->offset_seconds) + ")" : "";
    out.push_back("Taken " + time_line(clock->local) + " by the camera clock" + o + p +
                  "; place unknown, so no sun position.");
  }

  // Keywords, title and caption.
  std::vector<std::string> words;
  // At most ten keywords are listed; the rest are counted, e.g. 13 keywords end with " (+3 more)".
  if (!keywords.empty()) {
    std::vector<std::string> first(keywords.begin(),
                                   keywords.begin() + std::min<std::size_t>(keywords.size(), 10));
    std::string part = "Keywords: " + join(first, ", ");
    if (keywords.size() > 10) part += " (+" + std::to_string(keywords.size() - 10) + " more)";
    words.push_back(part);
  }
  if (title) words.push_back("Title: \"" + cut(*title) + "\"");
  if (caption) words.push_back("Caption: \"" + cut(*caption) + "\"");
  if (!words.empty()) out.push_back(join(words, ". ") + ".");
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------------------------

std::string shutter_text(double t) {
  // Times below 0.4 s are shown as a reciprocal, e.g. 0.004 gives "1/250 s" and 0.3 gives "1/3 s";
  // 0.5 gives "0.5 s".
  if (t < 0.4) return "1/" + velmo::numbers::fixed(std::round(1.0 / t), 0) + " s";
  return trim_number(t, 1) + " s";
}

std::string trim_number(double x, int decimals) {
  std::string s = velmo::numbers::fixed(x, decimals);
  // Zeros are stripped only after a decimal point, so "4.0" becomes "4" but "100" stays.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string cut(std::string_view text) {
  std::string valid = velmo::text::from_utf8_lossy(text);
  std::string joined;
  // Runs of white space collapse to single spaces; past 160 characters, as char_count counts them,
  // the text is cut and "…" is appended.
  for (auto word : velmo::text::split_white_space(valid)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (velmo::text::char_count(joined) > 160) {
    return std::string(velmo::text::take_chars(joined, 160)) + "…";
  }
  return joined;
}

}  // namespace velmo_core::capture
