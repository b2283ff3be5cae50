/*
 * Builds the fixed catalogue of global develop parameters and answers lookups against it. Entries
 * can be found by develop key, by label or alias after normalizing case and spacing, or ranked as
 * near matches for a misspelled name by edit distance. The catalogue is a function-local static
 * filled once by build_catalogue through Builder; find, by_key and suggestions scan it in order
 * and return pointers or labels that stay valid for the process. Ranges parses a JSON text into
 * raw, jpeg and local tables of min and max per row, and embedded() does so once for the text
 * compiled into the program.
 */
#include "velmo_core/params.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"

namespace velmo::embedded {
// Read as text of exactly develop_ranges_size bytes in Ranges::embedded.
extern const unsigned char develop_ranges[];
extern const std::size_t develop_ranges_size;
}  // namespace velmo::embedded

namespace velmo_core::params {
namespace {

using nlohmann::json;

// This order fixes the order of the HSL and B&W rows in the catalogue.
constexpr std::array<std::string_view, 8> kColours = {"Red",  "Orange", "Yellow", "Green",
                                                      "Aqua", "Blue",   "Purple", "Magenta"};

// Builds the catalogue one row at a time; every row is a slider whose controller is its key
// unless the call says otherwise.
class Builder {
 public:
  // Builder appends to out_ and returns references into it; each reference is only edited before
  // the next row is pushed, since a later push may reallocate.
  explicit Builder(std::vector<Param>& out) : out_(out) {}

  // The group applies to every row added after this call, until the next call.
  Builder& group(Group g) {
    group_ = g;
    return *this;
  }
  // The controller defaults to the key, which fits rows whose ranges row has the same name.
  Param& slider(std::string_view label, std::string_view key, std::uint8_t decimals = 0) {
    Param p;
    p.kind = ParamKind::Slider;
    p.label = label;
    p.key = key;
    p.controller = key;
    p.group = group_;
    p.decimals = decimals;
    out_.push_back(std::move(p));
    return out_.back();
  }
  // For keys such as "Exposure2012", whose ranges row is named differently ("Exposure").
  Param& slider_as(std::string_view label, std::string_view key, std::string_view controller,
                   std::uint8_t decimals = 0) {
    Param& p = slider(label, key, decimals);
    p.controller = controller;
    return p;
  }
  // Built as a slider and then retyped, so the controller equals the key and decimals stays 0.
  Param& of_kind(ParamKind kind, std::string_view label, std::string_view key) {
    Param& p = slider(label, key);
    p.kind = kind;
    return p;
  }
  // first is the value of the first label, and each later label adds one. With Vignette Style,
  // first 1 gives Highlight Priority 1, Color Priority 2 and Paint Overlay 3.
  Param& choice(std::string_view label, std::string_view key, std::uint8_t first,
                std::initializer_list<std::string_view> labels) {
    Param& p = of_kind(ParamKind::Choice, label, key);
    p.first = first;
    for (auto l : labels) p.labels.emplace_back(l);
    return p;
  }

 private:
  std::vector<Param>& out_;
  Group group_ = Group::WhiteBalance;
};

std::string lossless(std::string_view s) {
  return velmo::text::is_valid_utf8(s) ? std::string(s) : velmo::text::from_utf8_lossy(s);
}

// Splits at every single space, so two spaces in a row give an empty word and an empty input gives
// one empty word. Callers pass normalized text, which has neither case except the empty text.
std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(' ', start);
    words.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return words;
}

// Counts equal leading code points, not bytes, so a two-byte "ü" counts once.
std::size_t common_prefix_chars(std::string_view a, std::string_view b) {
  auto ca = velmo::text::decode(a);
  auto cb = velmo::text::decode(b);
  std::size_t n = 0;
  while (n < ca.size() && n < cb.size() && ca[n] == cb[n]) ++n;
  return n;
}

}  // namespace

