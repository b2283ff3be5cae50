#include "velmo_core/sun.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace velmo_core::sun {
namespace {

using namespace std::chrono;

Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return Instant(date::sys_days(date::year(y) / mo / d).time_since_epoch() + hours(h) +
                 minutes(mi) + seconds(s));
}

// Published solar positions. The first two are the reference case of NREL's Solar Position
// Algorithm (Reda & Andreas, 2004; Golden, Colorado, 12:30:30 local standard time, UTC-7); its
// apparent elevation is for 820 mbar and 11 °C, slightly less refraction than the standard
// atmosphere, still well within the tolerance. The third takes the declination (-7.78507°) and
// the equation of time (13.711 min) of Meeus' examples 25.a and 28.b (1992 Oct 13, 0h) at
// latitude 40 on the date line, where it is then 3.43° past local solar noon.
TEST(Sun, MatchesPublishedPositionsWithinATenthOfADegree) {
  struct Case {
    Instant t;
    double latitude, longitude, true_elevation, apparent_elevation, azimuth;
  } cases[] = {
      {at(2003, 10, 17, 19, 30, 30), 39.742476, -105.1786, 39.872046, 39.888378, 194.340241},
      {at(2003, 10, 18, 19, 30, 30), 39.742476, -105.1786, 39.505196, 39.521740, 194.311132},
      {at(1992, 10, 13, 0, 0, 0), 40.0, 180.0, 42.109974, 42.129, 184.580046},
  };
  for (const auto& c : cases) {
    SunPosition p = position(c.t, c.latitude, c.longitude);
    EXPECT_NEAR(p.true_elevation, c.true_elevation, 0.1);
    EXPECT_NEAR(p.apparent_elevation, c.apparent_elevation, 0.1);
    EXPECT_NEAR(p.azimuth, c.azimuth, 0.1);
  }
}

TEST(Sun, ZenithPolesAndHourAngle) {
  // Near the March equinox at noon on the equator and the prime meridian: nearly overhead, and
  // no refraction above 85 degrees.
  SunPosition p = position(at(2024, 3, 20, 12, 7, 0), 0, 0);
  EXPECT_GT(p.true_elevation, 89.0);
  EXPECT_EQ(p.apparent_elevation, p.true_elevation);
  // Right at a pole the azimuth is undefined and reads 180.
  EXPECT_EQ(position(at(2024, 6, 21, 12, 0, 0), 90, 0).azimuth, 180.0);
  // Morning in Paris: negative hour angle, sun in the east.
  SunPosition m = position(at(2024, 6, 21, 6, 0, 0), 48.8566, 2.3522);
  EXPECT_LT(m.hour_angle, 0);
  EXPECT_GT(m.azimuth, 45);
  EXPECT_LT(m.azimuth, 135);
}

// The instant of a sunrise or sunset between a and b (the sun up at exactly one of them), to
// within a few microseconds.
Instant crossing(Instant a, Instant b, double lat, double lon) {
  bool up_a = position(a, lat, lon).true_elevation > -0.833;
  while (b - a > microseconds(10)) {
    Instant mid = a + (b - a) / 2;
    if ((position(mid, lat, lon).true_elevation > -0.833) == up_a) {
      a = mid;
    } else {
      b = mid;
    }
  }
  return a + (b - a) / 2;
}

TEST(Sun, NearestEventTiming) {
  const double lat = 48.8566, lon = 2.3522;  // Paris, 5 March 2024
  Instant sunset = crossing(at(2024, 3, 5, 16, 0, 0), at(2024, 3, 5, 19, 0, 0), lat, lon);
  Instant sunrise = crossing(at(2024, 3, 5, 4, 0, 0), at(2024, 3, 5, 8, 0, 0), lat, lon);
  const seconds window(10800);
  EXPECT_EQ(nearest_event(sunset - seconds(24 * 60 + 30), window, lat, lon),
            (SunEvent{EventKind::Sunset, 25}));
  EXPECT_EQ(nearest_event(sunrise + seconds(10 * 60 + 30), window, lat, lon),
            (SunEvent{EventKind::Sunrise, -10}));
  EXPECT_EQ(nearest_event(sunset + seconds(30), window, lat, lon),
            (SunEvent{EventKind::Sunset, 0}));
  EXPECT_EQ(nearest_event(sunset - minutes(120) - seconds(30), window, lat, lon),
            (SunEvent{EventKind::Sunset, 121}));
  // Out of reach of the window, a negative window, a window under a minute.
  EXPECT_EQ(nearest_event(sunset - hours(4), window, lat, lon), std::nullopt);
  EXPECT_EQ(nearest_event(sunset - seconds(30), -window, lat, lon), std::nullopt);
  EXPECT_EQ(nearest_event(sunset - seconds(30), seconds(59), lat, lon), std::nullopt);
  // Polar day and polar night.
  EXPECT_EQ(nearest_event(at(2024, 6, 21, 0, 0, 0), window, 80, 15), std::nullopt);
  EXPECT_EQ(nearest_event(at(2024, 6, 21, 12, 0, 0), window, -80, 15), std::nullopt);
}

}  // namespace
}  // namespace velmo_core::sun
