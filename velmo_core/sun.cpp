/*
 * Computes the sun's elevation, azimuth and hour angle for a UTC instant and a place, and searches
 * minute by minute for the nearest change between the sun being up and down. position turns the
 * instant into fractional Unix seconds, then a Julian date and centuries T. From series in T it
 * takes the sun's longitude, declination and equation of time, and from the true solar time it
 * gets the hour angle, zenith, azimuth and a refraction correction. nearest_event reaches position
 * only through is_up, so its up/down test uses the geometric elevation and ignores refraction.
 */
#include "velmo_core/sun.h"

#include <algorithm>
#include <cmath>

namespace velmo_core::sun {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 57.29577951308232;

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double r) { return r * kDegPerRad; }

// a mod m, made non-negative.
double wrap(double a, double m) {
  double r = std::fmod(a, m);
  // fmod keeps the sign of a, so wrap(-30, 360) first gets -30 and then returns 330.
  return r < 0 ? r + m : r;
}

// The sun counts as up when its geometric centre is above -0.833 degrees.
bool is_up(Instant t, double latitude, double longitude) {
  return position(t, latitude, longitude).true_elevation > -0.833;
}

}  // namespace

SunPosition position(Instant t, double latitude, double longitude) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  // Splitting off whole seconds before going to double keeps them exact, and floor (not
  // truncation) keeps the nanosecond remainder non-negative before the epoch.
  const auto whole = floor<seconds>(since_epoch);
  const double secs = static_cast<double>(whole.count()) +
                      static_cast<double>((since_epoch - whole).count()) / 1e9;

  // The Unix day count shifted to a Julian date; T counts centuries of 36525 days from Julian date
  // 2451545.
  const double jd = secs / 86400.0 + 2440587.5;
  const double T = (jd - 2451545.0) / 36525.0;

  const double l0 = wrap(280.46646 + T * (36000.76983 + T * 0.0003032), 360.0);
  const double m = 357.52911 + T * (35999.05029 - 0.0001537 * T);
  const double e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);

  const double mr = rad(m);
  const double c = std::sin(mr) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                   std::sin(2 * mr) * (0.019993 - 0.000101 * T) + std::sin(3 * mr) * 0.000289;
  const double omega = 125.04 - 1934.136 * T;
  const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(rad(omega));

  const double eps0 =
      23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - T * 0.001813))) / 60.0) / 60.0;
  const double eps = eps0 + 0.00256 * std::cos(rad(omega));
  const double decl = std::asin(std::sin(rad(eps)) * std::sin(rad(lambda)));  // radians

  const double y = std::pow(std::tan(rad(eps) / 2), 2);
  const double l0r = rad(l0);
  // The bracket is in radians; deg turns it into degrees and the factor 4 turns those into minutes
  // of time.
  const double eot = 4.0 * deg(y * std::sin(2 * l0r) - 2 * e * std::sin(mr) +
                               4 * e * y * std::sin(mr) * std::cos(2 * l0r) -
                               0.5 * y * y * std::sin(4 * l0r) - 1.25 * e * e * std::sin(2 * mr));

  // Minutes of true solar time: UTC minutes since midnight, plus the equation of time, plus 4
  // minutes per degree east, wrapped to a day. At 12:00 UTC, longitude 15 and an equation of time
  // of 0, that is 780, so the hour angle is 780 / 4 - 180 = 15.
  const double tst = wrap(wrap(secs, 86400.0) / 60.0 + eot + 4.0 * longitude, 1440.0);
  SunPosition p;
  p.hour_angle = tst / 4.0 - 180.0;

  const double lat = rad(latitude);
  // Rounding can push the cosine just past ±1, and acos would then give NaN.
  const double cos_zenith =
      std::clamp(std::sin(lat) * std::sin(decl) +
                     std::cos(lat) * std::cos(decl) * std::cos(rad(p.hour_angle)),
                 -1.0, 1.0);
  const double zenith = std::acos(cos_zenith);  // radians
  p.true_elevation = 90.0 - deg(zenith);

  const double denom = std::cos(lat) * std::sin(zenith);
  // The denominator vanishes at a pole or with the sun straight overhead or underfoot; the azimuth
  // is then undefined and reads 180.
  if (std::fabs(denom) < 1e-12) {
    p.azimuth = 180.0;
  } else {
    const double a = deg(std::acos(
        std::clamp((std::sin(lat) * std::cos(zenith) - std::sin(decl)) / denom, -1.0, 1.0)));
    // a = 90 gives 270 (west) in the afternoon and 450 wrapped to 90 (east) in the morning.
    p.azimuth = p.hour_angle > 0 ? wrap(a + 180.0, 360.0) : wrap(540.0 - a, 360.0);
  }

  const double h = p.true_elevation;
  // Refraction by elevation band: none above 85, a tangent series down to 5, a polynomial in h
  // down to -0.575, and below that a term in 1 / tan(h). It is divided by 3600 at the end to get
  // degrees.
  double refraction = 0;  // arc-seconds
  if (h > 85.0) {
    refraction = 0;
  } else if (h > 5.0) {
    const double tn = std::tan(rad(h));
    refraction = 58.1 / tn - 0.07 / (tn * tn * tn) + 0.000086 / std::pow(tn, 5);
  } else if (h > -0.575) {
    refraction = 1735.0 + h * (-518.2 + h * (103.4 + h * (-12.79 + h * 0.711)));
  } else {
    refraction = -20.772 / std::tan(rad(h));
  }
  p.apparent_elevation = h + refraction / 3600.0;
  return p;
}

std::optional<SunEvent> nearest_event(Instant t, std::chrono::nanoseconds window, double latitude,
                                      double longitude) {
  using std::chrono::minutes;
  if (window.count() < 0) return std::nullopt;
  // duration_cast truncates, so a 59-second window gives n = 0 and the loop never runs.
  const long n = static_cast<long>(std::chrono::duration_cast<minutes>(window).count());
  auto up = [&](long minute) { return is_up(t + minutes(minute), latitude, longitude); };
  // At each distance i the forward interval is tried before the backward one, so of two events
  // equally far off the later one wins. A sunset 24.5 minutes ahead is first seen at the sample t
  // + 25 minutes and gives 25. A sunset 30 s before t leaves both forward samples down, but up(-1)
  // is up and up(0) is down, giving Sunset at 0.
  for (long i = 0; i < n; ++i) {
    // The minute after t + i minutes.
    const bool a0 = up(i), a1 = up(i + 1);
    if (a0 != a1) return SunEvent{a1 ? EventKind::Sunrise : EventKind::Sunset, i + 1};
    // The minute before t - i minutes.
    const bool b0 = up(-(i + 1)), b1 = up(-i);
    if (b0 != b1) return SunEvent{b1 ? EventKind::Sunrise : EventKind::Sunset, -i};
  }
  return std::nullopt;
}

}  // namespace velmo_core::sun