// Indexed by the enum value, so the names must stay in the order of Group's enumerators 0 to 11.
std::string_view display_name(Group group) {
  static constexpr std::array<std::string_view, 12> names = {
      "White balance", "Tone",    "Presence",         "Parametric curve", "HSL",     "Black and white",
      "Color grading", "Detail",  "Lens corrections", "Transform",        "Effects", "Calibration"};
  return names[static_cast<std::size_t>(group)];
}

// Same indexing as display_name; Tone and Presence also sit in "Basic".
std::string_view panel(Group group) {
  static constexpr std::array<std::string_view, 12> names = {
      "Basic",         "Basic",  "Basic",            "Tone Curve", "HSL/Color", "B&W",
      "Color Grading", "Detail", "Lens Corrections", "Transform",  "Effects",   "Calibration"};
  return names[static_cast<std::size_t>(group)];
}

// Temperature is checked first, so settings holding both keys count as Raw.
std::optional<FileKind> FileKind::from_dump(const json& settings) {
  if (!settings.is_object()) return std::nullopt;
  if (settings.contains("Temperature")) return FileKind(Raw);
  if (settings.contains("IncrementalTemperature")) return FileKind(Jpeg);
  return std::nullopt;
}

// For example, Temp on a rendered file gives "IncrementalTemperature"; rows without a jpeg key use
// key on both kinds.
const std::string& Param::key_for(FileKind kind) const {
  return kind == FileKind::Jpeg && jpeg_key ? *jpeg_key : key;
}

