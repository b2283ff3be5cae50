// Planning a local adjustment: a request of the local-adjustment tool turned into the photo's new
// MaskGroupBasedCorrections (declared in masks.h).
#include "velmo_core/masks.h"

#include <cmath>
#include <cstdint>

#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/uuid.h"
#include "velmo_core/masks_internal.h"
#include "velmo_core/params.h"
#include "velmo_core/slider.h"

namespace velmo_core::masks {

using Json = nlohmann::json;
using namespace internal;

//-----------------------------------------------------------------------------------------------
// [SECTION] Planning a local adjustment
//-----------------------------------------------------------------------------------------------

namespace {

// Every local slider key that new_correction sets to 0, so a new mask starts with all sliders at
// neutral and the slider loop in plan reads 0 from each of them rather than a missing key.
constexpr std::string_view kLocalKeys[] = {
    "LocalBlacks2012",   "LocalBrightness",     "LocalClarity",     "LocalClarity2012",
    "LocalContrast",     "LocalContrast2012",   "LocalDefringe",    "LocalDehaze",
    "LocalExposure",     "LocalExposure2012",   "LocalGrain",       "LocalHighlights2012",
    "LocalHue",          "LocalLuminanceNoise", "LocalMoire",       "LocalSaturation",
    "LocalShadows2012",  "LocalSharpness",      "LocalTemperature", "LocalTexture",
    "LocalTint",         "LocalToningHue",      "LocalToningSaturation", "LocalWhites2012",
};

// Coordinates are rounded to 6 decimals before they are stored.
Json coordinate(double v) { return Json(velmo::numbers::round_to(v, 6)); }

// A stored slider value: an integer when whole and not huge, else 6 decimals.
Json slider_value(double v) {
  // Whole values stored as int64 only below 1e15 in magnitude, which keeps the cast inside int64's
  // range; 25.0 is written as 25, while 0.1234567 becomes 0.123457.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return Json(static_cast<std::int64_t>(v));
  return Json(velmo::numbers::round_to(v, 6));
}

// For example, number 2 and name Sky give 2 "Sky", as used in the messages and change labels.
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
    // This check comes before the multiply: n * 10 + digit fits only while n <= (max - digit) /
    // 10, so "18446744073709551616" returns nullopt instead of wrapping.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Two identifiers are drawn from ids in this order, dashed CorrectionID first and then the hex
// CorrectionSyncID, so the order decides which drawn value lands in which key.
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
  // A parse failure becomes this component's message unchanged.
  auto kind = Kind::parse(request.kind, request.part);
  if (!kind) return velmo::Err(std::move(kind).error());
  const double x1 = request.x1, y1 = request.y1, x2 = request.x2, y2 = request.y2;
  // Non-finite values are refused first, because NaN fails every comparison and would otherwise
  // get past the range tests below, such as v < -0.5 || v > 1.5.
  for (double v : {x1, y1, x2, y2, request.feather})
    if (!std::isfinite(v)) return velmo::Err(std::string("x1, y1, x2, y2 and feather must be numbers"));
  // The feather message is built up front because both the luminance and the radial branch use it;
  // linear gradients and AI kinds never check feather.
  const std::string feather_message =
      "feather = " + velmo::numbers::shortest(request.feather) + " is outside 0 to 100";
  const bool feather_ok = request.feather >= 0 && request.feather <= 100;

