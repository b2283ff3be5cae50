/*
 * Turns mask words into kinds and actions, maps local slider names onto their rows, and reads a
 * photo's develop settings (JSON) into numbered mask summaries and the text lines built from them.
 * The part tables and SLIDERS are shared by parsing, labelling and listing: list walks the
 * corrections once and state_lines formats its result. It also makes mask names and UUIDs, and
 * fingerprints the results of Lightroom's AI (mask digests and whole FilterList, LensBlur and
 * RetouchAreas values) so that two snapshots taken before and after a change can be compared by
 * fingerprint_changes.
 */
#include "velmo_core/masks.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/json.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/uuid.h"
#include "velmo_core/masks_internal.h"
#include "velmo_core/params.h"
#include "velmo_core/slider.h"

namespace velmo_core::masks {

using Json = nlohmann::json;

// Each part is the word parse accepts, the label shown, and the id stored in Kind::part.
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

// Ids are not contiguous (no 10), so lookups go by id, never by position.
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

// list reads each row's key from a correction, scales the stored value and rounds it to the row's
// decimals; find_slider matches against the row's name.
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

using namespace internal;

// Returns null when no part has the id; Kind::label then shows "?".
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

// The part comes in already trimmed and lowercased, and is matched against each word or lowercased
// label, so "eyes" and "iris and pupil" both give id 3. With no match the error lists the accepted
// words.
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

//-----------------------------------------------------------------------------------------------
// [SECTION] Kinds and actions
//-----------------------------------------------------------------------------------------------

velmo::Result<Kind, std::string> Kind::parse(std::string_view kind, std::string_view part) {
  // Both inputs are trimmed and lowercased, so " Sky " is the sky kind; the part is read only for
  // people and landscape.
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

//-----------------------------------------------------------------------------------------------
// [SECTION] Local sliders
//-----------------------------------------------------------------------------------------------

const SliderRow* find_slider(std::string_view name) {
  // The aliases are compared after normalizing, so they land on the "temp", "moire" and "noise"
  // rows; a name matching no row gives null.
  std::string n = params::normalize(valid(name));
  if (n == "warmth" || n == "temperature") n = "temp";
  else if (n == "moiré") n = "moire";
  else if (n == "noise reduction" || n == "luminance noise") n = "noise";
  for (const SliderRow& row : SLIDERS)
    if (params::normalize(row.name) == n) return &row;
  return nullptr;
}

// An unknown name falls back to 0 decimals. A positive value gets " +", others just a space, since
// the number carries its own minus: ("Foo", 3.4) gives "Foo +3", ("Foo", -5) gives "Foo -5".
std::string format_slider(std::string_view name, double value) {
  const SliderRow* row = find_slider(name);
  const std::string v = velmo::numbers::fixed(value, row ? row->decimals : 0);
  return std::string(name) + (value > 0 ? " +" : " ") + v;
}

// Negative zero fails both tests and is printed as plain 0.0, so it never shows as "-0".
std::string format_slider_value(std::uint8_t decimals, double value) {
  if (value > 0) return "+" + velmo::numbers::fixed(value, decimals);
  if (value < 0) return velmo::numbers::fixed(value, decimals);
  return velmo::numbers::fixed(0.0, decimals);
}

// Numeric text is reformatted to two decimals; anything else is returned unchanged.
std::string short_(std::string_view text) {
  const auto v = velmo::numbers::parse_double(text);
  return v ? two(*v) : std::string(text);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading a photo's masks
//-----------------------------------------------------------------------------------------------

std::string component_text(const Json& c, const std::optional<crop::Geometry>& geometry) {
  // Describes one mask component by its "What" value; a missing value gives "?".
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
    // Range type 1 is colour, 2 is luminance. A LumRange of four numbers shows its middle two: "0
    // 0.25 0.75 1" gives "luminance range 0.25–0.75"; any other count leaves just the words.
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
    // Positions are added only when a geometry is given and all four numbers are present,
    // converted from sensor to render coordinates.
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
      // The centre is the middle of the bounding box: Left 0.2 and Right 0.6 give 0.4 before
      // conversion.
      const auto centre = geometry->sensor_to_render((*l + *r) / 2, (*t + *b) / 2);
      text += " (centre " + two(centre.first) + "," + two(centre.second) + ")";
    }
  } else {
    // Any other kind drops every leading "Mask/" and is lowercased: "Mask/Foo" becomes "foo".
    std::string_view rest = *what;
    while (rest.substr(0, 5) == "Mask/") rest.remove_prefix(5);
    text = velmo::text::to_lower(valid(rest));
  }
  const Json* inverted = member(c, "MaskInverted");
  if (inverted && inverted->is_boolean() && inverted->get<bool>()) text += ", inverted";
  // Blend mode 1 prefixes "minus" after ", inverted" is appended, giving "minus brush, inverted".
  if (is_integer(member(c, "MaskBlendMode"), 1)) text = "minus " + text;
  return text;
}

// Numbers masks from 1 in the order correction_objects yields them, naming unnamed ones "Mask 3"
// and so on. An image component without a MaskDigest counts as AI not yet computed. A slider is
// listed only if its scaled, rounded value is nonzero, and a mask is marked made when its id is in
// `made`.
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
    // A correction stays active unless its flag reads false.
    info.active = !is_false(member(*correction, "CorrectionActive"));
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> state_lines(const Json& settings, const std::vector<std::string>& made,
                                     const std::optional<crop::Geometry>& geometry) {
  const std::vector<MaskInfo> masks = list(settings, made, geometry);
  std::vector<std::string> lines;
  // With no masks a single "Masks: none." line stands in for the list.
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
  // The note that mask groups are switched off is added whether or not any masks are listed.
  if (is_false(member(settings, "EnableMaskGroupBasedCorrections")))
    lines.emplace_back("[masks are switched off in Lightroom]");
  return lines;
}

// Empty or blank descriptions become "mask". Only the first 40 characters are kept, with an
// ellipsis when more were cut: a 45-character description gives "Velmo: " plus 40 characters and
// "…".
std::string mask_name(std::string_view description) {
  std::string d = trimmed(description);
  if (d.empty()) d = "mask";
  std::string name = "Velmo: " + std::string(velmo::text::take_chars(d, 40));
  if (velmo::text::char_count(d) > 40) name += "\u2026";
  return name;
}

// The formatted UUID is uppercased one byte at a time.
std::string uuid(velmo::uuid::Source& source) {
  std::string s = velmo::uuid::format(source.next());
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string uuid_v4(velmo::uuid::Source& source) {
  return velmo::uuid::format_compact_upper(source.next());
}

// Each call draws from a fresh random source; the overloads taking a source let the caller supply
// the values.
std::string uuid() {
  velmo::uuid::RandomSource source;
  return uuid(source);
}

std::string uuid_v4() {
  velmo::uuid::RandomSource source;
  return uuid_v4(source);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Results of Lightroom's AI
//-----------------------------------------------------------------------------------------------

std::vector<Fingerprint> ai_fingerprints(const Json& settings, const std::optional<std::string>& leave_out) {
  std::vector<Fingerprint> out;
  const Json* all = member(settings, kCorrections);
  if (all && all->is_array()) {
    // n counts every array entry, non-objects included, so an unnamed correction's label follows
    // its array position.
    std::size_t n = 0;
    for (const Json& correction : *all) {
      ++n;
      if (!correction.is_object()) continue;
      const std::string* id = text_of(correction, "CorrectionID");
      // The correction with the left-out id contributes no fingerprints.
      if (leave_out && id && *id == *leave_out) continue;
      const std::string* name = text_of(correction, "CorrectionName");
      const std::string label = name ? *name : "Mask " + std::to_string(n);
      for (const Json* c : component_objects(correction)) {
        const std::string* digest = text_of(*c, "MaskDigest");
        if (!digest) continue;
        const std::string* part = text_of(*c, "MaskName");
        // Only components carrying a digest are fingerprinted, labelled like mask "Sky" (Sky) with
        // the digest as the value.
        out.push_back({"mask \"" + label + "\" (" + (part ? *part : "?") + ")", *digest});
      }
    }
  }
  // These three settings are fingerprinted as their whole dumped JSON, and only when present.
  for (auto [key, label] : {std::pair{"FilterList", "AI Denoise or another Enhance result"},
                            std::pair{"LensBlur", "Lens Blur"},
                            std::pair{"RetouchAreas", "spot heals and removals"}}) {
    if (const Json* v = member(settings, key)) out.push_back({label, velmo::json::dump(*v)});
  }
  return out;
}

// Compares by label; before {A:1} and after {A:2, B:3} give "A was recomputed" then "B appeared".
// Changes of the before list come first in its order, then new labels in the after list's order.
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
    // A label repeated in the after list reports "appeared" at most once.
    if (first(after, a.label) != &a) continue;
    if (!first(before, a.label)) lines.push_back(a.label + " appeared");
  }
  return lines;
}

// Lists the image components of the first correction with this id; a later correction with the
// same id is never read.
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
      // An ErrorReason counts as no error when absent, not an integer, or 0; a component is ready
      // only if it also has a digest.
      const bool error_free = !error || !error->is_number_integer() || is_integer(error, 0);
      out.push_back({name ? *name : "?", text_of(*c, "MaskDigest") != nullptr && error_free,
                     is_integer(member(*c, "MaskBlendMode"), 1)});
    }
    break;
  }
  return out;
}

}  // namespace velmo_core::masks