// Rows are added in catalogue order, which is not the Group enum order: Effects rows come before
// Detail. 2 + 6 + 5 + 7 + 24 + 9 + 14 + 9 + 10 + 13 + 9 + 7 = 115 rows, matching the reserve.
std::vector<Param> build_catalogue() {
  std::vector<Param> c;
  c.reserve(115);
  Builder b(c);

  b.group(Group::WhiteBalance);
  // The jpeg key is set on the returned reference before the next row is pushed.
  b.slider("Temp", "Temperature").jpeg_key = "IncrementalTemperature";
  b.slider("Tint", "Tint").jpeg_key = "IncrementalTint";

  b.group(Group::Tone);
  b.slider_as("Exposure", "Exposure2012", "Exposure", 2);
  b.slider_as("Contrast", "Contrast2012", "Contrast");
  b.slider_as("Highlights", "Highlights2012", "Highlights");
  b.slider_as("Shadows", "Shadows2012", "Shadows");
  b.slider_as("Whites", "Whites2012", "Whites");
  b.slider_as("Blacks", "Blacks2012", "Blacks");

  b.group(Group::Presence);
  b.slider("Texture", "Texture");
  b.slider_as("Clarity", "Clarity2012", "Clarity");
  b.slider("Dehaze", "Dehaze");
  b.slider("Vibrance", "Vibrance");
  b.slider("Saturation", "Saturation");

  b.group(Group::ParametricCurve);
  b.slider("Parametric Highlights", "ParametricHighlights");
  b.slider("Parametric Lights", "ParametricLights");
  b.slider("Parametric Darks", "ParametricDarks");
  b.slider("Parametric Shadows", "ParametricShadows");
  b.slider("Parametric Shadows Split", "ParametricShadowSplit");
  b.slider("Parametric Midtones Split", "ParametricMidtoneSplit");
  b.slider("Parametric Highlights Split", "ParametricHighlightSplit");

  b.group(Group::Hsl);
  // Makes labels such as "Red Hue" with keys such as "HueAdjustmentRed": 3 words times 8 colours
  // give 24 rows, grouped by word and then by colour.
  for (auto [word, prefix] : {std::pair<std::string_view, std::string_view>{"Hue", "HueAdjustment"},
                              {"Saturation", "SaturationAdjustment"},
                              {"Luminance", "LuminanceAdjustment"}}) {
    for (auto colour : kColours)
      b.slider(std::string(colour) + " " + std::string(word), std::string(prefix) + std::string(colour));
  }

  b.group(Group::BlackAndWhite);
  b.of_kind(ParamKind::Treatment, "Black and White", "ConvertToGrayscale");
  for (auto colour : kColours)
    b.slider("B&W " + std::string(colour), "GrayMixer" + std::string(colour));

  b.group(Group::ColorGrading);
  b.slider("Grading Shadows Hue", "SplitToningShadowHue");
  b.slider("Grading Shadows Saturation", "SplitToningShadowSaturation");
  b.slider("Grading Shadows Luminance", "ColorGradeShadowLum");
  b.slider("Grading Midtones Hue", "ColorGradeMidtoneHue");
  b.slider("Grading Midtones Saturation", "ColorGradeMidtoneSat");
  b.slider("Grading Midtones Luminance", "ColorGradeMidtoneLum");
  b.slider("Grading Highlights Hue", "SplitToningHighlightHue");
  b.slider("Grading Highlights Saturation", "SplitToningHighlightSaturation");
  b.slider("Grading Highlights Luminance", "ColorGradeHighlightLum");
  b.slider("Grading Global Hue", "ColorGradeGlobalHue");
  b.slider("Grading Global Saturation", "ColorGradeGlobalSat");
  b.slider("Grading Global Luminance", "ColorGradeGlobalLum");
  b.slider("Grading Blending", "ColorGradeBlending");
  b.slider("Grading Balance", "SplitToningBalance");

  b.group(Group::Effects);
  b.slider("Vignette Amount", "PostCropVignetteAmount");
  b.slider("Vignette Midpoint", "PostCropVignetteMidpoint");
  b.slider("Vignette Roundness", "PostCropVignetteRoundness");
  b.slider("Vignette Feather", "PostCropVignetteFeather");
  b.slider("Vignette Highlights", "PostCropVignetteHighlightContrast");
  b.choice("Vignette Style", "PostCropVignetteStyle", 1,
           {"Highlight Priority", "Color Priority", "Paint Overlay"});
  b.slider("Grain Amount", "GrainAmount");
  b.slider("Grain Size", "GrainSize");
  b.slider("Grain Roughness", "GrainFrequency");

  b.group(Group::Detail);
  b.slider("Sharpening Amount", "Sharpness");
  b.slider("Sharpening Radius", "SharpenRadius", 1);
  b.slider("Sharpening Detail", "SharpenDetail");
  b.slider("Sharpening Masking", "SharpenEdgeMasking");
  b.slider("Noise Reduction", "LuminanceSmoothing");
  b.slider("Noise Reduction Detail", "LuminanceNoiseReductionDetail");
  b.slider("Noise Reduction Contrast", "LuminanceNoiseReductionContrast");
  b.slider("Color Noise Reduction", "ColorNoiseReduction");
  b.slider("Color Noise Reduction Detail", "ColorNoiseReductionDetail");
  b.slider("Color Noise Reduction Smoothness", "ColorNoiseReductionSmoothness");

  b.group(Group::LensCorrections);
  b.of_kind(ParamKind::Switch, "Remove Chromatic Aberration", "AutoLateralCA");
  b.of_kind(ParamKind::Switch, "Enable Profile Corrections", "LensProfileEnable");
  b.slider("Profile Distortion", "LensProfileDistortionScale");
  b.slider("Profile Vignetting", "LensProfileVignettingScale");
  b.slider("Distortion", "LensManualDistortionAmount");
  b.slider("Lens Vignetting Amount", "VignetteAmount");
  b.slider("Lens Vignetting Midpoint", "VignetteMidpoint");
  b.slider("Defringe Purple Amount", "DefringePurpleAmount");
  b.slider("Defringe Purple Hue Low", "DefringePurpleHueLo");
  b.slider("Defringe Purple Hue High", "DefringePurpleHueHi");
  b.slider("Defringe Green Amount", "DefringeGreenAmount");
  b.slider("Defringe Green Hue Low", "DefringeGreenHueLo");
  b.slider("Defringe Green Hue High", "DefringeGreenHueHi");

  b.group(Group::Transform);
  // first 0 gives Off the value 0 and Vertical the value 4.
  b.choice("Upright", "PerspectiveUpright", 0, {"Off", "Auto", "Full", "Level", "Vertical"});
  b.slider("Vertical", "PerspectiveVertical");
  b.slider("Horizontal", "PerspectiveHorizontal");
  b.slider("Rotate", "PerspectiveRotate", 1);
  b.slider("Aspect", "PerspectiveAspect");
  b.slider("Scale", "PerspectiveScale");
  b.slider("X Offset", "PerspectiveX", 1);
  b.slider("Y Offset", "PerspectiveY", 1);
  b.of_kind(ParamKind::Switch, "Constrain Crop", "CropConstrainToWarp");

  b.group(Group::Calibration);
  b.slider("Shadows Tint", "ShadowTint");
  b.slider("Red Primary Hue", "RedHue");
  b.slider("Red Primary Saturation", "RedSaturation");
  b.slider("Green Primary Hue", "GreenHue");
  b.slider("Green Primary Saturation", "GreenSaturation");
  b.slider("Blue Primary Hue", "BlueHue");
  b.slider("Blue Primary Saturation", "BlueSaturation");
  return c;
}