  Json c = Json::object();
  if (kind->tag == Kind::Luminance) {
    // The negated form means any failing comparison refuses the range; x2 must exceed x1 by at
    // least 0.01.
    if (!(x1 >= 0 && x1 <= 1 && x2 >= 0 && x2 <= 1 && x2 - x1 >= 0.01))
      return velmo::Err(std::string(
          "a luminance range needs 0 <= x1 < x2 <= 1 (0 black, 1 white), x2 above x1"));
    if (!feather_ok) return velmo::Err(feather_message);
    // Feather widens the range by feather/200 on each side, clamped to 0..1. For example, x1 0.2,
    // x2 0.8 and feather 20 give LumRange "0.100000 0.200000 0.800000 0.900000".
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
    // Transform is refused before geometry is looked at, so a transformed photo gets this message
    // even when the geometry is unknown.
    if (is_transformed)
      return velmo::Err(std::string(
          "gradients cannot be placed on this photo yet: it has Upright or Transform applied, and "
          "where a gradient lands on a transformed photo has not been verified. Use an AI selection "
          "or a luminance range instead"));
    if (!geometry)
      return velmo::Err(std::string("gradients need the photo's orientation and size, which are not known here"));
    for (auto [name, v] : {std::pair{"x1", x1}, std::pair{"y1", y1}, std::pair{"x2", x2}, std::pair{"y2", y2}}) {
      // Each point may lie up to half a render outside the picture on any side.
      if (v < -0.5 || v > 1.5)
        return velmo::Err(std::string(name) + " = " + velmo::numbers::shortest(v) +
                          " is too far outside the picture (fractions of the render, 0 to 1)");
    }
    if (kind->tag == Kind::Linear) {
      // The two points must be at least 0.01 of the render apart, measured as a straight-line
      // distance.
      if (std::hypot(x2 - x1, y2 - y1) < 0.01)
        return velmo::Err(std::string("a linear gradient needs (x1, y1) and (x2, y2) apart"));
      // The full and zero points are stored in sensor coordinates via the geometry, not as the
      // render fractions given.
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
      // A crop angle above 0.01 in magnitude refuses radial gradients; linear gradients are still
      // allowed on such photos.
      if (std::fabs(geometry->angle) > 0.01)
        return velmo::Err(std::string(
            "radial gradients cannot be placed on a photo whose crop is turned yet: how Lightroom "
            "turns them was measured and does not follow a simple rule. Use a linear gradient or an "
            "AI selection instead"));
      if (!feather_ok) return velmo::Err(feather_message);
      // The half-extents of the box are taken in shown-size units and divided by the sensor width
      // and height. For example, x1 0.2, x2 0.6 and shown width 4000 give hx 800, and with sensor
      // width 6000 Left and Right sit 0.1333 either side of the centre. Under orientation 1 or 3
      // the two halves are swapped first.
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
      // Feather is stored as an integer rounded half away from zero, so 12.5 becomes 13.
      c["Feather"] = static_cast<std::int64_t>(velmo::numbers::round_half_away(request.feather));
      c["Flipped"] = true;
    }
  } else {
    c["What"] = "Mask/Image";
    // Subject maps to 1, Sky to 2, People to 3, and Background and Landscape to 0. Background
    // always gets sub-category 22, while People and Landscape carry the part id from parsing.
    c["MaskSubType"] = kind->tag == Kind::Subject ? 1 : kind->tag == Kind::Sky ? 2 : kind->tag == Kind::People ? 3 : 0;
    if (kind->tag == Kind::Background) c["MaskSubCategoryID"] = 22;
    if (kind->tag == Kind::People || kind->tag == Kind::Landscape) c["MaskSubCategoryID"] = kind->part;
    c["MaskVersion"] = 1;
    c["ReferencePoint"] = "0.500000 0.500000";
    c["ErrorReason"] = 0;
  }
  // These fields are shared by every kind. Subtract sets blend mode 1, and MaskID is drawn before
  // MaskSyncID.
  c["MaskActive"] = true;
  c["MaskBlendMode"] = request.subtract ? 1 : 0;
  c["MaskID"] = uuid(ids);
  c["MaskInverted"] = request.invert;
  // n is the component's 1-based place in the request, so the second component, if a sky, is named
  // "Sky 2".
  c["MaskName"] = kind->label() + " " + std::to_string(n);
  c["MaskSyncID"] = uuid_v4(ids);
  c["MaskValue"] = 1;
  return c;
}

}  // namespace

