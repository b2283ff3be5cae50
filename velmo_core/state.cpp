/*
 * Builds the plain-text description of a photo's state from its develop settings. The lines cover
 * the file and crop, the profile, what the photo holds that cannot be changed, one line per
 * parameter group, and the point curve. Settings are read through member, which gives null for a
 * missing key or a non-object, so absent settings just drop their clause. describe_with_masks puts
 * capture facts right after the photo line, then the group and curve lines, then the mask lines,
 * joined by newlines.
 */
#include "velmo_core/state.h"

#include <cmath>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/curve.h"
#include "velmo_core/edit.h"
#include "velmo_core/masks.h"
#include "velmo_core/params.h"

namespace velmo_core::state {
namespace {

using nlohmann::json;
using params::Group;
using params::ParamKind;
using velmo::numbers::fixed;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only JSON booleans count: a number 1 or a missing key is neither true nor false. So "switched
// off" is shown only for an explicit false.
bool is_true(const json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool is_false(const json* v) { return v && v->is_boolean() && !v->get<bool>(); }

std::string size_text(const photo::Size& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The file name and virtual-copy mark appear only with info. A crop is given as fractions with 3
// decimals, such as "left 0.100", and the angle is added only beyond 1e-6.
std::string photo_line(const photo::PhotoModel& model, const std::optional<photo::PhotoInfo>& info) {
  std::string line = "Photo: ";
  if (info) {
    line += info->file_name;
    if (info->is_virtual_copy) line += " (virtual copy)";
    line += ", ";
  }
  // Any kind other than Raw is described as a rendered file.
  line += model.kind == params::FileKind::Raw ? "raw" : "rendered file (JPEG/TIFF; white balance is relative)";
  if (info) {
    if (!info->file_format.empty()) line += " (" + info->file_format + ")";
    if (info->dimensions) line += ", " + size_text(*info->dimensions) + " px";
  }
  if (model.orientation() == 4) line += ", mirrored orientation (crops not available)";
  const photo::Crop crop = model.crop();
  if (crop.is_full()) {
    line += ", not cropped";
  } else {
    line += ", cropped to left " + fixed(crop.left, 3) + " top " + fixed(crop.top, 3) + " right " +
            fixed(crop.right, 3) + " bottom " + fixed(crop.bottom, 3) + " of the full image";
    if (std::fabs(crop.angle) > 1e-6) line += ", angle " + fixed(crop.angle, 2) + "\u00b0";
    if (info && info->cropped_dimensions) line += " (" + size_text(*info->cropped_dimensions) + " px)";
  }
  return line + ".";
}

std::string profile_line(const photo::PhotoModel& model) {
  std::string line = "Profile: " + model.profile().value_or("unknown");
  if (const json* look = model.look()) {
    // The Look's Amount is shown as a percent only when it differs from 1: 0.75 gives " at 75 %".
    const json* amount = member(*look, "Amount");
    if (amount && amount->is_number() && std::fabs(amount->get<double>() - 1) > 1e-9)
      line += " at " + fixed(amount->get<double>() * 100, 0) + " %";
  }
  line += ".";
  const json& s = model.settings;
  if (is_true(member(s, "ConvertToGrayscale")))
    line += " Black and white (no HSL mixer, Vibrance or Saturation).";
  // The lens clause appears only when LensProfileEnable is a number equal to exactly 1.
  if (const json* lens = member(s, "LensProfileEnable"); lens && lens->is_number() && lens->get<double>() == 1) {
    const json* name = member(s, "LensProfileName");
    if (name && name->is_string())
      line += " Lens profile: " + name->get<std::string>() + ".";
    else
      line += " Lens profile corrections on, but no profile was found.";
  }
  if (const json* version = member(s, "ProcessVersion"); version && version->is_string())
    line += " Process version " + version->get<std::string>() + ".";
  return line;
}

std::optional<std::string> not_changeable_line(const photo::PhotoModel& model) {
  const json& s = model.settings;
  std::vector<std::string> items;
  // Adds "1 spot heal" or "3 spot heals" and the like; a missing, non-array or empty value adds
  // nothing.
  auto counted = [&](const char* key, const char* one, const char* many) {
    const json* v = member(s, key);
    if (!v || !v->is_array() || v->empty()) return;
    items.push_back(v->size() == 1 ? std::string("1 ") + one : std::to_string(v->size()) + " " + many);
  };
  counted("RetouchAreas", "spot heal", "spot heals");
  counted("PointColors", "Point Color swatch", "Point Color swatches");
  if (const json* filters = member(s, "FilterList"); filters && filters->is_object() && !filters->empty())
    items.emplace_back("AI Denoise or another Enhance result");
  if (const json* blur = member(s, "LensBlur"); blur && blur->is_object() && is_true(member(*blur, "Active")))
    items.emplace_back("Lens Blur");
  // With nothing to list, the whole line is left out.
  if (items.empty()) return std::nullopt;
  return "On the photo but not changeable by you: " + velmo::text::join(items, ", ") + ".";
}

// The four groups that list every entry with a value.
bool lists_everything(Group group) {
  return group == Group::WhiteBalance || group == Group::Tone || group == Group::Presence ||
         group == Group::Detail;
}

// A group's entries are the catalogue parameters of that group that are not treatments and have a
// range for this photo. Without any, the group gets no line. Black and white appears only while
// ConvertToGrayscale is true.
std::optional<std::string> group_line(const photo::PhotoModel& model, Group group) {
  const bool rendered = model.kind == params::FileKind::Jpeg;
  std::vector<const params::Param*> entries;
  for (const params::Param& p : params::catalogue()) {
    if (p.group != group || p.kind == ParamKind::Treatment) continue;
    if (!model.range(p)) continue;
    entries.push_back(&p);
  }
  if (entries.empty()) return std::nullopt;
  if (group == Group::BlackAndWhite && !is_true(member(model.settings, "ConvertToGrayscale")))
    return std::nullopt;

  std::string line = std::string(params::display_name(group)) + ": ";
  if (group == Group::WhiteBalance) {
    if (const json* wb = member(model.settings, "WhiteBalance"); wb && wb->is_string())
      line += wb->get<std::string>() + ", ";
    // For rendered files, white balance values are relative to the file.
    if (rendered) line += "relative to the file (0 = as shot), ";
  }
  std::vector<std::string> items;
  for (const params::Param* p : entries) {
    const auto value = model.value(*p);
    if (!value) continue;
    // Groups outside the four list only values that differ from a known default by 1e-9 or more; a
    // value with no default is always listed.
    if (!lists_everything(group)) {
      const auto standard = model.default_value(*p);
      if (standard && std::fabs(*value - *standard) < 1e-9) continue;
    }
    items.push_back(p->label + " " + edit::format_value(*p, rendered, *value));
  }
  // When every value was skipped, "all at default" is shown; otherwise the partial groups add ";
  // others at default".
  if (items.empty()) {
    line += "all at default";
  } else {
    line += velmo::text::join(items, ", ");
    if (!lists_everything(group)) line += "; others at default";
  }
  if (model.panel_off(group))
    line += " [the " + std::string(params::panel(group)) + " panel is switched off]";
  return line;
}

std::string point_curve_line(const photo::PhotoModel& model) {
  std::vector<std::string> parts;
  for (curve::Channel channel : curve::Channel::ALL) {
    const std::string name(channel.name());
    const auto points = model.curve(channel.index());
    if (!points) {
      parts.push_back(name + " unreadable");
      continue;
    }
    // Exactly the two points (0,0) and (255,255) count as linear and are skipped; any other list
    // is described.
    if (points->size() == 2 && (*points)[0] == std::pair<std::int64_t, std::int64_t>{0, 0} &&
        (*points)[1] == std::pair<std::int64_t, std::int64_t>{255, 255})
      continue;
    parts.push_back(name + " " + curve::describe(*points));
  }
  std::string line = "Point curve: ";
  if (parts.empty())
    line += "linear on all channels";
  else
    line += velmo::text::join(parts, "; ") + " (other channels linear)";
  if (model.extended_curves()) line += " [has more than 16 points: read-only]";
  // The switched-off marker needs EnableToneCurve to be an explicit false.
  if (is_false(member(model.settings, "EnableToneCurve"))) line += " [the Tone Curve panel is switched off]";
  return line;
}

}  // namespace

std::vector<std::string> context_lines(const photo::PhotoModel& model,
                                       const std::optional<photo::PhotoInfo>& info) {
  // The photo and profile lines always come first, so the capture insert below always has a valid
  // position.
  std::vector<std::string> lines{photo_line(model, info), profile_line(model)};
  if (auto line = not_changeable_line(model)) lines.push_back(std::move(*line));
  return lines;
}

std::vector<std::string> settings_lines(const photo::PhotoModel& model) {
  std::vector<std::string> lines;
  // Walks the group values from 0 up to Calibration in enum order; a group whose line is empty is
  // skipped, and the curve line always comes last.
  for (int g = 0; g <= static_cast<int>(Group::Calibration); ++g)
    if (auto line = group_line(model, static_cast<Group>(g))) lines.push_back(std::move(*line));
  lines.push_back(point_curve_line(model));
  return lines;
}

std::string describe_with_masks(const photo::PhotoModel& model, const photo::PhotoInfo& info,
                                const std::optional<capture::Capture>& capture,
                                const std::vector<std::string>& made,
                                const std::optional<crop::Geometry>& geometry) {
  std::vector<std::string> lines = context_lines(model, info);
  if (capture) {
    std::vector<std::string> facts = capture->lines();
    // Inserting at the second position puts the capture facts between the photo line and the
    // profile line.
    lines.insert(lines.begin() + 1, facts.begin(), facts.end());
  }
  for (std::string& line : settings_lines(model)) lines.push_back(std::move(line));
  for (std::string& line : masks::state_lines(model.settings, made, geometry)) lines.push_back(std::move(line));
  return velmo::text::join(lines, "\n");
}

}  // namespace velmo_core::state