// A function-local static is initialized once, even with concurrent first calls, and is never
// changed, so pointers to its entries last for the process.
const std::vector<Param>& catalogue() {
  static const std::vector<Param> c = build_catalogue();
  return c;
}

// Aliases are compared with normalized input, so each alias must already be lower case with single
// spaces. Labels are normalized before they are matched, so their case does not matter.
const std::array<Alias, 26> ALIASES = {{
    {"temperature", "Temp"},
    {"warmth", "Temp"},
    {"white balance temperature", "Temp"},
    {"sharpening", "Sharpening Amount"},
    {"luminance noise reduction", "Noise Reduction"},
    {"vignette", "Vignette Amount"},
    {"grain", "Grain Amount"},
    {"color grading blending", "Grading Blending"},
    {"color grading balance", "Grading Balance"},
    {"black & white", "Black and White"},
    {"black and white conversion", "Black and White"},
    {"monochrome", "Black and White"},
    {"treatment", "Black and White"},
    {"convert to grayscale", "Black and White"},
    {"chromatic aberration", "Remove Chromatic Aberration"},
    {"lens distortion", "Distortion"},
    {"perspective vertical", "Vertical"},
    {"perspective horizontal", "Horizontal"},
    {"perspective rotate", "Rotate"},
    {"post-crop vignette style", "Vignette Style"},
    {"lens vignetting", "Lens Vignetting Amount"},
    {"constrain to warp", "Constrain Crop"},
    {"lens profile corrections", "Enable Profile Corrections"},
    {"profile corrections", "Enable Profile Corrections"},
    {"lens profile", "Enable Profile Corrections"},
    {"upright mode", "Upright"},
}};

// For example, "  Vignette\tAMOUNT " gives "vignette amount"; empty or blank text gives "".
std::string normalize(std::string_view text) {
  std::string valid = lossless(text);
  std::string out;
  for (auto word : velmo::text::split_white_space(valid)) {
    if (!out.empty()) out += ' ';
    out += velmo::text::to_lower(word);
  }
  return out;
}

// Keys are compared exactly, including case; the first entry in catalogue order whose raw or jpeg
// key matches wins.
const Param* by_key(std::string_view key) {
  for (const auto& p : catalogue())
    if (p.key == key || (p.jpeg_key && *p.jpeg_key == key)) return &p;
  return nullptr;
}

// Only the first matching alias is used. Its label is then matched like any other name, so an
// alias whose label is not in the catalogue finds nothing. Every label is normalized again on each
// call.
const Param* find(std::string_view name) {
  std::string n = normalize(name);
  for (const auto& a : ALIASES) {
    if (a.alias == n) {
      n = normalize(a.label);
      break;
    }
  }
  for (const auto& p : catalogue())
    if (normalize(p.label) == n) return &p;
  return nullptr;
}