// A missing or non-numeric key counts as untransformed. Any of the seven values beyond 1e-9, or a
// PerspectiveScale present and not 100, makes the result true.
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
  // Only object entries are copied, so non-object entries of the array are dropped from what is
  // written back. Positions below index this copy, which requires list to number masks 1-based in
  // this same order.
  Json corrections = Json::array();
  for (const Json* c : correction_objects(settings)) corrections.push_back(*c);
  const std::vector<MaskInfo> masks = list(settings, made, geometry);
  // Masks count as switched off only when the key holds boolean false; a missing key counts as on.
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
    // Leading '#' characters are stripped for the number test only, so "#2" finds mask 2. When no
    // mask has that number, or the text is not a number, the lookup falls back to an ASCII
    // case-insensitive match on the whole trimmed text.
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
      // A name matching two or more masks selects none, so duplicate names must be addressed by
      // number.
      if (count == 1) target = found;
    }
    if (!target) {
      // Lookup failures return at once, not collected with the other problems, since nothing
      // further can be checked without a target.
      if (masks.empty())
        return velmo::Err(std::vector<Problem>{{"mask", "this photo has no masks; use action create"}});
      return velmo::Err(std::vector<Problem>{
          {"mask", "no mask " + velmo::quote::debug(t) + "; give its number from the state (1 to " +
                       std::to_string(masks.size()) + ")"}});
    }
  }
  // Position is only meaningful for Adjust and Remove; Create appends instead.
  const std::size_t position = target ? static_cast<std::size_t>(target->number - 1) : 0;

  if (request.action == Action::Remove) {
    // Only masks whose id is in made may be removed.
    if (!target->made)
      return velmo::Err(std::vector<Problem>{
          {"mask", "mask " + quoted_name(*target) +
                       " was made by the photographer, and you may not remove it; you may change "
                       "its sliders if they ask"}});
    // The removed entry is copied before the loop moves entries out of corrections.
    const Json removed = corrections[position];
    Json kept = Json::array();
    for (std::size_t i = 0; i < corrections.size(); ++i) {
      const std::string* id = text_of(corrections[i], "CorrectionID");
      // Any other correction with the same non-empty CorrectionID is also dropped.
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
    // The problem is collected rather than returned, so the sliders below are still checked and
    // every problem comes back together.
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
    // The built list replaces the mask's CorrectionMasks wholesale; the before text is "none" for
    // Create.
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
    // Repeats are keyed by the row's display name, so an alias and its display name in one request
    // count as the same slider.
    if (auto repeated = seen.first(name)) {
      problems.push_back(std::move(*repeated));
      continue;
    }
    const auto range = params::Ranges::row(ranges, row->range_key);
    if (!range) {
      problems.push_back({name, "no captured range"});
      continue;
    }
    // The checker is built per row from the captured local range and the row's decimals; it
    // returns the accepted shown value with an optional note, or a Problem.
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

    // The current shown value is the stored value times scale, rounded to the row's decimals; a
    // missing key counts as 0.
    const auto stored = number_of(working, row->key);
    // + 0.0 turns a negative zero into zero.
    const double current = slider::round_to_decimals(stored.value_or(0) * row->scale, row->decimals) + 0.0;
    // A value already in effect produces no change. Only Adjust notes it, since on Create every
    // slider starts at 0 and a 0 request is simply skipped.
    if (std::fabs(accepted->value - current) < 1e-9) {
      if (request.action == Action::Adjust)
        notes.push_back(name + " was already " + velmo::numbers::fixed(current, decimals));
      continue;
    }
    // The stored value is the shown value divided by scale, which reverses the conversion above.
    working[std::string(row->key)] = slider_value(accepted->value / row->scale);
    changes.push_back({name, format_slider_value(row->decimals, current),
                       format_slider_value(row->decimals, accepted->value)});
  }

  // Any problem returns all of them and nothing is written.
  if (!problems.empty()) return velmo::Err(std::move(problems));
  // A new mask whose only change is its "Mask" shape, meaning every slider was 0 or skipped, is
  // refused.
  if (request.action == Action::Create &&
      std::none_of(changes.begin(), changes.end(), [](const edit::Change& c) { return c.label != "Mask"; }))
    return velmo::Err(std::vector<Problem>{
        {"adjustments", "a new mask needs at least one slider that is not 0, or it changes nothing"}});
  // This case remains for Adjust, when neither the shape nor any slider differs from what is
  // stored.
  if (changes.empty())
    return velmo::Err(std::vector<Problem>{
        {"batch", "every value given is already in effect, so there is nothing to change"}});

  // For Create, made and id are the same new CorrectionID; Adjust sets only id.
  if (const std::string* id = text_of(working, "CorrectionID")) out.id = *id;
  if (request.action == Action::Create) {
    out.made = out.id;
    // A new mask goes to the end of the list, so it takes the next number; an adjusted mask keeps
    // its place.
    corrections.push_back(std::move(working));
  } else {
    corrections[position] = std::move(working);
  }
  if (switched_off) notes.emplace_back(kSwitchedOff);
  // The edit's settings hold only the corrections key, with the whole array rewritten.
  out.edit.settings[std::string(kCorrections)] = std::move(corrections);
  return out;
}

velmo::Result<MaskEdit, std::vector<Problem>> plan(const Json& settings,
                                                   const std::optional<crop::Geometry>& geometry,
                                                   const LocalRequest& request,
                                                   const std::vector<std::string>& made,
                                                   std::string_view description) {
  // Identifiers for this plan come from a RandomSource created just for the call.
  velmo::uuid::RandomSource ids;
  return plan(settings, geometry, request, made, description, ids);
}

}  // namespace velmo_core::masks
