/*
 * Converts crop rectangles between render fractions (fractions of the cropped, oriented output)
 * and sensor fractions, checks and places requested frames, compares two crops, and draws overlays
 * on images. Geometry holds an orientation, a size and a crop whose (left, top) and (right,
 * bottom) are opposite corners of a rectangle turned by angle degrees; sides, render_to_sensor and
 * sensor_to_render all rest on that convention. place validates a Frame in render fractions and
 * maps it onto the sensor as a Placement in the same corner convention, while reframe maps one
 * crop's corners into another's render fractions to measure what was cut. The overlay functions
 * decode an image, paint into its RGB pixels and encode it again.
 */
#include "velmo_core/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>


#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "velmo_core/colour.h"
#include "velmo_core/photo.h"

namespace velmo_core::crop {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Invalid UTF-8 is replaced lossily rather than rejected, so parsing never fails on encoding
// alone, only on the words.
std::string trimmed_lower(std::string_view text) {
  std::string valid = velmo::text::is_valid_utf8(text) ? std::string(text)
                                                       : velmo::text::from_utf8_lossy(text);
  return velmo::text::to_lower(velmo::text::trim(valid));
}

// Rounds half away from zero and saturates: 2.5 gives 3, negatives and NaN give 0, and anything at
// or above the uint32 maximum gives that maximum.
std::uint32_t whole_pixels(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  double r = velmo::numbers::round_half_away(v);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Geometry
//-----------------------------------------------------------------------------------------------

Point unorient(std::uint8_t orientation, double x, double y) {
  // Maps displayed fractions back to unturned fractions; orientations 1 to 3 are quarter turns and
  // any other value, including 0, is the identity. orient below is its exact inverse, e.g. case 1
  // sends (0.2, 0.7) to (0.7, 0.8), and orient case 1 returns (0.2, 0.7).
  switch (orientation) {
    case 1: return {y, 1 - x};
    case 2: return {1 - x, 1 - y};
    case 3: return {1 - y, x};
    default: return {x, y};
  }
}

// Inverse of unorient for every orientation, so render_to_sensor and sensor_to_render round-trip.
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

// Swaps width and height for quarter-turn orientations 1 and 3 so the result is measured along the
// unturned axes the crop fractions use.
Point Geometry::sensor_size() const {
  const double w = width, h = height;
  return orientation == 1 || orientation == 3 ? Point{h, w} : Point{w, h};
}

// The crop's corner-to-corner vector in sensor pixels, projected onto the turned axes, gives the
// turned rectangle's two side lengths; at angle 0 they are simply (right - left) * ws and (bottom
// - top) * hs.
Point Geometry::sides() const {
  const auto [ws, hs] = sensor_size();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const double dx = (right - left) * ws, dy = (bottom - top) * hs;
  return {c * dx + s * dy, c * dy - s * dx};
}

// Starts at the top-left corner (left, top) and steps u along the turned width axis (c, s) and v
// along the turned height axis (-s, c); u = v = 1 lands exactly on (right, bottom) because of how
// sides() is built.
Point Geometry::render_to_sensor(double x, double y) const {
  const auto [ws, hs] = sensor_size();
  const auto [cw, ch] = sides();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const auto [u, v] = unorient(orientation, x, y);
  const double px = left * ws + u * cw * c - v * ch * s;
  const double py = top * hs + u * cw * s + v * ch * c;
  return {px / ws, py / hs};
}

// Subtracts the top-left corner, rotates back by -angle and divides by the side lengths, then
// applies orient, undoing render_to_sensor step by step.
Point Geometry::sensor_to_render(double sx, double sy) const {
  const auto [ws, hs] = sensor_size();
  const auto [cw, ch] = sides();
  const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
  const double px = sx * ws - left * ws, py = sy * hs - top * hs;
  const double u = (c * px + s * py) / cw;
  const double v = (c * py - s * px) / ch;
  return orient(orientation, u, v);
}

// Side lengths as displayed, swapped for quarter turns; these are the rendered crop's pixel
// dimensions before rounding.
Point Geometry::shown_size() const {
  const auto [cw, ch] = sides();
  return orientation == 1 || orientation == 3 ? Point{ch, cw} : Point{cw, ch};
}

// Corners come back in order top-left, top-right, bottom-right, bottom-left of the render,
// expressed as fractions of the whole displayed image (sensor fractions passed through orient).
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

//-----------------------------------------------------------------------------------------------
// [SECTION] Requested frames
//-----------------------------------------------------------------------------------------------

velmo::Result<Relative, std::string> Relative::parse(std::string_view text) {
  // An empty string counts as "render", so an omitted frame defaults to render fractions.
  const std::string t = trimmed_lower(text);
  if (t.empty() || t == "render") return Relative(Render);
  if (t == "full" || t == "full image" || t == "full frame") return Relative(Full);
  // The error quotes the trimmed, lowercased text, not the raw input.
  return velmo::Err("frame " + velmo::quote::debug(t) + " is not \"render\" or \"full\"");
}

velmo::Result<Aspect, std::string> Aspect::parse(std::string_view text) {
  const std::string t = trimmed_lower(text);
  if (t.empty() || t == "any" || t == "free" || t == "none") return Aspect{Free};
  if (t == "original" || t == "as shot" || t == "as-shot") return Aspect{Original};

  // Splits on ':', 'x' and '/' (input is already lowercased, so "4X5" works too); "4:5" gives two
  // pieces, while "4:5:6" gives three and falls through to the error.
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
    // Both numbers must be finite and positive and neither side may be 20 or more times the other,
    // so "1:20" is rejected while "1:19" passes.
    if (w && h && std::isfinite(*w) && std::isfinite(*h) && *w > 0 && *h > 0 && *w / *h < 20 &&
        *h / *w < 20)
      return Aspect{Ratio, *w, *h};
  }
  return velmo::Err("aspect " + velmo::quote::debug(text) +
                    " is not \"free\", \"original\" or a ratio like \"4:5\"");
}

// Returns the first problem found, checking finiteness before range so NaN never reaches the
// comparisons, or nothing when the frame is usable.
std::optional<std::string> validate(const Frame& f) {
  for (double v : {f.left, f.top, f.right, f.bottom, f.angle})
    if (!std::isfinite(v)) return std::string("left, top, right, bottom and angle must be numbers");
  for (auto [name, v] : {std::pair{"left", f.left}, std::pair{"top", f.top},
                         std::pair{"right", f.right}, std::pair{"bottom", f.bottom}}) {
    if (v < 0 || v > 1)
      return std::string(name) + " = " + velmo::numbers::shortest(v) +
             " is outside 0 to 1 (fractions of the image)";
  }
  // Each side must span at least 5 % of the image, which also rules out left >= right or top >=
  // bottom.
  if (f.right - f.left < 0.05 || f.bottom - f.top < 0.05)
    return std::string(
        "left must be less than right and top less than bottom, and each side at least 0.05 of the "
        "image");
  if (std::fabs(f.angle) > 45)
    return "angle = " + velmo::numbers::shortest(f.angle) + " is outside -45 to 45 degrees";
  return std::nullopt;
}

// Shrinks the longer side, in shown pixels, to reach the ratio and keeps the frame's centre and
// angle, so the result always lies inside the given frame.
Frame fit_aspect(const Frame& frame, const Aspect& aspect, const Geometry& geometry) {
  if (aspect.kind == Aspect::Free) return frame;
  // Original uses the geometry's full width and height, not the current crop's proportions.
  const double r = aspect.kind == Aspect::Original
                       ? static_cast<double>(geometry.width) / static_cast<double>(geometry.height)
                       : aspect.w / aspect.h;
  const auto [sw, sh] = geometry.shown_size();
  double fw = (frame.right - frame.left) * sw;
  double fh = (frame.bottom - frame.top) * sh;
  // Example: shown size 3000x2000, full frame, ratio 1: fw/fh = 1.5 > 1, so fw becomes 2000 and
  // half_w = 2000 / 3000 / 2, giving left 0.1667 and right 0.8333.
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
  // Zero dimensions are treated as 1 so the ratio never divides by zero.
  const double x = static_cast<double>(std::max<std::uint32_t>(width, 1)) /
                   static_cast<double>(std::max<std::uint32_t>(height, 1));
  // The first listed ratio within 1 % wins, e.g. 6000x4000 gives 1.5 and "3:2".
  for (auto [a, b] : kRatios) {
    if (std::fabs(x / (static_cast<double>(a) / b) - 1) < 0.01)
      return std::to_string(a) + ":" + std::to_string(b);
  }
  // Otherwise the label uses two decimals on the longer side, e.g. 1000x1234 gives "1:1.23".
  if (x >= 1) return velmo::numbers::fixed(x, 2) + ":1";
  return "1:" + velmo::numbers::fixed(1 / x, 2);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Placement and reframing
//-----------------------------------------------------------------------------------------------

velmo::Result<Placement, std::string> place(const Frame& frame, const Geometry& geometry) {
  if (auto problem = validate(frame)) return velmo::Err(std::move(*problem));

  const auto [ws, hs] = geometry.sensor_size();
  const auto [cw, ch] = geometry.sides();
  const double c = std::cos(geometry.angle * kPi / 180), s = std::sin(geometry.angle * kPi / 180);

  // The frame's centre on the sensor, in pixels.
  const auto [u, v] = unorient(geometry.orientation, (frame.left + frame.right) / 2,
                               (frame.top + frame.bottom) / 2);
  // Same mapping as render_to_sensor, kept in sensor pixels instead of fractions so the turned
  // corners below can be checked against the pixel edges.
  const double px = geometry.left * ws + u * cw * c - v * ch * s;
  const double py = geometry.top * hs + u * cw * s + v * ch * c;

  // Its sides along the reference crop's turned axes, in sensor pixels.
  const bool quarter = geometry.orientation == 1 || geometry.orientation == 3;
  const double fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  // For quarter-turn orientations the frame's render height lies along the crop's turned width
  // axis, so fw and fh swap roles.
  const double a = cw * (quarter ? fh : fw);
  const double b = ch * (quarter ? fw : fh);

  const double theta = geometry.angle + frame.angle;
  // The frame's angle is added to the current crop's angle; the tiny slack above 45 lets values
  // that land on 45 through floating-point error pass.
  if (std::fabs(theta) > 45.000000001)
    return velmo::Err("the angle would become " + velmo::numbers::fixed(theta, 1) +
                      "\u00b0 in Lightroom, outside -45 to 45");

  const double c2 = std::cos(theta * kPi / 180), s2 = std::sin(theta * kPi / 180);
  // Corners of a rectangle of sides a and b centred at (px, py) and turned by theta, in the same
  // top-left to bottom-left order as crop_on_full.
  const Point tl{px - a / 2 * c2 + b / 2 * s2, py - a / 2 * s2 - b / 2 * c2};
  const Point tr{tl.first + a * c2, tl.second + a * s2};
  const Point br{tl.first + a * c2 - b * s2, tl.second + a * s2 + b * c2};
  const Point bl{tl.first - b * s2, tl.second + b * c2};
  for (const Point& p : {tl, tr, br, bl}) {
    // Half a pixel of slack on every edge tolerates rounding; a corner past it would make the
    // placement ask for pixels outside the sensor.
    if (!(p.first >= -0.5 && p.first <= ws + 0.5 && p.second >= -0.5 && p.second <= hs + 0.5))
      return velmo::Err(
          std::string("the turned frame reaches past the edge of the photo; make it smaller or move it in"));
  }

  // Clamping absorbs the half-pixel slack allowed above, and six decimals keep the stored
  // fractions short.
  auto fraction = [](double v) { return velmo::numbers::round_to(std::clamp(v, 0.0, 1.0), 6); };
  Placement out;
  out.left = fraction(tl.first / ws);
  out.top = fraction(tl.second / hs);
  out.right = fraction(br.first / ws);
  out.bottom = fraction(br.second / hs);
  out.angle = velmo::numbers::round_to(theta, 2);
  // Width and height are reported as displayed, so a and b swap back for quarter turns.
  out.width = whole_pixels(quarter ? b : a);
  out.height = whole_pixels(quarter ? a : b);
  return out;
}

Reframe reframe(const photo::Crop& reference, const photo::Crop& compared, const Geometry& geometry) {
  // Both crops share the same base geometry and differ only in their crop fields.
  const Geometry r = geometry.with_crop(reference);
  const Geometry k = geometry.with_crop(compared);
  const auto [rw, rh] = r.shown_size();
  const auto [kw, kh] = k.shown_size();

  Reframe out;
  out.before_width = whole_pixels(rw);
  out.before_height = whole_pixels(rh);
  out.after_width = whole_pixels(kw);
  out.after_height = whole_pixels(kh);
  // Ratio of the compared crop's shown area to the reference's; it can exceed 1 when the compared
  // crop is larger.
  out.kept_area = (kw * kh) / (rw * rh);

  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  // Each corner of the compared crop is taken to the sensor and then into the reference's render
  // fractions; the bounding box of the four shows how much of the reference frame the compared one
  // still covers.
  for (Point corner : {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}}) {
    const auto [sx, sy] = k.render_to_sensor(corner.first, corner.second);
    const auto [x, y] = r.sensor_to_render(sx, sy);
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  // Example: reference covers the whole image and the compared crop starts at left 0.1, so min_x
  // is 0.1 and cut_left is 0.1; a corner outside the reference gives a negative value that clamps
  // to 0.
  auto share = [](double v) { return std::clamp(v, 0.0, 1.0); };
  out.cut_left = share(min_x);
  out.cut_top = share(min_y);
  out.cut_right = share(1 - max_x);
  out.cut_bottom = share(1 - max_y);
  // Flags a compared crop extending more than 0.2 % of a side beyond the reference frame.
  out.reaches_out = std::min(min_x, min_y) < -0.002 || std::max(max_x, max_y) > 1.002;
  return out;
}

namespace {
// Cuts below half a percent of a side are treated as noise by both lost() and sides().
constexpr double kLostCut = 0.005;

// Whole percent, rounded half away: 0.126 gives "13".
std::string percent(double share) {
  return velmo::numbers::fixed(velmo::numbers::round_half_away(share * 100), 0);
}
}  // namespace

bool Reframe::lost() const {
  return cut_left >= kLostCut || cut_top >= kLostCut || cut_right >= kLostCut ||
         cut_bottom >= kLostCut;
}

// Lists each side cut by at least kLostCut in left, top, right, bottom order, joined with commas
// and a final "and", e.g. "10 % of the width on the left and 4 % of the height at the top".
std::string Reframe::sides() const {
  const struct {
    double cut;
    const char* dimension;
    const char* side;
  } cuts[] = {{cut_left, "width", "on the left"},
              {cut_top, "height", "at the top"},
              {cut_right, "width", "on the right"},
              {cut_bottom, "height", "at the bottom"}};
  std::vector<std::string> parts;
  for (const auto& c : cuts) {
    if (c.cut >= kLostCut)
      parts.push_back(percent(c.cut) + " % of the " + c.dimension + " " + c.side);
  }
  if (parts.empty()) return "nothing";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i)
    out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

std::string Reframe::by_lightroom(std::string_view why) const {
  return "Lightroom cropped the photo by itself (" + std::string(why) + "): the frame went from " +
         std::to_string(before_width) + "x" + std::to_string(before_height) + " to " +
         std::to_string(after_width) + "x" + std::to_string(after_height) + " px, keeping " +
         percent(kept_area) + " % of the area it had; it cut away " + sides() +
         ". The crop tool's reset brings back the whole image, and a crop in full-image "
         "fractions can choose another frame";
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Overlay images
//-----------------------------------------------------------------------------------------------

namespace {

constexpr std::uint8_t kProposal[3] = {255, 212, 0};
constexpr std::uint8_t kOutline[3] = {0, 220, 255};
constexpr int kOverlayQuality = 88;

// Writes one RGB pixel; px must point at three writable bytes.
void paint(std::uint8_t* px, const std::uint8_t (&colour)[3]) {
  px[0] = colour[0];
  px[1] = colour[1];
  px[2] = colour[2];
}

}  // namespace

// Prefixes decoder errors so callers can pass the message on as it is.
velmo::Result<RgbImage, std::string> decode(std::string_view bytes) {
  auto image = colour::decode(bytes);
  if (!image) return velmo::Err("cannot decode the render: " + image.error());
  return std::move(*image);
}

// Rejects empty images and buffers whose length is not width * height * 3 before handing them to
// the encoder.
velmo::Result<std::string, std::string> encode(const RgbImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t(image.width) * image.height * 3)
    return velmo::Err(std::string("cannot encode the overlay: the image has no pixels or the wrong number"));
  auto bytes = colour::encode_at(image, kOverlayQuality);
  if (!bytes) return velmo::Err("cannot encode the overlay: " + bytes.error());
  return bytes;
}

namespace {

// trunc(channel * 0.35) for every channel value.
const std::array<std::uint8_t, 256> kDarkened = [] {
  // Built once at static initialisation so draw_proposal darkens with a lookup per channel instead
  // of a multiply.
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::trunc(v * 0.35));
  return table;
}();

}  // namespace

// The frame is in fractions of this image; each pixel centre is turned into the frame's own axes
// and then darkened outside, painted on the border, lightened on the thirds lines or left
// unchanged.
void draw_proposal(RgbImage& image, const Frame& frame) {
  const double w = image.width, h = image.height;
  const double cx = (frame.left + frame.right) / 2 * w, cy = (frame.top + frame.bottom) / 2 * h;
  const double hu = (frame.right - frame.left) / 2 * w, hv = (frame.bottom - frame.top) / 2 * h;
  const double c = std::cos(frame.angle * kPi / 180), s = std::sin(frame.angle * kPi / 180);
  // Border width scales with the image, e.g. 6000 px on the long side gives 15 px, and is never
  // below 2 px; the thirds lines are half as wide, at least 1 px.
  const double border = std::max(std::max(w, h) / 400, 2.0);
  const double thirds = std::max(border * 0.5, 1.0);
  // Lines at plus and minus one third of the half extents split the frame's full width and height
  // into thirds.
  const double du = hu / 3, dv = hv / 3;

  for (std::uint32_t y = 0; y < image.height; ++y) {
    const double py = y + 0.5 - cy;
    std::uint8_t* px = image.at(0, y);
    for (std::uint32_t x = 0; x < image.width; ++x, px += 3) {
      const double dx = x + 0.5 - cx;
      // Projects the pixel's offset onto the frame's turned axes, the same (c, s) and (-s, c) axes
      // place uses.
      const double fh = c * dx + s * py, fk = c * py - s * dx;
      const double ah = std::fabs(fh), ak = std::fabs(fk);
      if (ah > hu || ak > hv) {
        // 35 %, truncated after the multiplication in doubles (180 gives 62, not 63).
        for (int i = 0; i < 3; ++i) px[i] = kDarkened[px[i]];
        continue;
      }
      // Distance to the nearest frame edge, measured inside the frame, decides the border.
      if (std::min(hu - ah, hv - ak) < border) {
        paint(px, kProposal);
      } else if (std::fabs(fh + du) < thirds || std::fabs(fk + dv) < thirds ||
                 std::fabs(fh - du) < thirds || std::fabs(fk - dv) < thirds) {
        // Blends halfway toward white, so the image stays visible under the guide lines.
        for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>((px[i] + 255) / 2);
      }
    }
  }
}

// Corners are fractions of this image, as crop_on_full returns; each consecutive pair, wrapping
// from the last back to the first, is drawn as a thick segment with round ends.
void draw_outline(RgbImage& image, const std::array<Point, 4>& corners) {
  const double w = image.width, h = image.height;
  // Line radius scales with the image, e.g. a 3000 px long side gives 10 px wide and a 5 px
  // radius, with a floor of 2.5 px wide.
  const double half = std::max(std::max(w, h) / 300, 2.5) * 0.5;
  std::array<Point, 4> p;
  for (std::size_t i = 0; i < 4; ++i) p[i] = {corners[i].first * w, corners[i].second * h};

  for (std::size_t side = 0; side < 4; ++side) {
    const Point a = p[side], b = p[(side + 1) % 4];
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double len2 = dx * dx + dy * dy;
    // Only pixels near the side can be on it; the rest of the image is left as it is.
    const double x0 = std::min(a.first, b.first) - half, x1 = std::max(a.first, b.first) + half;
    const double y0 = std::min(a.second, b.second) - half, y1 = std::max(a.second, b.second) + half;
    if (!(x1 >= 0 && y1 >= 0 && x0 <= w && y0 <= h)) continue;  // also skips NaN
    const auto first_x = static_cast<std::uint32_t>(std::max(0.0, std::floor(x0)));
    const auto last_x = static_cast<std::uint32_t>(std::min(w, std::ceil(x1)));
    const auto first_y = static_cast<std::uint32_t>(std::max(0.0, std::floor(y0)));
    const auto last_y = static_cast<std::uint32_t>(std::min(h, std::ceil(y1)));
    for (std::uint32_t y = first_y; y < last_y; ++y) {
      for (std::uint32_t x = first_x; x < last_x; ++x) {
        const double qx = x + 0.5 - a.first, qy = y + 0.5 - a.second;
        // Projects the pixel centre onto the side and clamps to its ends, giving the distance to
        // the segment; a zero-length side measures the distance to its single point.
        const double t = len2 == 0 ? 0 : std::clamp((qx * dx + qy * dy) / len2, 0.0, 1.0);
        const double ex = qx - t * dx, ey = qy - t * dy;
        if (std::sqrt(ex * ex + ey * ey) < half) paint(image.at(x, y), kOutline);
      }
    }
  }
}

// The frame is read as fractions of the decoded image.
velmo::Result<std::string, std::string> overlay(std::string_view render_jpeg, const Frame& frame) {
  auto image = decode(render_jpeg);
  if (!image) return velmo::Err(std::move(image).error());
  draw_proposal(*image, frame);
  return encode(*image);
}

velmo::Result<std::string, std::string> outline(std::string_view whole_jpeg,
                                                const std::array<Point, 4>& corners,
                                                const std::optional<Frame>& proposal) {
  auto image = decode(whole_jpeg);
  if (!image) return velmo::Err(std::move(image).error());
  // The proposal is drawn first so the outline is not darkened and stays on top where the two
  // overlap.
  if (proposal) draw_proposal(*image, *proposal);
  draw_outline(*image, corners);
  return encode(*image);
}

}  // namespace velmo_core::crop
