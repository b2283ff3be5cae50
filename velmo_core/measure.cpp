/*
 * Turns spots on an 8-bit sRGB render into colour readings. validate checks the spot list,
 * patch_of places a square patch around each spot, and read averages that patch in linear light.
 * read reports the mean as Lab, sRGB and Lightroom percentages, plus how uneven, clipped or
 * saturated the patch is; measure runs these steps for every spot and adds an outlined close-up
 * JPEG. A Reading can be written as prose, as a short line or as a JSON record, and from_json
 * reads that record back as an object or as an array. framing and moves_the_frame pick out the
 * develop settings that shift what lies at a given position.
 */
#include "velmo_core/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/colour.h"

namespace velmo_core::measure {
namespace {

using velmo::Err;
using velmo::numbers::fixed;
using velmo::numbers::shortest;

// Maps every 8-bit sRGB value to linear light once, so read can look up each channel instead of
// calling pow for every pixel.
struct LinearTable {
  std::array<double, 256> v;
  LinearTable() {
    for (int i = 0; i < 256; ++i) {
      double c = i / 255.0;
      v[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
  }
};
// A function-local static, so the table is built on first use, and C++ makes that first
// construction happen once even across threads.
const LinearTable& linear_table() {
  static const LinearTable t;
  return t;
}

struct Xyz {
  double x, y, z;
};

// Linear sRGB to CIE XYZ relative to a D50 white, which matches the Lab white that to_lab divides
// by.
Xyz to_xyz(double r, double g, double b) {
  return {0.4360747 * r + 0.3850649 * g + 0.1430804 * b,
          0.2225045 * r + 0.7168786 * g + 0.0606169 * b,
          0.0139322 * r + 0.0971045 * g + 0.7141733 * b};
}

// The CIE Lab piecewise function: a cube root above the small-value threshold, and a straight line
// below it so that dark values stay finite and continuous.
double lab_f(double t) {
  return t > 0.008856451679035631 ? std::cbrt(t) : t / 0.12841854934601665 + 0.13793103448275862;
}

std::array<double, 3> to_lab(const Xyz& c) {
  const double fx = lab_f(c.x / 0.96422), fy = lab_f(c.y / 1.0), fz = lab_f(c.z / 0.82521);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear light back to the sRGB curve, clamped first so out-of-range inputs land in 0 to 1.
double encode_curve(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The text of a spot in messages: its trimmed label in double quotes, else its position.
std::string spot_name(const Spot& s, std::size_t position) {
  std::string_view label = velmo::text::trim(s.label);
  std::string name;
  if (label.empty()) {
    name = "spot ";
    name += std::to_string(position);
  } else {
    name = "\"";
    name += label;
    name += "\"";
  }
  return name;
}

std::string fixed1(double v) { return fixed(v, 1); }

// A whole number, with a negative zero written as 0.
std::string whole(double v) { return fixed(std::round(v) + 0.0, 0); }

}  // namespace

double srgb_to_linear(std::uint8_t v) { return linear_table().v[v]; }

// Checks the label first, then x, y and size in that order, so the error names the first bad
// member; a null value counts as absent.
velmo::Result<Spot, std::string> Spot::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Err(std::string("a spot must be an object"));
  Spot s;
  auto label = value.find("label");
  if (label == value.end() || !label->is_string()) {
    return Err(std::string("a spot needs \"label\" (a string)"));
  }
  s.label = label->get<std::string>();
  // Each entry pairs a key with the field it fills and whether it is required; a missing "size"
  // leaves its default 0, which means the default patch size.
  for (auto [key, target, required] : {std::tuple{"x", &s.x, true}, std::tuple{"y", &s.y, true},
                                       std::tuple{"size", &s.size, false}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      if (required) return Err("a spot needs \"" + std::string(key) + "\" (a number)");
      continue;
    }
    if (!it->is_number()) return Err("\"" + std::string(key) + "\" of a spot must be a number");
    *target = it->get<double>();
  }
  return s;
}

// The sRGB and Lightroom figures both clamp through encode_curve, so sRGB stays within 0 to 255
// and each Lightroom value within 0 to 100 %.
Figures figures(double r, double g, double b) {
  Figures f;
  const Xyz c = to_xyz(r, g, b);
  f.lab = to_lab(c);
  const double lin[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    f.srgb[i] = static_cast<std::uint8_t>(std::min(255.0, std::round(encode_curve(lin[i]) * 255.0)));
  }
  // XYZ (D50) to the linear RGB of Lightroom's readout; a negative component here means a colour
  // outside those primaries, and encode_curve clamps it to 0.
  const double pro[3] = {1.3459433 * c.x - 0.2556075 * c.y - 0.0511118 * c.z,
                         -0.5445989 * c.x + 1.5081674 * c.y + 0.0205351 * c.z, 1.2118127 * c.z};
  for (int i = 0; i < 3; ++i) f.lightroom[i] = encode_curve(pro[i]) * 100.0;
  return f;
}

// The sRGB values are uint8_t, which to_string promotes to int, so they print as digits and not as
// characters.
std::string Figures::text() const {
  return "Lab " + fixed1(lab[0]) + " " + fixed1(lab[1]) + " " + fixed1(lab[2]) + "; sRGB " +
         std::to_string(srgb[0]) + " " + std::to_string(srgb[1]) + " " + std::to_string(srgb[2]) +
         "; Lightroom R " + fixed1(lightroom[0]) + " G " + fixed1(lightroom[1]) + " B " +
         fixed1(lightroom[2]) + " %";
}

// Fails on the first bad spot, naming it by its raw trimmed label or by its 1-based position.
velmo::Result<void, std::string> validate(const std::vector<Spot>& spots) {
  if (spots.empty()) return Err(std::string("give at least one spot"));
  if (spots.size() > kMaxSpots) {
    return Err("at most " + std::to_string(kMaxSpots) + " spots per call");
  }
  for (std::size_t i = 0; i < spots.size(); ++i) {
    const Spot& s = spots[i];
    // Written as a negated conjunction so that a NaN coordinate, which fails every comparison, is
    // refused too.
    if (!(s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1)) {
      return Err(spot_name(s, i + 1) + ": x and y must be fractions of the render, 0 to 1 (got " +
                 shortest(s.x) + ", " + shortest(s.y) + ")");
    }
    // size 0 stands for the default 0.01; NaN and infinities are refused by the isfinite test and
    // the range.
    if (!(std::isfinite(s.size) && s.size >= 0 && s.size <= 0.1)) {
      return Err(spot_name(s, i + 1) + ": size must be 0 (the default, " + shortest(0.01) +
                 ") up to " + shortest(0.1) + " of the long edge (got " + shortest(s.size) + ")");
    }
  }
  return {};
}

Patch patch_of(const Spot& spot, std::uint32_t width, std::uint32_t height) {
  const double s = spot.size > 0 ? spot.size : 0.01;
  const double w = width, h = height;
  // The side is at least 5 px but never more than the short edge, so on a 3 x 3 render k is 3.
  const double k = std::min(std::min(w, h), std::max(std::round(s * std::max(w, h)), 5.0));
  Patch p;
  p.side = static_cast<std::uint32_t>(k);
  // Clamped to 0 and w - k, so a spot at x 1 still gives a patch wholly inside the render, ending
  // on its last column.
  p.left = static_cast<std::uint32_t>(std::min(w - k, std::max(0.0, std::round(spot.x * w - k / 2))));
  p.top = static_cast<std::uint32_t>(std::min(h - k, std::max(0.0, std::round(spot.y * h - k / 2))));
  return p;
}

// Sums linear RGB for the mean colour, keeps every pixel's Lab for the spread, and counts pixels
// near the channel ends.
Reading read(const RgbImage& render, const Spot& spot, std::size_t position) {
  const Patch p = patch_of(spot, render.width, render.height);
  const auto& lin = linear_table().v;
  double sum[3] = {0, 0, 0};
  std::vector<std::array<double, 3>> labs;
  labs.reserve(static_cast<std::size_t>(p.side) * p.side);
  std::size_t clipped = 0, edge = 0;
  for (std::uint32_t y = p.top; y < p.top + p.side; ++y) {
    const std::uint8_t* px = render.at(p.left, y);
    for (std::uint32_t x = 0; x < p.side; ++x, px += 3) {
      const double r = lin[px[0]], g = lin[px[1]], b = lin[px[2]];
      sum[0] += r;
      sum[1] += g;
      sum[2] += b;
      labs.push_back(to_lab(to_xyz(r, g, b)));
      const std::uint8_t mx = std::max(px[0], std::max(px[1], px[2]));
      const std::uint8_t mn = std::min(px[0], std::min(px[1], px[2]));
      // A pixel with a channel near 0 or 255 counts as a gamut edge when its channels differ by 64
      // or more, e.g. (255, 30, 10), and as clipped otherwise, e.g. (255, 250, 250).
      if (mn < 2 || mx > 253) {
        if (mx - mn >= 64) {
          ++edge;
        } else {
          ++clipped;
        }
      }
    }
  }
  // The max with 1 avoids dividing by zero when the patch is empty, as on a zero-sized render;
  // labs is then empty and origin is all zeros.
  const double n = std::max<double>(1.0, static_cast<double>(p.side) * p.side);
  const Figures f = figures(sum[0] / n, sum[1] / n, sum[2] / n);
  Reading r;
  r.x = spot.x;
  r.y = spot.y;
  r.patch = p.side;
  r.lab = f.lab;
  r.srgb = f.srgb;
  r.lightroom = f.lightroom;
  // Root-mean-square ΔE 1976 of the pixels around their mean Lab, taken relative to the first
  // pixel so that an even patch reads exactly 0.
  double mean[3] = {0, 0, 0};
  const std::array<double, 3> origin = labs.empty() ? std::array<double, 3>{} : labs[0];
  for (const auto& lab : labs) {
    for (int c = 0; c < 3; ++c) mean[c] += lab[c] - origin[c];
  }
  for (double& m : mean) m /= n;
  double squares = 0;
  for (const auto& lab : labs) {
    for (int c = 0; c < 3; ++c) {
      const double d = lab[c] - origin[c] - mean[c];
      squares += d * d;
    }
  }
  r.spread = std::sqrt(squares / n);
  r.clipped = static_cast<double>(clipped) / n;
  r.gamut_edge = static_cast<double>(edge) / n;
  // Unlike validate, the stored label is repaired to valid UTF-8 and capped at 40 characters, with
  // "spot N" for an empty one.
  const std::string valid = velmo::text::from_utf8_lossy(spot.label);
  std::string_view label = velmo::text::trim(valid);
  r.label = label.empty() ? "spot " + std::to_string(position)
                          : std::string(velmo::text::take_chars(label, 40));
  return r;
}

// The thresholds of 6 ΔE and 5 % must stay in step with the flags in short_text.
std::vector<std::string> Reading::warnings() const {
  std::vector<std::string> out;
  if (spread > 6) {
    out.push_back("UNEVEN (spread ΔE " + fixed1(spread) +
                  "): the patch mixes different tones or colours, so the average may match "
                  "nothing in it; aim at a flatter part or use a smaller size");
  }
  if (clipped > 0.05) {
    out.push_back("CLIPPED: " + fixed(clipped * 100, 0) +
                  " % of the patch has a channel at pure white or black");
  }
  if (gamut_edge > 0.05) {
    out.push_back("AT THE EDGE OF sRGB: " + fixed(gamut_edge * 100, 0) +
                  " % of the patch is a saturated colour with a channel at 0 or 255, so it is "
                  "probably more saturated than sRGB can hold (Lightroom's own readout would "
                  "show more)");
  }
  return out;
}

std::string Reading::describe() const {
  // Aggregate initialisation follows the declaration order of Figures (lab, lightroom, srgb), not
  // the order of Reading's members.
  Figures f{lab, lightroom, srgb};
  std::string s = "at x " + fixed(x, 3) + ", y " + fixed(y, 3) + " (" + std::to_string(patch) +
                  " px patch): " + f.text() + "; ";
  auto w = warnings();
  if (w.empty()) {
    s += "even (spread ΔE " + fixed1(spread) + ")";
  } else {
    for (std::size_t i = 0; i < w.size(); ++i) s += (i ? "; " : "") + w[i];
  }
  return s + ".";
}

std::string Reading::for_model(std::size_t number) const {
  return std::to_string(number) + ". \"" + label + "\" " + describe();
}

std::string Reading::short_text() const {
  std::string s = label + ": L " + whole(lab[0]) + " a " + whole(lab[1]) + " b " + whole(lab[2]) +
                  ", sRGB " + std::to_string(srgb[0]) + " " + std::to_string(srgb[1]) + " " +
                  std::to_string(srgb[2]);
  // Each flag stands for one warning in warnings(), using the same thresholds.
  std::vector<const char*> flags;
  if (spread > 6) flags.push_back("uneven");
  if (clipped > 0.05) flags.push_back("clipped");
  if (gamut_edge > 0.05) flags.push_back("beyond sRGB");
  if (!flags.empty()) {
    s += " (";
    for (std::size_t i = 0; i < flags.size(); ++i) s += std::string(i ? ", " : "") + flags[i];
    s += ")";
  }
  return s;
}

// Keys are written in the order kOrder gives, which is the order the array form of from_json
// expects.
std::string Reading::to_json() const {
  velmo::json::Writer w;
  w.begin_object().member("label", label).member("x", x).member("y", y).member("patch", patch);
  w.key("lab").begin_array();
  for (double v : lab) w.number(v);
  w.end_array().key("srgb").begin_array();
  // Cast to unsigned so the writer gets an integer and not a character type.
  for (auto v : srgb) w.number(static_cast<unsigned>(v));
  w.end_array().key("lightroom").begin_array();
  for (double v : lightroom) w.number(v);
  w.end_array();
  w.member("spread", spread).member("clipped", clipped).member("gamut_edge", gamut_edge);
  return w.end_object().take();
}

namespace {

// The object form of from_json looks keys up in this order, so a missing key is reported in this
// order.
const char* const kKeys[10] = {"label", "srgb",   "x",         "y",       "patch",
                               "lab",   "spread", "lightroom", "clipped", "gamut_edge"};
// Record order of the keys, as indices into kKeys.
const int kOrder[10] = {0, 2, 3, 4, 5, 1, 7, 6, 8, 9};

// key is always one of kKeys, so every branch below handles a known key.
velmo::Result<void, std::string> read_member(Reading& r, std::string_view key,
                                             const nlohmann::json& v) {
  auto fail = [&](const char* what) {
    return velmo::Result<void, std::string>(
        Err(std::string("\"").append(key).append("\" of a reading must be ").append(what)));
  };
  // A number; null is how a number that is not finite was written, and reads as NaN.
  auto one = [](const nlohmann::json& n, double& out) -> bool {
    if (n.is_null()) {
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (!n.is_number()) return false;
    out = n.get<double>();
    return true;
  };
  auto number = [&](double& out) -> bool { return one(v, out); };
  auto triple = [&](std::array<double, 3>& out) -> bool {
    if (!v.is_array() || v.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
      if (!one(v[i], out[i])) return false;
    return true;
  };
  if (key == "label") {
    if (!v.is_string()) return fail("a string");
    r.label = v.get<std::string>();
  } else if (key == "x" || key == "y" || key == "spread" || key == "clipped" ||
             key == "gamut_edge") {
    double* target = key == "x"        ? &r.x
                     : key == "y"      ? &r.y
                     : key == "spread" ? &r.spread
                     : key == "clipped" ? &r.clipped
                                        : &r.gamut_edge;
    if (!number(*target)) return fail("a number");
  } else if (key == "patch") {
    // Accepts only a non-negative integer that fits uint32_t; a float such as 40.0 is refused.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
        v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return fail("a whole number of pixels");
    }
    r.patch = v.get<std::uint32_t>();
  } else if (key == "lab" || key == "lightroom") {
    if (!triple(key == "lab" ? r.lab : r.lightroom)) return fail("an array of three numbers");
  } else if (key == "srgb") {
    if (!v.is_array() || v.size() != 3) return fail("an array of three integers 0 to 255");
    for (int i = 0; i < 3; ++i) {
      if (!v[i].is_number_integer() || v[i].get<std::int64_t>() < 0 ||
          v[i].get<std::int64_t>() > 255) {
        return fail("an array of three integers 0 to 255");
      }
      r.srgb[i] = static_cast<std::uint8_t>(v[i].get<std::int64_t>());
    }
  }
  return {};
}

}  // namespace

velmo::Result<Reading, std::string> Reading::from_json(const nlohmann::json& value) {
  Reading r;
  // Array form: position i holds the value of key kKeys[kOrder[i]], e.g. position 5 is "srgb".
  if (value.is_array()) {
    if (value.size() != 10) return Err(std::string("a reading array must hold ten values"));
    for (int i = 0; i < 10; ++i) {
      auto ok = read_member(r, kKeys[kOrder[i]], value[i]);
      if (!ok) return Err(ok.error());
    }
    return r;
  }
  if (!value.is_object()) return Err(std::string("a reading must be an object or an array"));
  // Keys outside kKeys are never looked up, which is how unknown keys are skipped.
  for (const char* key : kKeys) {
    auto it = value.find(key);
    if (it == value.end()) return Err("a reading needs \"" + std::string(key) + "\"");
    auto ok = read_member(r, key, *it);
    if (!ok) return Err(ok.error());
  }
  return r;
}

velmo::Result<Reading, std::string> Reading::from_json_text(std::string_view text) {
  auto parsed = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!parsed) return Err(parsed.error());
  return from_json(*parsed);
}

// Validation comes first because read and patch_of assume in-range spots.
velmo::Result<std::vector<Measured>, std::string> measure(const RgbImage& render,
                                                          const std::vector<Spot>& spots) {
  if (auto ok = validate(spots); !ok) return Err(ok.error());
  std::vector<Measured> out;
  out.reserve(spots.size());
  for (std::size_t i = 0; i < spots.size(); ++i) {
    Reading r = read(render, spots[i], i + 1);
    // patch_of is called again with the same inputs, so the close-up frames the very patch that
    // read averaged.
    const Patch p = patch_of(spots[i], render.width, render.height);
    auto jpeg = closeup(render, p.side, p.left, p.top);
    // A failed encode ends the whole call, and the readings already made are dropped.
    if (!jpeg) return Err(jpeg.error());
    out.push_back(Measured{std::move(r), std::move(*jpeg)});
  }
  return out;
}

// The close-up is a square window of the render centred on the patch and resampled to 160 x 160,
// with the patch outlined.
RgbImage closeup_image(const RgbImage& render, std::uint32_t side, std::uint32_t left,
                       std::uint32_t top) {
  constexpr std::int64_t kSize = 160;
  const std::int64_t w = render.width, h = render.height, k = side;
  // The window is 7 patch sides, at least 64 px, and at most the short edge; u is 0 only when the
  // render has no width or height.
  const std::int64_t u = std::min(std::min(w, h), std::max<std::int64_t>(64, 7 * k));
  if (u <= 0) return RgbImage(kSize, kSize);
  // k / 2 + patch_start is the patch centre; the clamp keeps the window inside the render, so a
  // patch at a border sits off-centre.
  auto window_start = [&](std::int64_t patch_start, std::int64_t extent) {
    return std::clamp<std::int64_t>(k / 2 + patch_start - u / 2, 0, extent - u);
  };
  const std::int64_t wl = window_start(left, w), wt = window_start(top, h);
  const auto uu = static_cast<std::uint32_t>(u);
  RgbImage out = colour::resize_triangle(render, static_cast<std::uint32_t>(wl),
                                         static_cast<std::uint32_t>(wt), uu, uu, kSize, kSize);

  // Example: k 40 at left 1980 on 4000 px gives u 280 and wl 1860, so c is about 0.571, x1 =
  // round(68.6) = 69 and x2 = round(91.4) = 91.
  const double c = static_cast<double>(kSize) / static_cast<double>(u);
  const auto x1 = static_cast<std::int64_t>(std::round(c * static_cast<double>(left - wl)));
  const auto x2 = static_cast<std::int64_t>(std::round(c * static_cast<double>(left + k - wl)));
  const auto y1 = static_cast<std::int64_t>(std::round(c * static_cast<double>(top - wt)));
  const auto y2 = static_cast<std::int64_t>(std::round(c * static_cast<double>(top + k - wt)));
  auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    std::uint8_t* px = out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    px[0] = px[1] = px[2] = v;
  };
  // A rectangle outline through columns l and r and rows t and b.
  auto outline = [&](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b,
                     std::uint8_t v) {
    for (std::int64_t x = l; x <= r; ++x) {
      put(x, t, v);
      put(x, b, v);
    }
    for (std::int64_t y = t; y <= b; ++y) {
      put(l, y, v);
      put(r, y, v);
    }
  };
  // A white ring just around the patch, then a black ring outside it; put drops pixels outside the
  // image, so rings at the border are clipped.
  outline(x1 - 1, y1 - 1, x2, y2, 255);
  outline(x1 - 2, y1 - 2, x2 + 1, y2 + 1, 0);
  return out;
}

velmo::Result<std::string, std::string> closeup(const RgbImage& render, std::uint32_t side,
                                                std::uint32_t left, std::uint32_t top) {
  return colour::encode(closeup_image(render, side, left, top));
}

velmo::Result<RgbImage, std::string> decode(std::string_view jpeg) {
  auto image = colour::decode(jpeg);
  if (!image) return Err("cannot decode the render: " + image.error());
  return std::move(*image);
}

// Crop, Perspective and Upright match as prefixes (e.g. "CropTop"); the lens keys and
// "orientation" must match exactly.
bool moves_the_frame(std::string_view key) {
  auto starts = [&](std::string_view p) { return key.substr(0, p.size()) == p; };
  return starts("Crop") || starts("Perspective") || starts("Upright") ||
         key == "LensManualDistortionAmount" || key == "LensProfileDistortionScale" ||
         key == "LensProfileEnable" || key == "orientation";
}

// A non-object input gives an empty object; matching entries are copied with their values
// unchanged.
nlohmann::json framing(const nlohmann::json& settings) {
  nlohmann::json out = nlohmann::json::object();
  if (!settings.is_object()) return out;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (moves_the_frame(it.key())) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace velmo_core::measure
