// The sun's position and the nearest sunrise or sunset, from the NOAA solar-position equations.
#pragma once

#include <chrono>
#include <optional>

namespace velmo_core::sun {

// A UTC instant.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Degrees.
struct SunPosition {
  double apparent_elevation = 0;  // above the horizon, with atmospheric refraction
  double true_elevation = 0;      // geometric
  double azimuth = 0;             // clockwise from north, 0 to under 360
  double hour_angle = 0;          // -180 to 180, negative before local solar noon
};

enum class EventKind { Sunrise, Sunset };

struct SunEvent {
  EventKind kind = EventKind::Sunrise;
  long minutes = 0;  // from the given instant to the event; positive when it comes later
  bool operator==(const SunEvent&) const = default;
};

// Latitude and longitude in degrees, north and east positive.
SunPosition position(Instant t, double latitude, double longitude);

// The first sunrise or sunset, in time order of whole-minute samples going outward from t, no
// further than `window` either way; nothing during polar day or night or outside the window.
std::optional<SunEvent> nearest_event(Instant t, std::chrono::nanoseconds window, double latitude,
                                      double longitude);

}  // namespace velmo_core::sun
