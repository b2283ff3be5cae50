// A photo's capture metadata (camera, lens, exposure, time, place, keywords) as the plug-in
// reports it, the time zone and the light at the place, and the lines that describe it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo_core/sun.h"

namespace velmo_core::capture {

// A wall-clock date and time with no zone.
struct LocalTag {};
using LocalTime = std::chrono::time_point<LocalTag, std::chrono::nanoseconds>;
using Instant = sun::Instant;

// The plug-in's metadata reply: the raw and the formatted metadata.
struct Metadata {
  std::map<std::string, nlohmann::json> raw;
  std::map<std::string, nlohmann::json> formatted;

  // Reads a reply object with "raw" and "formatted"; a member that is absent or no object
  // reads as an empty map.
  static Metadata from_reply(const nlohmann::json& reply);
};

// The capture date and time as the camera recorded it, with its UTC offset when known.
struct ClockReading {
  LocalTime local{};
  std::int32_t offset_seconds = 0;
  bool offset_known = false;
  bool operator==(const ClockReading&) const = default;
};

// "2024-03-05T18:42:10.5+01:00", "2024-03-05T18:42Z", "2024-03-05T18:42:10" ...
std::optional<ClockReading> parse_clock(std::string_view text);

// The time zone at a position: an IANA zone, or at sea a nautical zone of whole hours.
class Zone {
 public:
  static Zone of(double latitude, double longitude);
  static Zone iana(std::string name);   // a name the zone database must know
  static Zone nautical(std::int32_t offset_seconds);

  bool is_nautical() const { return name_.empty(); }
  const std::string& name() const { return name_; }

  // The UTC instant a local time denotes here; the earlier one when it occurs twice; a time
  // skipped by a daylight-saving change is tried one hour later, once.
  std::optional<Instant> instant(LocalTime local) const;
  // The offset from UTC at an instant, in seconds.
  std::int32_t offset_at(Instant t) const;
  // "Europe/Paris" or "at sea, nautical zone UTC-05:00".
  std::string describe() const;

  bool operator==(const Zone&) const = default;

 private:
  std::string name_;          // empty for a nautical zone
  std::int32_t offset_ = 0;   // nautical zones only
};

// The light of a capture: the zone at the place, the nearest sunrise or sunset, the sun, the
// capture instant and the local time at the place.
struct Light {
  Zone zone = Zone::nautical(0);
  std::optional<sun::SunEvent> event;
  sun::SunPosition sun;
  Instant instant{};
  LocalTime local{};
};

struct Gps {
  double latitude = 0;
  double longitude = 0;
};

struct Capture {
  std::optional<double> focal_length;
  std::optional<double> focal_35mm;
  std::optional<double> shutter;
  std::optional<double> aperture;
  std::optional<double> iso;
  std::optional<double> exposure_bias;
  std::optional<Gps> gps;
  std::optional<double> direction;
  std::vector<std::string> place;
  std::vector<std::string> keywords;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::string> title;
  std::optional<std::string> caption;
  std::optional<ClockReading> clock;
  std::optional<bool> flash;

  // Never fails: what is missing, of the wrong type or out of range stays absent.
  static Capture from_metadata(const Metadata& metadata);

  std::optional<Light> light() const;
  // "5 Mar 2024": the local date at the place when known, else the camera clock's.
  std::optional<std::string> date_label() const;
  // The camera line (when there is anything for it), the time-and-place line, the keywords
  // line (when there is anything for it).
  std::vector<std::string> lines() const;
};

// "1/250 s", "0.5 s", "2 s".
std::string shutter_text(double seconds);
// x with d decimals, trailing zeros and then a trailing point removed.
std::string trim_number(double x, int decimals);
// Words joined by single spaces, cut to 160 characters and "…".
std::string cut(std::string_view text);

}  // namespace velmo_core::capture
