/*
 * Checks tone-curve points sent as decimals and turns them into the whole-number points stored for
 * a channel, then renders those points as text or as a flat list. validate checks the point count
 * first, then each point's finiteness and range, then rounds it, and only then checks that x
 * strictly increases. Because of that order, two inputs that round to the same x are rejected.
 * Channel maps several spellings onto four values, and each value onto a settings key and a
 * display name.
 */
#include "velmo_core/curve.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/text.h"

namespace velmo_core::curve {

std::optional<Channel> Channel::parse(std::string_view text) {
  std::string t = velmo::text::to_lower(velmo::text::trim(text));
  // Three spellings all select Master, so parse is many-to-one while name() gives back only
  // "master".
  if (t == "rgb" || t == "master" || t == "luminance") return Channel(Master);
  if (t == "red") return Channel(Red);
  if (t == "green") return Channel(Green);
  if (t == "blue") return Channel(Blue);
  return std::nullopt;
}

std::string_view Channel::key() const {
  switch (v_) {
    case Master: return "ToneCurvePV2012";
    case Red: return "ToneCurvePV2012Red";
    case Green: return "ToneCurvePV2012Green";
    case Blue: return "ToneCurvePV2012Blue";
  }
  return "";
}

std::string_view Channel::name() const {
  switch (v_) {
    case Master: return "master";
    case Red: return "red";
    case Green: return "green";
    case Blue: return "blue";
  }
  return "";
}

velmo::Result<Validated, std::string> validate(const std::vector<PointInput>& points) {
  const std::size_t n = points.size();
  // The count is checked before any point, so an empty list reports the count error rather than a
  // point error.
  if (n < 2) return velmo::Err(std::string("a curve needs at least 2 points (the linear curve is (0,0) (255,255))"));
  if (n > 16) return velmo::Err("a curve can have at most 16 points; got " + std::to_string(n));
  Validated out;
  bool moved = false;
  for (const auto& p : points) {
    // Finiteness comes before the range test because every comparison with NaN is false, so NaN
    // would pass that test.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      return velmo::Err(std::string("curve points must be numbers"));
    if (p.x < 0 || p.x > 255 || p.y < 0 || p.y > 255)
      return velmo::Err("point (" + velmo::numbers::shortest(p.x) + ", " +
                        velmo::numbers::shortest(p.y) +
                        ") is outside 0\u2013255; both coordinates must be in 0\u2013255");
    // std::round sends halves away from zero: 0.5 becomes 1 and 2.5 becomes 3.
    double rx = std::round(p.x), ry = std::round(p.y);
    if (std::max(std::fabs(rx - p.x), std::fabs(ry - p.y)) > 1e-9) moved = true;
    out.points.emplace_back(static_cast<std::int64_t>(rx), static_cast<std::int64_t>(ry));
  }
  // The increase is tested on the rounded values, so 100.2 followed by 100.4 fails as 100 followed
  // by 100.
  for (std::size_t i = 1; i < n; ++i) {
    const auto& [x1, y1] = out.points[i - 1];
    const auto& [x2, y2] = out.points[i];
    if (x2 <= x1)
      return velmo::Err("x must strictly increase from point to point; (" + std::to_string(x1) +
                        ", " + std::to_string(y1) + ") is followed by (" + std::to_string(x2) +
                        ", " + std::to_string(y2) + ")");
  }
  static const std::string kRounded = "curve points were rounded to whole numbers";
  // One note is added however many points moved.
  if (moved) out.notes.push_back(kRounded);
  return out;
}

std::string describe(const Points& points) {
  std::string out;
  for (const auto& [x, y] : points) {
    if (!out.empty()) out += ' ';
    out += '(';
    out += std::to_string(x);
    out += ',';
    out += std::to_string(y);
    out += ')';
  }
  return out;
}

std::vector<std::int64_t> flatten(const Points& points) {
  std::vector<std::int64_t> out;
  out.reserve(points.size() * 2);
  for (const auto& [x, y] : points) {
    out.push_back(x);
    out.push_back(y);
  }
  return out;
}

bool is_linear(const Points& points) {
  // Only this exact pair counts; the straight three-point curve (0,0) (128,128) (255,255) does
  // not.
  return points == Points{{0, 0}, {255, 255}};
}

}  // namespace velmo_core::curve
