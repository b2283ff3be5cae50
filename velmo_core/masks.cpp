#include "velmo_core/masks.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/json.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/uuid.h"
#include "velmo_core/params.h"
#include "velmo_core/slider.h"

namespace velmo_core::masks {

using Json = nlohmann::json;

const std::array<Part, 8> LANDSCAPE_PARTS = {{
    {"architecture", "Architecture", 50001},
    {"mountains", "Mountains", 50002},
    {"artificial ground", "Artificial Ground", 50003},
    {"natural ground", "Natural Ground", 50004},
    {"vegetation", "Vegetation", 50005},
    {"sky", "Sky", 50006},
    {"water", "Water", 50007},
    {"snow", "Snow", 50008},
}};

const std::array<Part, 10> PEOPLE_PARTS = {{
    {"face skin", "Face Skin", 2},
    {"eyes", "Iris and Pupil", 3},
    {"body skin", "Body Skin", 4},
    {"hair", "Hair", 5},
    {"lips", "Lips", 6},
    {"facial hair", "Facial Hair", 7},
    {"eye whites", "Eye Sclera", 8},
    {"eyebrows", "Eyebrows", 9},
    {"clothes", "Clothes", 11},
    {"teeth", "Teeth", 12},
}};

const std::array<SliderRow, 18> SLIDERS = {{
    {"Temp", "LocalTemperature", "local_Temperature", 100, 0},
    {"Tint", "LocalTint", "local_Tint", 100, 0},
    {"Exposure", "LocalExposure2012", "local_Exposure", 4, 2},
    {"Contrast", "LocalContrast2012", "local_Contrast", 100, 0},
    {"Highlights", "LocalHighlights2012", "local_Highlights", 100, 0},
    {"Shadows", "LocalShadows2012", "local_Shadows", 100, 0},
    {"Whites", "LocalWhites2012", "local_Whites", 100, 0},
    {"Blacks", "LocalBlacks2012", "local_Blacks", 100, 0},
    {"Texture", "LocalTexture", "local_Texture", 100, 0},
    {"Clarity", "LocalClarity2012", "local_Clarity", 100, 0},
    {"Dehaze", "LocalDehaze", "local_Dehaze", 100, 0},
    {"Hue", "LocalHue", "local_Hue", 180, 0},
    {"Saturation", "LocalSaturation", "local_Saturation", 100, 0},
    {"Sharpness", "LocalSharpness", "local_Sharpness", 100, 0},
    {"Noise", "LocalLuminanceNoise", "local_LuminanceNoise", 100, 0},
    {"Moire", "LocalMoire", "local_Moire", 100, 0},
    {"Defringe", "LocalDefringe", "local_Defringe", 100, 0},
    {"Grain", "LocalGrain", "local_Grain", 100, 0},
}};

namespace {

constexpr std::string_view kCorrections = "MaskGroupBasedCorrections";

std::string valid(std::string_view text) {
  return velmo::text::is_valid_utf8(text) ? std::string(text) : velmo::text::from_utf8_lossy(text);
}

std::string trimmed(std::string_view text) { return std::string(velmo::text::trim(valid(text))); }

std::string trimmed_lower(std::string_view text) { return velmo::text::to_lower(trimmed(text)); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Members of an object, each read only when it has the expected type.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool is_integer(const Json* v, std::int64_t n) {
  if (!v) return false;
  if (v->is_number_unsigned()) return n >= 0 && v->get<std::uint64_t>() == static_cast<std::uint64_t>(n);
  return v->is_number_integer() && v->get<std::int64_t>() == n;
}

bool is_false(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }

// The object entries of the corrections array (none when missing or not an array).
std::vector<const Json*> correction_objects(const Json& settings) {
  std::vector<const Json*> out;
  const Json* all = member(settings, kCorrections);
  if (!all || !all->is_array()) return out;
  for (const Json& c : *all)
    if (c.is_object()) out.push_back(&c);
  return out;
}

std::vector<const Json*> component_objects(const Json& correction) {
  std::vector<const Json*> out;
  const Json* all = member(correction, "CorrectionMasks");
  if (!all || !all->is_array()) return out;
  for (const Json& c : *all)
    if (c.is_object()) out.push_back(&c);
  return out;
}

const Part* find_part(const std::array<Part, 8>& table, std::uint32_t id) {
  for (const Part& p : table)
    if (p.id == id) return &p;
  return nullptr;
}
const Part* find_part(const std::array<Part, 10>& table, std::uint32_t id) {
  for (const Part& p : table)
    if (p.id == id) return &p;
  return nullptr;
}

template <std::size_t N>
velmo::Result<Kind, std::string> parse_part(Kind::Tag tag, const char* kind_word,
                                            const std::array<Part, N>& table, const std::string& part) {
  for (const Part& p : table) {
    if (part == p.word || part == velmo::text::to_lower(p.label)) return Kind{tag, p.id};
  }
  std::vector<std::string> words;
  for (const Part& p : table) words.emplace_back(p.word);
  return velmo::Err(std::string(kind_word) + " needs a part, one of " + join(words, ", ") + "; got " +
                    velmo::quote::debug(part));
}

std::string two(double v) { return velmo::numbers::fixed(v, 2); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kinds and actions

velmo::Result<Kind, std::string> Kind::parse(std::string_view kind, std::string_view part) {
  const std::string k = trimmed_lower(kind);
  const std::string p = trimmed_lower(part);
  if (k == "subject") return Kind{Subject};
  if (k == "sky") return Kind{Sky};
  if (k == "background") return Kind{Background};
  if (k == "people" || k == "person") return parse_part(People, "people", PEOPLE_PARTS, p);
  if (k == "landscape") return parse_part(Landscape, "landscape", LANDSCAPE_PARTS, p);
  if (k == "linear") return Kind{Linear};
  if (k == "radial") return Kind{Radial};
  if (k == "luminance") return Kind{Luminance};
  return velmo::Err("unknown kind " + velmo::quote::debug(k) +
                    "; the kinds are subject, sky, background, people, landscape, linear, radial, "
                    "luminance");
}

std::string Kind::label() const {
  switch (tag) {
    case Subject: return "Subject";
    case Sky: return "Sky";
    case Background: return "Background";
    case People: {
      const Part* p = find_part(PEOPLE_PARTS, part);
      return p ? std::string(p->label) : "?";
    }
    case Landscape: {
      const Part* p = find_part(LANDSCAPE_PARTS, part);
      return p ? std::string(p->label) : "?";
    }
    case Linear: return "Linear Gradient";
    case Radial: return "Radial Gradient";
    case Luminance: return "Luminance Range";
  }
  return "?";
}

velmo::Result<Action, std::string> Action::parse(std::string_view text) {
  const std::string a = trimmed_lower(text);
  if (a == "create" || a == "new") return Action(Create);
  if (a == "adjust" || a == "edit" || a == "change") return Action(Adjust);
  if (a == "remove" || a == "delete") return Action(Remove);
  return velmo::Err("action " + velmo::quote::debug(a) + " is not create, adjust or remove");
}

// ---------------------------------------------------------------------------------------------
// Local sliders

const SliderRow* find_slider(std::string_view name) {
  std::string n = params::normalize(valid(name));
  if (n == "warmth" || n == "temperature") n = "temp";
  else if (n == "moiré") n = "moire";
  else if (n == "noise reduction" || n == "luminance noise") n = "noise";
  for (const SliderRow& row : SLIDERS)
    if (params::normalize(row.name) == n) return &row;
  return nullptr;
}

std::string format_slider(std::string_view name, double value) {
  const SliderRow* row = find_slider(name);
  const std::string v = velmo::numbers::fixed(value, row ? row->decimals : 0);
  return std::string(name) + (value > 0 ? " +" : " ") + v;
}

std::string format_slider_value(std::uint8_t decimals, double value) {
  if (value > 0) return "+" + velmo::numbers::fixed(value, decimals);
  if (value < 0) return velmo::numbers::fixed(value, decimals);
  return velmo::numbers::fixed(0.0, decimals);
}

std::string short_(std::string_view text) {
  const auto v = velmo::numbers::parse_double(text);
  return v ? two(*v) : std::string(text);
}

// ---------------------------------------------------------------------------------------------
// Reading a photo's masks

std::string component_text(const Json& c, const std::optional<crop::Geometry>& geometry) {
  std::string text;
  const std::string* what = text_of(c, "What");
  if (!what) {
    text = "?";
  } else if (*what == "Mask/Image") {
    const std::string* name = text_of(c, "MaskName");
    text = name ? *name : "";
  } else if (*what == "Mask/Paint" || *what == "Mask/Aggregate") {
    text = "brush";
  } else if (*what == "Mask/RangeMask") {
    const Json* range = member(c, "CorrectionRangeMask");
    const Json* type = range ? member(*range, "Type") : nullptr;
    if (is_integer(type, 1)) {
      text = "color range";
    } else if (is_integer(type, 2)) {
      text = "luminance range";
      if (const std::string* lum = text_of(*range, "LumRange")) {
        const auto pieces = velmo::text::split_white_space(*lum);
        if (pieces.size() == 4) text += " " + short_(pieces[1]) + "\u2013" + short_(pieces[2]);
      }
    } else {
      text = "range mask";
    }
  } else if (*what == "Mask/Gradient") {
    text = "linear gradient";
    const auto zx = number_of(c, "ZeroX"), zy = number_of(c, "ZeroY");
    const auto fx = number_of(c, "FullX"), fy = number_of(c, "FullY");
    if (geometry && zx && zy && fx && fy) {
      const auto full = geometry->sensor_to_render(*fx, *fy);
      const auto zero = geometry->sensor_to_render(*zx, *zy);
      text += " (full at " + two(full.first) + "," + two(full.second) + ", none at " + two(zero.first) +
              "," + two(zero.second) + ")";
    }
  } else if (*what == "Mask/CircularGradient") {
    text = "radial gradient";
    const auto l = number_of(c, "Left"), t = number_of(c, "Top");
    const auto r = number_of(c, "Right"), b = number_of(c, "Bottom");
    if (geometry && l && t && r && b) {
      const auto centre = geometry->sensor_to_render((*l + *r) / 2, (*t + *b) / 2);
      text += " (centre " + two(centre.first) + "," + two(centre.second) + ")";
    }
  } else {
    std::string_view rest = *what;
    while (rest.substr(0, 5) == "Mask/") rest.remove_prefix(5);
    text = velmo::text::to_lower(valid(rest));
  }
  const Json* inverted = member(c, "MaskInverted");
  if (inverted && inverted->is_boolean() && inverted->get<bool>()) text += ", inverted";
  if (is_integer(member(c, "MaskBlendMode"), 1)) text = "minus " + text;
  return text;
}

std::vector<MaskInfo> list(const Json& settings, const std::vector<std::string>& made,
                           const std::optional<crop::Geometry>& geometry) {
  std::vector<MaskInfo> out;
  for (const Json* correction : correction_objects(settings)) {
    MaskInfo info;
    info.number = out.size() + 1;
    if (const std::string* id = text_of(*correction, "CorrectionID")) info.id = *id;
    const std::string* name = text_of(*correction, "CorrectionName");
    info.name = name ? *name : "Mask " + std::to_string(info.number);
    for (const Json* c : component_objects(*correction)) {
      info.components.push_back(component_text(*c, geometry));
      const std::string* what = text_of(*c, "What");
      if (what && *what == "Mask/Image" && !member(*c, "MaskDigest")) ++info.ai_pending;
    }
    for (const SliderRow& row : SLIDERS) {
      const auto stored = number_of(*correction, row.key);
      if (!stored) continue;
      const double shown = slider::round_to_decimals(*stored * row.scale, row.decimals);
      if (std::fabs(shown) > 1e-9) info.sliders.emplace_back(std::string(row.name), shown);
    }
    info.made = std::find(made.begin(), made.end(), info.id) != made.end();
    info.active = !is_false(member(*correction, "CorrectionActive"));
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> state_lines(const Json& settings, const std::vector<std::string>& made,
                                     const std::optional<crop::Geometry>& geometry) {
  const std::vector<MaskInfo> masks = list(settings, made, geometry);
  std::vector<std::string> lines;
  if (masks.empty()) {
    lines.emplace_back("Masks: none.");
  } else {
    lines.push_back("Masks (" + std::to_string(masks.size()) +
                    "; refer to them by number in local_adjustment):");
    for (const MaskInfo& m : masks) {
      std::vector<std::string> sliders;
      for (const auto& [name, value] : m.sliders) sliders.push_back(format_slider(name, value));
      std::string line = std::to_string(m.number) + ". \"" + m.name + "\" (" +
                         (m.made ? "made by you" : "the photographer's: sliders only") +
                         "): " + join(m.components, " + ") + "; " +
                         (sliders.empty() ? std::string("no adjustments") : join(sliders, ", "));
      if (!m.active) line += " [switched off]";
      if (m.ai_pending > 0) line += " [AI part not computed yet]";
      lines.push_back(std::move(line));
    }
  }
  if (is_false(member(settings, "EnableMaskGroupBasedCorrections")))
    lines.emplace_back("[masks are switched off in Lightroom]");
  return lines;
}

std::string mask_name(std::string_view description) {
  std::string d = trimmed(description);
  if (d.empty()) d = "mask";
  std::string name = "Velmo: " + std::string(velmo::text::take_chars(d, 40));
  if (velmo::text::char_count(d) > 40) name += "\u2026";
  return name;
}

std::string uuid(velmo::uuid::Source& source) {
  std::string s = velmo::uuid::format(source.next());
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string uuid_v4(velmo::uuid::Source& source) {
  return velmo::uuid::format_compact_upper(source.next());
}

std::string uuid() {
  velmo::uuid::RandomSource source;
  return uuid(source);
}

std::string uuid_v4() {
  velmo::uuid::RandomSource source;
  return uuid_v4(source);
}

// ---------------------------------------------------------------------------------------------
// Planning a local adjustment

namespace {

constexpr std::string_view kLocalKeys[] = {
    "LocalBlacks2012",   "LocalBrightness",     "LocalClarity",     "LocalClarity2012",
    "LocalContrast",     "LocalContrast2012",   "LocalDefringe",    "LocalDehaze",
    "LocalExposure",     "LocalExposure2012",   "LocalGrain",       "LocalHighlights2012",
    "LocalHue",          "LocalLuminanceNoise", "LocalMoire",       "LocalSaturation",
    "LocalShadows2012",  "LocalSharpness",      "LocalTemperature", "LocalTexture",
    "LocalTint",         "LocalToningHue",      "LocalToningSaturation", "LocalWhites2012",
};

Json coordinate(double v) { return Json(velmo::numbers::round_to(v, 6)); }

// A stored slider value: an integer when whole and not huge, else 6 decimals.
Json slider_value(double v) {
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return Json(static_cast<std::int64_t>(v));
  return Json(velmo::numbers::round_to(v, 6));
}

std::string quoted_name(const MaskInfo& m) {
  return std::to_string(m.number) + " \"" + m.name + "\"";
}

// A whole number: digits with an optional leading '+'.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Json new_correction(std::string_view description, velmo::uuid::Source& ids) {
  Json c = Json::object();
  c["What"] = "Correction";
  c["CorrectionActive"] = true;
  c["CorrectionAmount"] = 1;
  c["CorrectionID"] = uuid(ids);
  c["CorrectionName"] = mask_name(description);
  c["CorrectionSyncID"] = uuid_v4(ids);
  for (std::string_view key : kLocalKeys) c[std::string(key)] = 0;
  c["LocalCurveRefineSaturation"] = 100;
  return c;
}

// Checks one requested component; the problem's message, or the component object.
velmo::Result<Json, std::string> build_component(const Component& request, std::size_t n,
                                                 const std::optional<crop::Geometry>& geometry,
                                                 bool is_transformed, velmo::uuid::Source& ids) {
  auto kind = Kind::parse(request.kind, request.part);
  if (!kind) return velmo::Err(std::move(kind).error());
  const double x1 = request.x1, y1 = request.y1, x2 = request.x2, y2 = request.y2;
  for (double v : {x1, y1, x2, y2, request.feather})
    if (!std::isfinite(v)) return velmo::Err(std::string("x1, y1, x2, y2 and feather must be numbers"));
  const std::string feather_message =
      "feather = " + velmo::numbers::shortest(request.feather) + " is outside 0 to 100";
  const bool feather_ok = request.feather >= 0 && request.feather <= 100;

  Json c = Json::object();
  if (kind->tag == Kind::Luminance) {
    if (!(x1 >= 0 && x1 <= 1 && x2 >= 0 && x2 <= 1 && x2 - x1 >= 0.01))
      return velmo::Err(std::string(
          "a luminance range needs 0 <= x1 < x2 <= 1 (0 black, 1 white), x2 above x1"));
    if (!feather_ok) return velmo::Err(feather_message);
    const double lower = std::max(x1 - request.feather / 200, 0.0);
    const double upper = std::min(x2 + request.feather / 200, 1.0);
    Json range = Json::object();
    range["Invert"] = false;
    range["LumRange"] = velmo::numbers::fixed(lower, 6) + " " + velmo::numbers::fixed(x1, 6) + " " +
                        velmo::numbers::fixed(x2, 6) + " " + velmo::numbers::fixed(upper, 6);
    range["LuminanceDepthSampleInfo"] = "0 0.500000 0.500000";
    range["SampleType"] = 0;
    range["Type"] = 2;
    range["Version"] = 3;
    c["What"] = "Mask/RangeMask";
    c["CorrectionRangeMask"] = std::move(range);
  } else if (kind->tag == Kind::Linear || kind->tag == Kind::Radial) {
    if (is_transformed)
      return velmo::Err(std::string(
          "gradients cannot be placed on this photo yet: it has Upright or Transform applied, and "
          "where a gradient lands on a transformed photo has not been verified. Use an AI selection "
          "or a luminance range instead"));
    if (!geometry)
      return velmo::Err(std::string("gradients need the photo's orientation and size, which are not known here"));
    for (auto [name, v] : {std::pair{"x1", x1}, std::pair{"y1", y1}, std::pair{"x2", x2}, std::pair{"y2", y2}}) {
      if (v < -0.5 || v > 1.5)
        return velmo::Err(std::string(name) + " = " + velmo::numbers::shortest(v) +
                          " is too far outside the picture (fractions of the render, 0 to 1)");
    }
    if (kind->tag == Kind::Linear) {
      if (std::hypot(x2 - x1, y2 - y1) < 0.01)
        return velmo::Err(std::string("a linear gradient needs (x1, y1) and (x2, y2) apart"));
      const auto full = geometry->render_to_sensor(x1, y1);
      const auto zero = geometry->render_to_sensor(x2, y2);
      c["What"] = "Mask/Gradient";
      c["FullX"] = coordinate(full.first);
      c["FullY"] = coordinate(full.second);
      c["ZeroX"] = coordinate(zero.first);
      c["ZeroY"] = coordinate(zero.second);
    } else {
      if (!(x2 - x1 >= 0.01 && y2 - y1 >= 0.01))
        return velmo::Err(std::string(
            "a radial gradient's box needs x1 < x2 and y1 < y2 (left, top, right, bottom)"));
      if (std::fabs(geometry->angle) > 0.01)
        return velmo::Err(std::string(
            "radial gradients cannot be placed on a photo whose crop is turned yet: how Lightroom "
            "turns them was measured and does not follow a simple rule. Use a linear gradient or an "
            "AI selection instead"));
      if (!feather_ok) return velmo::Err(feather_message);
      const auto [sw, sh] = geometry->shown_size();
      const auto [ws, hs] = geometry->sensor_size();
      const auto [cx, cy] = geometry->render_to_sensor((x1 + x2) / 2, (y1 + y2) / 2);
      double hx = (x2 - x1) / 2 * sw, hy = (y2 - y1) / 2 * sh;
      if (geometry->orientation == 1 || geometry->orientation == 3) std::swap(hx, hy);
      c["What"] = "Mask/CircularGradient";
      c["Version"] = 2;
      c["Left"] = coordinate(cx - hx / ws);
      c["Right"] = coordinate(cx + hx / ws);
      c["Top"] = coordinate(cy - hy / hs);
      c["Bottom"] = coordinate(cy + hy / hs);
      c["Angle"] = 0;
      c["Midpoint"] = 50;
      c["Roundness"] = 0;
      c["Feather"] = static_cast<std::int64_t>(velmo::numbers::round_half_away(request.feather));
      c["Flipped"] = true;
    }
  } else {
    c["What"] = "Mask/Image";
    c["MaskSubType"] = kind->tag == Kind::Subject ? 1 : kind->tag == Kind::Sky ? 2 : kind->tag == Kind::People ? 3 : 0;
    if (kind->tag == Kind::Background) c["MaskSubCategoryID"] = 22;
    if (kind->tag == Kind::People || kind->tag == Kind::Landscape) c["MaskSubCategoryID"] = kind->part;
    c["MaskVersion"] = 1;
    c["ReferencePoint"] = "0.500000 0.500000";
    c["ErrorReason"] = 0;
  }
  c["MaskActive"] = true;
  c["MaskBlendMode"] = request.subtract ? 1 : 0;
  c["MaskID"] = uuid(ids);
  c["MaskInverted"] = request.invert;
  c["MaskName"] = kind->label() + " " + std::to_string(n);
  c["MaskSyncID"] = uuid_v4(ids);
  c["MaskValue"] = 1;
  return c;
}

}  // namespace

bool transformed(const Json& settings) {
  for (std::string_view key : {"PerspectiveUpright", "PerspectiveVertical", "PerspectiveHorizontal",
                               "PerspectiveRotate", "PerspectiveAspect", "PerspectiveX", "PerspectiveY"}) {
    const auto v = number_of(settings, key);
    if (v && std::fabs(*v) > 1e-9) return true;
  }
  const auto scale = number_of(settings, "PerspectiveScale");
  return scale && std::fabs(*scale - 100) > 1e-9;
}

velmo::Result<MaskEdit, std::vector<Problem>> plan(const Json& settings,
                                                   const std::optional<crop::Geometry>& geometry,
                                                   const LocalRequest& request,
                                                   const std::vector<std::string>& made,
                                                   std::string_view description,
                                                   velmo::uuid::Source& ids) {
  Json corrections = Json::array();
  for (const Json* c : correction_objects(settings)) corrections.push_back(*c);
  const std::vector<MaskInfo> masks = list(settings, made, geometry);
  const bool switched_off = is_false(member(settings, "EnableMaskGroupBasedCorrections"));
  const char* kSwitchedOff =
      "masks are switched off in Lightroom, so this has no visible effect until the photographer "
      "turns them on";

  std::vector<Problem> problems;
  MaskEdit out;
  std::vector<edit::Change>& changes = out.edit.changes;
  std::vector<std::string>& notes = out.edit.notes;

  // The mask to adjust or remove.
  const MaskInfo* target = nullptr;
  if (request.action != Action::Create) {
    const std::string t = trimmed(request.mask);
    std::string_view rest = t;
    while (!rest.empty() && rest[0] == '#') rest.remove_prefix(1);
    if (const auto number = whole_number(rest)) {
      for (const MaskInfo& m : masks)
        if (m.number == *number) target = &m;
    }
    if (!target) {
      const MaskInfo* found = nullptr;
      std::size_t count = 0;
      for (const MaskInfo& m : masks) {
        if (ascii_iequal(m.name, t)) {
          found = &m;
          ++count;
        }
      }
      if (count == 1) target = found;
    }
    if (!target) {
      if (masks.empty())
        return velmo::Err(std::vector<Problem>{{"mask", "this photo has no masks; use action create"}});
      return velmo::Err(std::vector<Problem>{
          {"mask", "no mask " + velmo::quote::debug(t) + "; give its number from the state (1 to " +
                       std::to_string(masks.size()) + ")"}});
    }
  }
  const std::size_t position = target ? static_cast<std::size_t>(target->number - 1) : 0;

  if (request.action == Action::Remove) {
    if (!target->made)
      return velmo::Err(std::vector<Problem>{
          {"mask", "mask " + quoted_name(*target) +
                       " was made by the photographer, and you may not remove it; you may change "
                       "its sliders if they ask"}});
    const Json removed = corrections[position];
    Json kept = Json::array();
    for (std::size_t i = 0; i < corrections.size(); ++i) {
      const std::string* id = text_of(corrections[i], "CorrectionID");
      const bool same = i == position || (!target->id.empty() && id && *id == target->id);
      if (!same) kept.push_back(std::move(corrections[i]));
    }
    if (!request.components.empty() || !request.adjustments.empty())
      notes.emplace_back("the components and adjustments given were ignored: the mask was removed");
    changes.push_back({"Mask " + quoted_name(*target), join(target->components, " + "), "removed"});
    if (const std::string* name = text_of(removed, "CorrectionName")) out.name = *name;
    if (switched_off) notes.emplace_back(kSwitchedOff);
    out.edit.settings[std::string(kCorrections)] = std::move(kept);
    return out;
  }

  Json working;
  if (request.action == Action::Adjust) {
    if (!request.components.empty() && !target->made)
      problems.push_back({"components", "mask " + quoted_name(*target) +
                                            " was made by the photographer: you may change its "
                                            "sliders but not its shape; send components as an "
                                            "empty list"});
    working = corrections[position];
  } else {
    working = new_correction(description, ids);
  }
  if (const std::string* name = text_of(working, "CorrectionName")) out.name = *name;

  // Components.
  if (!request.components.empty() && problems.empty()) {
    const bool is_transformed = transformed(settings);
    Json built = Json::array();
    bool any_ai = false;
    for (std::size_t i = 0; i < request.components.size(); ++i) {
      auto c = build_component(request.components[i], i + 1, geometry, is_transformed, ids);
      if (!c) {
        problems.push_back({"component " + std::to_string(i + 1), std::move(c).error()});
        continue;
      }
      const std::string* what = text_of(*c, "What");
      any_ai = any_ai || (what && *what == "Mask/Image");
      built.push_back(std::move(*c));
    }
    if (request.components.front().subtract)
      problems.push_back({"components", "the first component cannot be subtracted; list what to select first"});
    if (problems.empty()) {
      std::vector<std::string> texts;
      for (const Json& c : built) texts.push_back(component_text(c, geometry));
      const std::string before =
          request.action == Action::Create ? std::string("none") : join(target->components, " + ");
      working["CorrectionMasks"] = std::move(built);
      out.ai = any_ai;
      changes.push_back({"Mask", before, join(texts, " + ")});
    }
  } else if (request.components.empty() && request.action == Action::Create) {
    problems.push_back({"components", "a new mask needs at least one component (subject, sky, linear, ...)"});
  }

  // Sliders.
  slider::Seen seen;
  const params::Ranges::Table& ranges = params::Ranges::embedded().local;
  for (const auto& [given, value] : request.adjustments) {
    const SliderRow* row = find_slider(given);
    if (!row) {
      std::vector<std::string> names;
      for (const SliderRow& r : SLIDERS) names.emplace_back(r.name);
      problems.push_back({given, "not a mask slider; they are " + join(names, ", ")});
      continue;
    }
    const std::string name(row->name);
    if (auto repeated = seen.first(name)) {
      problems.push_back(std::move(*repeated));
      continue;
    }
    const auto range = params::Ranges::row(ranges, row->range_key);
    if (!range) {
      problems.push_back({name, "no captured range"});
      continue;
    }
    const int decimals = row->decimals;
    slider::Slider check;
    check.range = velmo::numbers::fixed(range->min, decimals) + " to " + velmo::numbers::fixed(range->max, decimals);
    check.name = name;
    check.format = [decimals](double v) { return velmo::numbers::fixed(v, decimals); };
    check.min = range->min;
    check.max = range->max;
    check.decimals = row->decimals;
    auto accepted = check.check(value);
    if (!accepted) {
      problems.push_back(std::move(accepted).error());
      continue;
    }
    if (accepted->note) notes.push_back(std::move(*accepted->note));

    const auto stored = number_of(working, row->key);
    // + 0.0 turns a negative zero into zero.
    const double current = slider::round_to_decimals(stored.value_or(0) * row->scale, row->decimals) + 0.0;
    if (std::fabs(accepted->value - current) < 1e-9) {
      if (request.action == Action::Adjust)
        notes.push_back(name + " was already " + velmo::numbers::fixed(current, decimals));
      continue;
    }
    working[std::string(row->key)] = slider_value(accepted->value / row->scale);
    changes.push_back({name, format_slider_value(row->decimals, current),
                       format_slider_value(row->decimals, accepted->value)});
  }

  if (!problems.empty()) return velmo::Err(std::move(problems));
  if (request.action == Action::Create &&
      std::none_of(changes.begin(), changes.end(), [](const edit::Change& c) { return c.label != "Mask"; }))
    return velmo::Err(std::vector<Problem>{
        {"adjustments", "a new mask needs at least one slider that is not 0, or it changes nothing"}});
  if (changes.empty())
    return velmo::Err(std::vector<Problem>{
        {"batch", "every value given is already in effect, so there is nothing to change"}});

  if (const std::string* id = text_of(working, "CorrectionID")) out.id = *id;
  if (request.action == Action::Create) {
    out.made = out.id;
    corrections.push_back(std::move(working));
  } else {
    corrections[position] = std::move(working);
  }
  if (switched_off) notes.emplace_back(kSwitchedOff);
  out.edit.settings[std::string(kCorrections)] = std::move(corrections);
  return out;
}

velmo::Result<MaskEdit, std::vector<Problem>> plan(const Json& settings,
                                                   const std::optional<crop::Geometry>& geometry,
                                                   const LocalRequest& request,
                                                   const std::vector<std::string>& made,
                                                   std::string_view description) {
  velmo::uuid::RandomSource ids;
  return plan(settings, geometry, request, made, description, ids);
}

// ---------------------------------------------------------------------------------------------
// Results of Lightroom's AI

std::vector<Fingerprint> ai_fingerprints(const Json& settings, const std::optional<std::string>& leave_out) {
  std::vector<Fingerprint> out;
  const Json* all = member(settings, kCorrections);
  if (all && all->is_array()) {
    std::size_t n = 0;
    for (const Json& correction : *all) {
      ++n;
      if (!correction.is_object()) continue;
      const std::string* id = text_of(correction, "CorrectionID");
      if (leave_out && id && *id == *leave_out) continue;
      const std::string* name = text_of(correction, "CorrectionName");
      const std::string label = name ? *name : "Mask " + std::to_string(n);
      for (const Json* c : component_objects(correction)) {
        const std::string* digest = text_of(*c, "MaskDigest");
        if (!digest) continue;
        const std::string* part = text_of(*c, "MaskName");
        out.push_back({"mask \"" + label + "\" (" + (part ? *part : "?") + ")", *digest});
      }
    }
  }
  for (auto [key, label] : {std::pair{"FilterList", "AI Denoise or another Enhance result"},
                            std::pair{"LensBlur", "Lens Blur"},
                            std::pair{"RetouchAreas", "spot heals and removals"}}) {
    if (const Json* v = member(settings, key)) out.push_back({label, velmo::json::dump(*v)});
  }
  return out;
}

std::vector<std::string> fingerprint_changes(const std::vector<Fingerprint>& before,
                                             const std::vector<Fingerprint>& after) {
  auto first = [](const std::vector<Fingerprint>& list, const std::string& label) -> const Fingerprint* {
    for (const Fingerprint& f : list)
      if (f.label == label) return &f;
    return nullptr;
  };
  std::vector<std::string> lines;
  for (const Fingerprint& b : before) {
    // Only the first fingerprint of a label is compared.
    if (first(before, b.label) != &b) continue;
    const Fingerprint* a = first(after, b.label);
    if (!a) lines.push_back(b.label + " disappeared");
    else if (a->value != b.value) lines.push_back(b.label + " was recomputed");
  }
  for (const Fingerprint& a : after) {
    if (first(after, a.label) != &a) continue;
    if (!first(before, a.label)) lines.push_back(a.label + " appeared");
  }
  return lines;
}

std::vector<AiComponent> ai_results(const Json& settings, std::string_view correction_id) {
  std::vector<AiComponent> out;
  for (const Json* correction : correction_objects(settings)) {
    const std::string* id = text_of(*correction, "CorrectionID");
    if (!id || *id != correction_id) continue;
    for (const Json* c : component_objects(*correction)) {
      const std::string* what = text_of(*c, "What");
      if (!what || *what != "Mask/Image") continue;
      const std::string* name = text_of(*c, "MaskName");
      const Json* error = member(*c, "ErrorReason");
      const bool error_free = !error || !error->is_number_integer() || is_integer(error, 0);
      out.push_back({name ? *name : "?", text_of(*c, "MaskDigest") != nullptr && error_free,
                     is_integer(member(*c, "MaskBlendMode"), 1)});
    }
    break;
  }
  return out;
}

}  // namespace velmo_core::masks