// Keeps one row of the distance table. diagonal holds the previous row's value at j - 1 and above
// holds its value at j before it is overwritten. For example, "grain" and "grian" are 2 apart.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::u32string x = velmo::text::decode(lossless(a));
  std::u32string y = velmo::text::decode(lossless(b));
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The score is the edit distance, less 4 if the name and label share a whole word, and less 4 more
// if their first 4 code points agree, never going below 0. For example, "vignete" against
// "vignette style" is 7 apart with a 6 code-point common prefix, so it scores 3, within the limit
// of max(4, 7 / 2) = 4.
std::vector<std::string> suggestions(std::string_view name) {
  const std::string n = normalize(name);
  const auto words = split_spaces(n);
  struct Scored {
    std::size_t score;
    const Param* param;
  };
  std::vector<Scored> scored;
  scored.reserve(catalogue().size());
  for (const auto& p : catalogue()) {
    const std::string l = normalize(p.label);
    std::size_t score = edit_distance(n, l);
    // Stops at zero, so an unsigned score cannot wrap around.
    auto cut = [&score] { score = score >= 4 ? score - 4 : 0; };
    bool shares_word = false;
    for (auto lw : split_spaces(l))
      for (auto nw : words)
        if (lw == nw) shares_word = true;
    if (shares_word) cut();
    if (common_prefix_chars(n, l) >= 4) cut();
    scored.push_back({score, &p});
  }
  // Ties in score are ordered by label, so the result does not depend on catalogue order.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.param->label < b.param->label;
  });
  // The limit uses the normalized name's length in bytes. Because scored is sorted ascending, the
  // first score over the limit ends the loop.
  const std::size_t limit = std::max<std::size_t>(4, n.size() / 2);
  std::vector<std::string> out;
  for (const auto& s : scored) {
    if (out.size() == 3 || s.score > limit) break;
    out.push_back(s.param->label);
  }
  return out;
}

velmo::Result<Ranges, std::string> Ranges::parse(std::string_view text) {
  auto doc = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!doc) return velmo::Err(doc.error());
  Ranges ranges;
  // raw and jpeg must be present while local may be absent. A document that is not an object is
  // treated as having no tables, so it fails with the message for "raw".
  for (auto [name, table, required] : {std::tuple{"raw", &ranges.raw, true},
                                       std::tuple{"jpeg", &ranges.jpeg, true},
                                       std::tuple{"local", &ranges.local, false}}) {
    const json* value = nullptr;
    if (doc->is_object()) {
      auto it = doc->find(name);
      if (it != doc->end()) value = &*it;
    }
    if (!value) {
      if (!required) continue;
      std::string message = "no \"";
      message += name;
      message += "\" table";
      return velmo::Err(std::move(message));
    }
    if (!value->is_object()) {
      std::string message = "\"";
      message += name;
      message += "\" is not a table";
      return velmo::Err(std::move(message));
    }
    for (const auto& [row, bounds] : value->items()) {
      // Each row must be a two-element array of numbers, and integers are accepted and read as
      // doubles; for example, the error can read jpeg.Exposure is not [min, max].
      if (!bounds.is_array() || bounds.size() != 2 || !bounds[0].is_number() || !bounds[1].is_number())
        return velmo::Err(std::string(name) + "." + row + " is not [min, max]");
      table->emplace(row, Range{bounds[0].get<double>(), bounds[1].get<double>()});
    }
  }
  return ranges;
}

const Ranges& Ranges::embedded() {
  static const Ranges ranges = [] {
    std::string_view text(reinterpret_cast<const char*>(velmo::embedded::develop_ranges),
                          velmo::embedded::develop_ranges_size);
    auto parsed = Ranges::parse(text);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      std::abort();
    }
    // The parsed tables are moved into the static, which is built only by this lambda's single
    // run.
    return std::move(*parsed);
  }();
  return ranges;
}

// The local table is never returned here; only raw or jpeg is.
const Ranges::Table& Ranges::for_kind(FileKind kind) const {
  return kind == FileKind::Jpeg ? jpeg : raw;
}

// The table's std::less<> comparator lets find take the string_view directly, without building a
// std::string.
std::optional<Range> Ranges::row(const Table& table, std::string_view name) {
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmo_core::params
