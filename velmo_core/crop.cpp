#include "velmo_core/crop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "velmo_core/photo.h"

namespace velmo_core::crop {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string trimmed_lower(std::string_view text) {
  std::string valid = velmo::text::is_valid_utf8(text) ? std::string(text)
                                                       : velmo::text::from_utf8_lossy(text);
  return velmo::text::to_lower(velmo::text::trim(valid));
}

std::uint32_t whole_pixels(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  double r = velmo::numbers::round_half_away(v);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

Point unorient(std::uint8_t orientation, double x, double y) {
  switch (orientation) {
    case 1: return {y, 1 - x};
    case 2: return {1 - x, 1 - y};
    case 3: return {1 - y, x};
    default: return {x, y};
  }
}

Point orient(std::uint8_t orientation, double u, double v) {
  switch (orientation) {
    case 1: return {1 - v, u};
    case 2: return {1 - u, 1 - v};
    case 3: return {v, 1 - u};
    default: return {u, v};
  }
}

Geometry Geometry::with_crop(double l, double t, double r, double b, double a) const {
  Geometry g = *this;
  g.left = l;
  g.top = t;
  g.right = r;
  g.bottom = b;
  g.angle = a;
  return g;
}

Geometry Geometry::with_crop(const photo::Crop& crop) const {
  return with_crop(crop.left, crop.top, crop.right, crop.bottom, crop.angle);
}

Point Geometry::sensor_size() const {
  const double w = width, h = height;
  return orientation == 1 || orientation == 3 ? Point{h, w} : Point{w, h};
}

Point Geometry::sides() const {
  const auto [ws, hs] = sensor_size();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const double dx = (right - left) * ws, dy = (bottom - top) * hs;
  return {c * dx + s * dy, c * dy - s * dx};
}

Point Geometry::render_to_sensor(double x, double y) const {
  const auto [ws, hs] = sensor_size();
  const auto [cw, ch] = sides();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const auto [u, v] = unorient(orientation, x, y);
  const double px = left * ws + u * cw * c - v * ch * s;
  const double py = top * hs + u * cw * s + v * ch * c;
  return {px / ws, py / hs};
}

Point Geometry::sensor_to_render(double sx, double sy) const {
  const auto [ws, hs] = sensor_size();
  const auto [cw, ch] = sides();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const double px = sx * ws - left * ws, py = sy * hs - top * hs;
  const double u = (c * px + s * py) / cw;
  const double v = (c * py - s * px) / ch;
  return orient(orientation, u, v);
}

Point Geometry::shown_size() const {
  const auto [cw, ch] = sides();
  return orientation == 1 || orientation == 3 ? Point{ch, cw} : Point{cw, ch};
}

std::array<Point, 4> Geometry::crop_on_full() const {
  std::array<Point, 4> corners = {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};
  for (auto& p : corners) {
    const auto [sx, sy] = render_to_sensor(p.first, p.second);
    p = orient(orientation, sx, sy);
  }
  return corners;
}

std::pair<std::uint32_t, std::uint32_t> cropped_size(const photo::Crop& crop, const Geometry& geometry) {
  const auto [w, h] = geometry.with_crop(crop).shown_size();
  return {whole_pixels(w), whole_pixels(h)};
}

// ---------------------------------------------------------------------------------------------
// Requested frames

velmo::Result<Relative, std::string> Relative::parse(std::string_view text) {
  const std::string t = trimmed_lower(text);
  if (t.empty() || t == "render") return Relative(Render);
  if (t == "full" || t == "full image" || t == "full frame") return Relative(Full);
  return velmo::Err("frame " + velmo::quote::debug(t) + " is not \"render\" or \"full\"");
}

velmo::Result<Aspect, std::string> Aspect::parse(std::string_view text) {
  const std::string t = trimmed_lower(text);
  if (t.empty() || t == "any" || t == "free" || t == "none") return Aspect{Free};
  if (t == "original" || t == "as shot" || t == "as-shot") return Aspect{Original};

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == ':' || t[i] == 'x' || t[i] == '/') {
      pieces.push_back(std::string_view(t).substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() == 2) {
    const auto w = velmo::numbers::parse_double(pieces[0]);
    const auto h = velmo::numbers::parse_double(pieces[1]);
    if (w && h && std::isfinite(*w) && std::isfinite(*h) && *w > 0 && *h > 0 && *w / *h < 20 &&
        *h / *w < 20)
      return Aspect{Ratio, *w, *h};
  }
  return velmo::Err("aspect " + velmo::quote::debug(text) +
                    " is not \"free\", \"original\" or a ratio like \"4:5\"");
}

std::optional<std::string> validate(const Frame& f) {
  for (double v : {f.left, f.top, f.right, f.bottom, f.angle})
    if (!std::isfinite(v)) return std::string("left, top, right, bottom and angle must be numbers");
  for (auto [name, v] : {std::pair{"left", f.left}, std::pair{"top", f.top},
                         std::pair{"right", f.right}, std::pair{"bottom", f.bottom}}) {
    if (v < 0 || v > 1)
      return std::string(name) + " = " + velmo::numbers::shortest(v) +
             " is outside 0 to 1 (fractions of the image)";
  }
  if (f.right - f.left < 0.05 || f.bottom - f.top < 0.05)
    return std::string(
        "left must be less than right and top less than bottom, and each side at least 0.05 of the "
        "image");
  if (std::fabs(f.angle) > 45)
    return "angle = " + velmo::numbers::shortest(f.angle) + " is outside -45 to 45 degrees";
  return std::nullopt;
}

Frame fit_aspect(const Frame& frame, const Aspect& aspect, const Geometry& geometry) {
  if (aspect.kind == Aspect::Free) return frame;
  const double r = aspect.kind == Aspect::Original
                       ? static_cast<double>(geometry.width) / static_cast<double>(geometry.height)
                       : aspect.w / aspect.h;
  const auto [sw, sh] = geometry.shown_size();
  double fw = (frame.right - frame.left) * sw;
  double fh = (frame.bottom - frame.top) * sh;
  if (fw / fh > r)
    fw = r * fh;
  else
    fh = fw / r;
  const double cx = (frame.left + frame.right) / 2, cy = (frame.top + frame.bottom) / 2;
  const double half_w = fw / sw / 2, half_h = fh / sh / 2;
  return Frame{cx - half_w, cy - half_h, cx + half_w, cy + half_h, frame.angle};
}

std::string aspect_label(std::uint32_t width, std::uint32_t height) {
  static constexpr std::pair<int, int> kRatios[] = {{1, 1},  {3, 2},  {2, 3},  {4, 3},  {3, 4},
                                                    {5, 4},  {4, 5},  {7, 5},  {5, 7},  {16, 9},
                                                    {9, 16}, {2, 1},  {1, 2},  {65, 24}};
  const double x = static_cast<double>(std::max<std::uint32_t>(width, 1)) /
                   static_cast<double>(std::max<std::uint32_t>(height, 1));
  for (auto [a, b] : kRatios) {
    if (std::fabs(x / (static_cast<double>(a) / b) - 1) < 0.01)
      return std::to_string(a) + ":" + std::to_string(b);
  }
  if (x >= 1) return velmo::numbers::fixed(x, 2) + ":1";
  return "1:" + velmo::numbers::fixed(1 / x, 2);
}

}  // namespace velmo_core::crop
