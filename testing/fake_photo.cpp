// Index of this file:
// [SECTION] The landscape, in units of the photo's height
// [SECTION] The develop
// [SECTION] The crop and the orientation

#include "testing/fake_photo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::embedded {
extern const unsigned char fake_photo_settings[];
extern const std::size_t fake_photo_settings_size;
}  // namespace velmo::embedded

namespace velmo::testing::fake_photo {
namespace {

using Json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
// The white balance the camera recorded (the dump's "As Shot"), from which warmth is measured.
constexpr double kAsShotTemperature = 4500;
constexpr double kAsShotTint = -10;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

double number(const Json& object, std::string_view key, double otherwise = 0) {
  const Json* v = member(object, key);
  return v && v->is_number() ? v->get<double>() : otherwise;
}

bool flag(const Json& object, std::string_view key, bool otherwise) {
  const Json* v = member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : otherwise;
}

std::string text(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double smooth(double from, double to, double x) {
  const double t = clamp01((x - from) / (to - from));
  return t * t * (3 - 2 * t);
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
double luma(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

//-----------------------------------------------------------------------------------------------
// [SECTION] The landscape, in units of the photo's height
//-----------------------------------------------------------------------------------------------

// x runs across (0 to the aspect), y down (0 to 1).

// One point of the landscape: its colour (display values 0 to 1) and how much of it each part
// of the scene covers (the shares add up to 1).
struct Sample {
  Rgb colour;
  double sky = 0, hills = 0, ground = 0, tree = 0;
};

// How much of a pixel of size `fp` an ellipse covers.
double ellipse(double x, double y, double cx, double cy, double rx, double ry, double fp) {
  const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
  return clamp01(0.5 - (d - 1) * std::min(rx, ry) / fp);
}

struct Scene {
  explicit Scene(double aspect) : aspect(aspect) {
    // The ridge of the hills, sampled finely across the photo and a little beyond it.
    for (std::size_t i = 0; i < ridge_table.size(); ++i) {
      const double x = kRidgeFrom + (kRidgeTo - kRidgeFrom) * double(i) / double(ridge_table.size() - 1) * aspect;
      ridge_table[i] = 0.075 + 0.035 * std::sin(x * 4.1 + 0.6) + 0.018 * std::sin(x * 9.3 + 1.7);
    }
  }

  double aspect;
  double slope = std::tan(kHorizonTilt * kPi / 180);
  static constexpr double kRidgeFrom = -0.5, kRidgeTo = 1.5;  // in widths of the photo
  std::array<double, 4096> ridge_table{};

  double horizon(double x) const { return 0.60 + slope * (x - aspect / 2); }
  double ridge(double x) const {
    const double at = std::clamp((x / aspect - kRidgeFrom) / (kRidgeTo - kRidgeFrom), 0.0, 1.0) *
                      double(ridge_table.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(at), ridge_table.size() - 2);
    const double f = at - double(i);
    return horizon(x) - (ridge_table[i] * (1 - f) + ridge_table[i + 1] * f);
  }
  double tree_x() const { return 0.63 * aspect; }

  Sample at(double x, double y, double fp) const {
    Sample s;
    const double ridge_y = ridge(x);
    const double horizon_y = horizon(x);
    const double over_hills = clamp01(0.5 + (y - ridge_y) / fp);
    const double over_ground = clamp01(0.5 + (y - horizon_y) / fp);

    // The sky, deeper blue overhead, with three soft clouds.
    Rgb sky;
    if (over_hills < 1) {
      const double t = clamp01(y / ridge_y);
      sky = mix({0.30, 0.50, 0.84}, {0.72, 0.81, 0.90}, t * std::sqrt(t));
      struct Cloud {
        double cx, cy, rx, ry;
      };
      static constexpr Cloud kClouds[] = {{0.25, 0.16, 0.16, 0.045}, {0.55, 0.10, 0.11, 0.035}, {0.85, 0.22, 0.14, 0.04}};
      for (const Cloud& c : kClouds) {
        const double dx = (x - c.cx * aspect) / c.rx, dy = (y - c.cy) / c.ry;
        if (dx * dx + dy * dy > 1.25) continue;  // beyond its puffs
        const double d = std::sqrt(dx * dx + dy * dy) + 0.12 * std::sin(x * 40 + c.cy * 90);
        const double a = 0.8 * (1 - smooth(0.3, 1.0, d));
        if (a <= 0) continue;
        const Rgb cloud = mix({0.96, 0.96, 0.97}, {0.78, 0.80, 0.85}, clamp01(dy * 0.5 + 0.5));
        sky = mix(sky, cloud, a);
      }
    }

    // Hazy hills between the sky and the horizon, then the meadow with rows of grass.
    const Rgb hills = mix({0.46, 0.53, 0.60}, {0.33, 0.42, 0.40}, clamp01((y - ridge_y) / (horizon_y - ridge_y)));
    Rgb ground;
    if (over_ground > 0) {
      const double g = clamp01((y - horizon_y) / (1 - horizon_y));
      ground = mix({0.55, 0.62, 0.30}, {0.25, 0.35, 0.12}, g);
      const double rows = 0.022 * std::sin(x * 55 + 6 * std::sin(y * 21)) * (0.3 + g);
      ground = {ground.r + rows, ground.g + rows, ground.b + rows * 0.5};
    }

    // The tree: a crown of three blobs on a trunk that stands in the meadow.
    const double tx = tree_x();
    double crown = 0, trunk = 0;
    Rgb tree;
    if (std::abs(x - tx) < 0.13 && y > 0.25 && y < 0.72) {
      crown = std::max({ellipse(x, y, tx, 0.38, 0.085, 0.115, fp), ellipse(x, y, tx - 0.05, 0.43, 0.06, 0.07, fp),
                        ellipse(x, y, tx + 0.055, 0.44, 0.06, 0.075, fp)});
      const double base = horizon(tx) + 0.035;
      trunk = clamp01(0.5 - (std::abs(x - tx) - 0.011) / fp) * clamp01(0.5 - (y - base) / fp) *
              clamp01(0.5 + (y - 0.40) / fp);
      if (crown >= trunk && crown > 0) {
        const double light = clamp01(0.5 - (x - tx) / 0.17 - (y - 0.38) / 0.23);
        const double leaves = 0.03 * std::sin(x * 180) * std::sin(y * 150);
        tree = {0.15 + 0.08 * light + leaves, 0.29 + 0.10 * light + leaves, 0.11 + 0.03 * light};
      } else {
        tree = {0.33, 0.22, 0.13};
      }
    }

    const double over_tree = std::max(crown, trunk);
    s.colour = mix(mix(mix(sky, hills, over_hills), ground, over_ground), tree, over_tree);
    s.sky = (1 - over_hills) * (1 - over_tree);
    s.hills = over_hills * (1 - over_ground) * (1 - over_tree);
    s.ground = over_ground * (1 - over_tree);
    s.tree = over_tree;
    return s;
  }
};

//-----------------------------------------------------------------------------------------------
// [SECTION] The develop
//-----------------------------------------------------------------------------------------------

// The sliders that apply at one point, global ones plus the masks over it.
struct Sliders {
  double exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  double warmth = 0, tint = 0, saturation = 0, vibrance = 0, clarity = 0, dehaze = 0;

  void add(const Sliders& o, double share) {
    exposure += o.exposure * share;
    contrast += o.contrast * share;
    highlights += o.highlights * share;
    shadows += o.shadows * share;
    whites += o.whites * share;
    blacks += o.blacks * share;
    warmth += o.warmth * share;
    tint += o.tint * share;
    saturation += o.saturation * share;
    vibrance += o.vibrance * share;
    clarity += o.clarity * share;
    dehaze += o.dehaze * share;
  }
};

// Warmth on the photo's scale: 1 is about as much as a move from 4500 K to 6000 K.
double warmth_of(const Json& s) {
  if (const Json* t = member(s, "Temperature"); t && t->is_number()) {
    const double kelvin = t->get<double>();
    return kelvin > 0 ? (1e6 / kAsShotTemperature - 1e6 / kelvin) / 55 : 0;
  }
  return number(s, "IncrementalTemperature") / 100;
}

double tint_of(const Json& s) {
  if (member(s, "Temperature")) return (number(s, "Tint", kAsShotTint) - kAsShotTint) / 100;
  return number(s, "IncrementalTint") / 100;
}

Sliders global_sliders(const Json& s) {
  Sliders d;
  d.exposure = number(s, "Exposure2012");
  d.contrast = number(s, "Contrast2012");
  d.highlights = number(s, "Highlights2012");
  d.shadows = number(s, "Shadows2012");
  d.whites = number(s, "Whites2012");
  d.blacks = number(s, "Blacks2012");
  d.warmth = warmth_of(s);
  d.tint = tint_of(s);
  d.saturation = number(s, "Saturation");
  d.vibrance = number(s, "Vibrance");
  d.clarity = number(s, "Clarity2012");
  d.dehaze = number(s, "Dehaze");
  return d;
}

// A correction's sliders as shown (Lightroom stores them divided by their scale).
Sliders local_sliders(const Json& c) {
  Sliders d;
  d.exposure = 4 * number(c, "LocalExposure2012");
  d.contrast = 100 * number(c, "LocalContrast2012");
  d.highlights = 100 * number(c, "LocalHighlights2012");
  d.shadows = 100 * number(c, "LocalShadows2012");
  d.whites = 100 * number(c, "LocalWhites2012");
  d.blacks = 100 * number(c, "LocalBlacks2012");
  d.warmth = number(c, "LocalTemperature");
  d.tint = number(c, "LocalTint");
  d.saturation = 100 * number(c, "LocalSaturation");
  d.clarity = 100 * number(c, "LocalClarity2012");
  d.dehaze = 100 * number(c, "LocalDehaze");
  return d;
}

// One component of a mask, ready to be weighed at a point.
struct Component {
  enum class Kind { Nothing, Region, Linear, Radial, Luminance } kind = Kind::Nothing;
  std::array<double, 4> region{};  // shares of sky, hills, ground and tree selected
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // gradient points or box, in height units
  double feather = 0;
  std::array<double, 4> range{};  // luminance: where it rises, is full, is full, has fallen
  bool inverted = false;
  bool subtract = false;
};

// The parts of the landscape an AI selection covers: none when it finds nothing here.
std::optional<std::array<double, 4>> ai_region(const Json& c) {
  const auto sub_type = static_cast<long long>(number(c, "MaskSubType", -1));
  const auto category = static_cast<long long>(number(c, "MaskSubCategoryID", -1));
  switch (sub_type) {
    case 1: return std::array<double, 4>{0, 0, 0, 1};  // the subject: the tree
    case 2: return std::array<double, 4>{1, 0, 0, 0};  // the sky
    case 0:
      switch (category) {
        case 22: return std::array<double, 4>{1, 1, 1, 0};     // the background
        case 50002: return std::array<double, 4>{0, 1, 0, 0};  // mountains
        case 50004: return std::array<double, 4>{0, 0, 1, 0};  // natural ground
        case 50005: return std::array<double, 4>{0, 0, 1, 1};  // vegetation
        case 50006: return std::array<double, 4>{1, 0, 0, 0};  // sky
        default: return std::nullopt;  // no buildings, roads, water or snow here
      }
    default: return std::nullopt;  // no people either
  }
}

Component component_of(const Json& c, double aspect) {
  Component out;
  out.inverted = flag(c, "MaskInverted", false);
  out.subtract = number(c, "MaskBlendMode") == 1;
  const std::string what = text(c, "What");
  if (what == "Mask/Image") {
    // Only what Lightroom has computed shows.
    const bool computed = member(c, "MaskDigest") && number(c, "ErrorReason") == 0;
    const auto region = ai_region(c);
    if (computed && region) {
      out.kind = Component::Kind::Region;
      out.region = *region;
    }
  } else if (what == "Mask/Gradient") {
    out.kind = Component::Kind::Linear;
    out.x1 = number(c, "FullX") * aspect;
    out.y1 = number(c, "FullY");
    out.x2 = number(c, "ZeroX") * aspect;
    out.y2 = number(c, "ZeroY");
  } else if (what == "Mask/CircularGradient") {
    out.kind = Component::Kind::Radial;
    out.x1 = number(c, "Left") * aspect;
    out.y1 = number(c, "Top");
    out.x2 = number(c, "Right") * aspect;
    out.y2 = number(c, "Bottom");
    out.feather = clamp01(number(c, "Feather", 50) / 100);
  } else if (what == "Mask/RangeMask") {
    const Json* range = member(c, "CorrectionRangeMask");
    if (range && number(*range, "Type") == 2) {
      const std::string lum = text(*range, "LumRange");
      char* at = const_cast<char*>(lum.c_str());
      for (double& v : out.range) v = std::strtod(at, &at);
      out.kind = Component::Kind::Luminance;
    }
  }
  return out;
}

// How much of the component's effect reaches a point (base: the landscape's own luminance).
double weigh(const Component& c, const Sample& s, double x, double y, double base) {
  double w = 0;
  switch (c.kind) {
    case Component::Kind::Nothing: break;
    case Component::Kind::Region:
      w = c.region[0] * s.sky + c.region[1] * s.hills + c.region[2] * s.ground + c.region[3] * s.tree;
      break;
    case Component::Kind::Linear: {
      const double dx = c.x2 - c.x1, dy = c.y2 - c.y1;
      const double length = dx * dx + dy * dy;
      const double t = length > 0 ? ((x - c.x1) * dx + (y - c.y1) * dy) / length : 0;
      w = 1 - smooth(0, 1, t);
      break;
    }
    case Component::Kind::Radial: {
      const double rx = std::abs(c.x2 - c.x1) / 2, ry = std::abs(c.y2 - c.y1) / 2;
      if (rx <= 0 || ry <= 0) break;
      const double d = std::hypot((x - (c.x1 + c.x2) / 2) / rx, (y - (c.y1 + c.y2) / 2) / ry);
      w = 1 - smooth(1 - c.feather - 1e-3, 1, d);
      break;
    }
    case Component::Kind::Luminance: {
      const auto& r = c.range;
      const double up = r[1] > r[0] ? clamp01((base - r[0]) / (r[1] - r[0])) : (base >= r[1] ? 1.0 : 0.0);
      const double down = r[3] > r[2] ? clamp01((r[3] - base) / (r[3] - r[2])) : (base <= r[2] ? 1.0 : 0.0);
      w = std::min(up, down);
      break;
    }
  }
  return c.inverted ? 1 - w : w;
}

struct Correction {
  Sliders sliders;
  std::vector<Component> components;
  double amount = 1;

  double weigh(const Sample& s, double x, double y, double base) const {
    double w = 0;
    for (const Component& c : components) {
      const double here = fake_photo::weigh(c, s, x, y, base);
      w = c.subtract ? w * (1 - here) : std::max(w, here);
    }
    return w * amount;
  }
};

std::vector<Correction> corrections_of(const Json& settings, double aspect) {
  std::vector<Correction> out;
  if (!flag(settings, "EnableMaskGroupBasedCorrections", true)) return out;
  const Json* list = member(settings, "MaskGroupBasedCorrections");
  if (!list || !list->is_array()) return out;
  for (const Json& c : *list) {
    if (!c.is_object() || !flag(c, "CorrectionActive", true)) continue;
    Correction correction;
    correction.sliders = local_sliders(c);
    correction.amount = number(c, "CorrectionAmount", 1);
    if (const Json* parts = member(c, "CorrectionMasks"); parts && parts->is_array())
      for (const Json& part : *parts)
        if (part.is_object()) correction.components.push_back(component_of(part, aspect));
    out.push_back(std::move(correction));
  }
  return out;
}

// A point curve as a table of 256 levels; empty when the curve is flat or unreadable.
std::vector<double> curve_table(const Json& settings, std::string_view key, std::string_view extended) {
  const Json* points = member(settings, extended);
  if (!points) points = member(settings, key);
  if (!points || !points->is_array() || points->size() < 4 || points->size() % 2 != 0) return {};
  std::vector<std::pair<double, double>> xy;
  for (std::size_t i = 0; i + 1 < points->size(); i += 2) {
    if (!(*points)[i].is_number() || !(*points)[i + 1].is_number()) return {};
    xy.emplace_back((*points)[i].get<double>(), (*points)[i + 1].get<double>());
  }
  std::sort(xy.begin(), xy.end());
  if (xy.size() == 2 && xy[0] == std::pair{0.0, 0.0} && xy[1] == std::pair{255.0, 255.0}) return {};
  std::vector<double> table(256);
  for (std::size_t level = 0; level < table.size(); ++level) {
    const double x = static_cast<double>(level);
    double y = xy.front().second;
    if (x >= xy.back().first) {
      y = xy.back().second;
    } else if (x > xy.front().first) {
      std::size_t i = 1;
      while (xy[i].first < x) ++i;
      const auto [x0, y0] = xy[i - 1];
      const auto [x1, y1] = xy[i];
      y = x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y1;
    }
    table[level] = clamp01(y / 255);
  }
  return table;
}

double through(const std::vector<double>& table, double v) {
  if (table.empty()) return v;
  const double at = clamp01(v) * 255;
  const auto i = static_cast<std::size_t>(std::min(at, 254.0));
  return table[i] + (table[i + 1] - table[i]) * (at - static_cast<double>(i));
}

// What holds for the whole photo: the curves, black and white, the vignette.
struct Look {
  std::array<double, 4> parametric{};  // shadows, darks, lights, highlights
  std::vector<double> master, red, green, blue;
  bool grey = false;
  std::array<double, 3> mix_weights{0.30, 0.59, 0.11};
  double vignette = 0;
};

Look look_of(const Json& s) {
  Look look;
  if (flag(s, "EnableToneCurve", true)) {
    look.parametric = {number(s, "ParametricShadows"), number(s, "ParametricDarks"), number(s, "ParametricLights"),
                       number(s, "ParametricHighlights")};
    look.master = curve_table(s, "ToneCurvePV2012", "ExtendedToneCurvePV2012");
    look.red = curve_table(s, "ToneCurvePV2012Red", "ExtendedToneCurvePV2012Red");
    look.green = curve_table(s, "ToneCurvePV2012Green", "ExtendedToneCurvePV2012Green");
    look.blue = curve_table(s, "ToneCurvePV2012Blue", "ExtendedToneCurvePV2012Blue");
  }
  look.grey = flag(s, "ConvertToGrayscale", false);
  if (look.grey && flag(s, "EnableGrayscaleMix", true)) {
    look.mix_weights[0] *= std::max(0.0, 1 + number(s, "GrayMixerRed") / 100);
    look.mix_weights[1] *= std::max(0.0, 1 + number(s, "GrayMixerGreen") / 100);
    look.mix_weights[2] *= std::max(0.0, 1 + number(s, "GrayMixerBlue") / 100);
  }
  if (flag(s, "EnableEffects", true)) look.vignette = number(s, "PostCropVignetteAmount") / 100;
  return look;
}

// The develop of one point, from the landscape's display colour to the render's.
Rgb develop(Rgb c, const Sliders& d, const Look& look, double vignette_share) {
  // White balance and exposure are gains in linear light: with display values of gamma 2.2, a
  // gain g there is a gain of g^(1/2.2) here.
  const double exposure = d.exposure * std::log(2.0);
  Rgb v{c.r * std::exp((exposure + 0.28 * d.warmth) / 2.2), c.g * std::exp((exposure - 0.35 * d.tint) / 2.2),
        c.b * std::exp((exposure - 0.28 * d.warmth) / 2.2)};

  // Tone on the luminance, the colour following it.
  const double l = luma(v);
  const double lc = clamp01(l);
  double t = l;
  const double bright = clamp01((lc - 0.4) / 0.6), dark = clamp01((0.6 - lc) / 0.6);
  t += d.highlights / 100 * 0.30 * bright * bright;
  t += d.shadows / 100 * 0.30 * dark * dark;
  t += d.whites / 100 * 0.15 * lc * lc * lc;
  t += d.blacks / 100 * 0.15 * (1 - lc) * (1 - lc) * (1 - lc);
  const double centres[4] = {0.125, 0.375, 0.625, 0.875};
  for (int i = 0; i < 4; ++i) t += look.parametric[static_cast<std::size_t>(i)] / 100 * 0.12 *
                                   std::max(0.0, 1 - std::abs(lc - centres[i]) / 0.25);
  t -= d.dehaze / 100 * 0.08;
  t = 0.5 + (t - 0.5) * std::max(0.0, 1 + (d.contrast + 0.4 * d.clarity + 0.5 * d.dehaze) / 100 * 0.8);
  if (l > 1e-4) {
    const double k = std::max(t, 0.0) / l;
    v = {v.r * k, v.g * k, v.b * k};
  } else {
    v = {v.r + t - l, v.g + t - l, v.b + t - l};
  }

  // Colour: saturation and vibrance (which spares what is already saturated), or black and white.
  const double top = std::max({v.r, v.g, v.b});
  const double chroma = top > 1e-6 ? (top - std::min({v.r, v.g, v.b})) / top : 0;
  const double keep = std::max(0.0, (1 + (d.saturation + 0.3 * d.dehaze) / 100) *
                                        (1 + d.vibrance / 100 * (1 - chroma)));
  const double y = luma(v);
  v = {y + (v.r - y) * keep, y + (v.g - y) * keep, y + (v.b - y) * keep};
  if (look.grey) {
    const double g = look.mix_weights[0] * v.r + look.mix_weights[1] * v.g + look.mix_weights[2] * v.b;
    v = {g, g, g};
  }

  // The point curves, then the vignette.
  if (!look.master.empty()) v = {through(look.master, v.r), through(look.master, v.g), through(look.master, v.b)};
  if (!look.red.empty() || !look.green.empty() || !look.blue.empty())
    v = {through(look.red, v.r), through(look.green, v.g), through(look.blue, v.b)};
  if (look.vignette != 0 && vignette_share > 0) {
    const double a = look.vignette * 0.8 * vignette_share;
    v = a < 0 ? Rgb{v.r * (1 + a), v.g * (1 + a), v.b * (1 + a)}
              : Rgb{v.r + (1 - v.r) * a, v.g + (1 - v.g) * a, v.b + (1 - v.b) * a};
  }
  return {clamp01(v.r), clamp01(v.g), clamp01(v.b)};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The crop and the orientation
//-----------------------------------------------------------------------------------------------

// Where the render lies on the unturned, unoriented image, in its pixels.
struct Frame {
  double sensor_w = 0, sensor_h = 0;  // the unoriented image
  double left = 0, top = 0;           // the crop's first corner, in pixels
  double cos = 1, sin = 0;            // the turn
  double crop_w = 0, crop_h = 0;      // the crop's sides along the turned axes
  int orientation = 0;                // quarter turns: "AB" 0, "BC" 1, "CD" 2, "DA" 3

  double shown_w() const { return orientation % 2 == 0 ? crop_w : crop_h; }
  double shown_h() const { return orientation % 2 == 0 ? crop_h : crop_w; }

  // The point of the unoriented image (pixels) under a point of the render (fractions).
  std::pair<double, double> sensor(double x, double y) const {
    double u = x, v = y;
    switch (orientation) {
      case 1: u = y, v = 1 - x; break;
      case 2: u = 1 - x, v = 1 - y; break;
      case 3: u = 1 - y, v = x; break;
      default: break;
    }
    return {left + u * crop_w * cos - v * crop_h * sin, top + u * crop_w * sin + v * crop_h * cos};
  }
};

Frame frame_of(const Json& s, std::uint32_t width, std::uint32_t height) {
  Frame f;
  const std::string o = text(s, "orientation");
  f.orientation = o == "BC" ? 1 : o == "CD" ? 2 : o == "DA" ? 3 : 0;
  f.sensor_w = f.orientation % 2 == 0 ? width : height;
  f.sensor_h = f.orientation % 2 == 0 ? height : width;
  const double angle = number(s, "CropAngle") * kPi / 180;
  f.cos = std::cos(angle);
  f.sin = std::sin(angle);
  f.left = number(s, "CropLeft", 0) * f.sensor_w;
  f.top = number(s, "CropTop", 0) * f.sensor_h;
  const double dx = number(s, "CropRight", 1) * f.sensor_w - f.left;
  const double dy = number(s, "CropBottom", 1) * f.sensor_h - f.top;
  f.crop_w = f.cos * dx + f.sin * dy;
  f.crop_h = f.cos * dy - f.sin * dx;
  if (!(f.crop_w >= 1 && f.crop_h >= 1)) {  // no usable crop: the whole image
    f.left = f.top = 0;
    f.cos = 1;
    f.sin = 0;
    f.crop_w = f.sensor_w;
    f.crop_h = f.sensor_h;
  }
  return f;
}

}  // namespace

Json default_settings() {
  static const Json dump = Json::parse(
      std::string_view(reinterpret_cast<const char*>(velmo::embedded::fake_photo_settings),
                       velmo::embedded::fake_photo_settings_size));
  return dump;
}

std::pair<std::uint32_t, std::uint32_t> shown_size(const Json& settings, std::uint32_t width, std::uint32_t height) {
  const Frame f = frame_of(settings, width, height);
  return {static_cast<std::uint32_t>(std::lround(f.shown_w())), static_cast<std::uint32_t>(std::lround(f.shown_h()))};
}

velmo_core::RgbImage draw(const Json& settings, std::uint32_t width, std::uint32_t height, std::uint32_t long_edge) {
  const Frame f = frame_of(settings, std::max(width, 1u), std::max(height, 1u));
  const double scale = std::max(long_edge, 1u) / std::max(f.shown_w(), f.shown_h());
  const auto w = static_cast<std::uint32_t>(std::max(1L, std::lround(f.shown_w() * scale)));
  const auto h = static_cast<std::uint32_t>(std::max(1L, std::lround(f.shown_h() * scale)));
  const Scene scene{f.sensor_w / f.sensor_h};
  const double fp = 1 / (scale * f.sensor_h);  // one render pixel, in units of the image's height

  const Sliders global = global_sliders(settings);
  const Look look = look_of(settings);
  const std::vector<Correction> corrections = corrections_of(settings, scene.aspect);

  velmo_core::RgbImage out(w, h);
  for (std::uint32_t j = 0; j < h; ++j) {
    const double y = (j + 0.5) / h;
    for (std::uint32_t i = 0; i < w; ++i) {
      const double x = (i + 0.5) / w;
      const auto [px, py] = f.sensor(x, y);
      const double sx = px / f.sensor_h, sy = py / f.sensor_h;
      const Sample s = scene.at(sx, sy, fp);
      Sliders here = global;
      const double base = luma(s.colour);
      for (const Correction& c : corrections)
        if (const double share = c.weigh(s, sx, sy, base); share > 0) here.add(c.sliders, share);
      const double corner = ((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5)) / 0.5;
      const Rgb v = develop(s.colour, here, look, smooth(0.25, 1.0, corner));
      std::uint8_t* p = out.at(i, j);
      p[0] = static_cast<std::uint8_t>(std::lround(v.r * 255));
      p[1] = static_cast<std::uint8_t>(std::lround(v.g * 255));
      p[2] = static_cast<std::uint8_t>(std::lround(v.b * 255));
    }
  }
  return out;
}

bool ai_finds(const Json& component) { return ai_region(component).has_value(); }

}  // namespace velmo::testing::fake_photo
