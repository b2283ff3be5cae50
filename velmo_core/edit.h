// Checking a develop batch before anything reaches Lightroom: the whole batch is accepted with
// the settings to send, change lines and notes, or refused with every problem found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "velmo_core/curve.h"
#include "velmo_core/params.h"
#include "velmo_core/photo.h"
#include "velmo_core/slider.h"

namespace velmo_core::profiles {
struct Profile;
}

namespace velmo_core::edit {

// One slider, switch or choice to set; the name is whatever the model wrote.
struct Adjustment {
  std::string name;
  double value = 0;
};

// One develop batch.
struct EditRequest {
  std::vector<Adjustment> adjustments;
  std::vector<curve::CurveInput> curves;
  std::optional<std::string> profile;  // as given: a profile name or "original"

  // The profile with white space trimmed at both ends; nothing when absent or blank.
  std::optional<std::string> profile_name() const;
};

// A resolved profile.
struct ProfileChoice {
  std::string name;
  nlohmann::json look;  // written under "Look"
  double amount = 1;    // 1 = 100 %
  bool monochrome = false;
  bool supports_amount = false;

  // The choice that stands for a Look already on a photo (the "original" profile): its
  // "Name" ("?" without one), its "Amount" (1 without one) and its flags.
  static ProfileChoice from_look(const nlohmann::json& look);
  // An installed profile's own Look for this photo, at 100 %; the error is the reading error.
  static velmo::Result<ProfileChoice, std::string> from_profile(const profiles::Profile& profile,
                                                                const nlohmann::json* current_look);
};

// What the editor looked up before validation.
struct Context {
  // Absent when the request names no profile; a refusal text when the name did not resolve.
  std::optional<velmo::Result<ProfileChoice, std::string>> profile;
  // The Look of the newest journal step whose photo was in colour before it.
  std::optional<nlohmann::json> colour_look;
};

// One line of a batch's summary.
struct Change {
  std::string label;
  std::string before;  // "?" when there was no value
  std::string after;
  bool operator==(const Change&) const = default;
};

// An accepted batch.
struct ValidEdit {
  std::vector<Change> changes;  // never empty
  std::vector<std::string> notes;
  nlohmann::json settings = nlohmann::json::object();  // develop key -> value, ordered by key
};

// Checks a batch against the photo, the catalogue, the ranges and the context. Every problem
// found is returned, in the order found; otherwise the settings to write.
velmo::Result<ValidEdit, std::vector<Problem>> validate_with(const photo::PhotoModel& model,
                                                             const EditRequest& request,
                                                             const Context& context);

// "Nothing was applied; the batch was rejected:", one "- {subject}: {message}" line per
// problem, and the request for one corrected batch.
std::string describe_problems(const std::vector<Problem>& problems);

// A value as shown to the model: "on"/"off", "Color"/"Black & White", a choice's label, a
// temperature in K, or the number with the entry's decimals ("+" on sliders centred on zero).
std::string format_value(const params::Param& param, bool rendered, double value);

// What Lightroom changed by itself in a write: compares the settings before and after it,
// leaves out the keys that were sent, and explains the rest (other sliders that moved, the crop,
// the lens profile, an Upright transform not yet computed). The geometry is the photo's before the
// write, when known.
std::vector<std::string> changed_by_lightroom(const photo::PhotoModel& before, const photo::PhotoModel& after,
                                              const nlohmann::json& sent,
                                              const std::optional<crop::Geometry>& geometry);
// The note on a crop that Lightroom moved by itself, when the batch sent no crop of its own.
std::optional<std::string> crop_changed_by_lightroom(const photo::PhotoModel& before,
                                                     const photo::PhotoModel& after,
                                                     const nlohmann::json& sent,
                                                     const std::optional<crop::Geometry>& geometry);

// The "Look" member of an embedded develop dump text. A text without one stops the program.
nlohmann::json fixture_look(std::string_view dump_text);

// The built-in looks: Adobe Color and Adobe Monochrome, parsed once on first use.
const nlohmann::json& colour_look();
const nlohmann::json& monochrome_look();

}  // namespace velmo_core::edit
