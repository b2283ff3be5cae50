// Lightroom's masked local adjustments (the develop key MaskGroupBasedCorrections): the kinds of
// mask component and the tool's actions, the local sliders, the texts that describe masks, the
// list of a photo's masks, planning a local adjustment into new develop settings, and the
// fingerprints of results that Lightroom's AI computes.
//
// Develop settings are the photo's settings object as read (nlohmann::json, keys ordered).
// Coordinates of requests are fractions of the current render; gradients are stored in sensor
// coordinates (see crop.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "velmo_core/crop.h"
#include "velmo_core/edit.h"

namespace velmo::uuid {
class Source;
}

namespace velmo_core::masks {

using edit::Problem;

//-----------------------------------------------------------------------------------------------
// [SECTION] Kinds and actions
//-----------------------------------------------------------------------------------------------

// A part of a person or of a landscape that Lightroom's AI can select.
struct Part {
  std::string_view word;   // as the agent gives it
  std::string_view label;  // Lightroom's label
  std::uint32_t id;        // MaskSubCategoryID
};
extern const std::array<Part, 8> LANDSCAPE_PARTS;
extern const std::array<Part, 10> PEOPLE_PARTS;

// The kind of one mask component; People and Landscape carry their part's id.
struct Kind {
  enum Tag : std::uint8_t { Subject, Sky, Background, People, Landscape, Linear, Radial, Luminance };
  Tag tag = Subject;
  std::uint32_t part = 0;  // MaskSubCategoryID, People and Landscape only

  bool operator==(const Kind&) const = default;

  // Kind words and, for people and landscape, a part word or label; both in any case and spacing.
  static velmo::Result<Kind, std::string> parse(std::string_view kind, std::string_view part);
  // Lightroom's label: "Subject", a part label ("?" for an unknown part), "Linear Gradient", ...
  std::string label() const;
  // Selected by Lightroom's AI (Subject to Landscape).
  bool is_ai() const { return tag <= Landscape; }
};

// What the local-adjustment tool does. Used like an enum (Action::Create).
class Action {
 public:
  enum Value : std::uint8_t { Create = 0, Adjust = 1, Remove = 2 };
  constexpr Action(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  static velmo::Result<Action, std::string> parse(std::string_view text);

 private:
  Value v_;
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Local sliders
//-----------------------------------------------------------------------------------------------

struct SliderRow {
  std::string_view name;       // display name
  std::string_view key;        // Lightroom's correction key
  std::string_view range_key;  // row of the local ranges table
  double scale;                // shown value = stored value * scale
  std::uint8_t decimals;       // shown decimals
};
extern const std::array<SliderRow, 18> SLIDERS;

// The row a name stands for (display names and a few aliases, in any case and spacing).
const SliderRow* find_slider(std::string_view name);

// "Exposure +0.50", "Shadows -20": with the decimals of the name's row (0 when unknown).
std::string format_slider(std::string_view name, double value);
// "+0.50", "-20", "0.00".
std::string format_slider_value(std::uint8_t decimals, double value);
// A number with exactly two decimals ("0.250000" -> "0.25"), or the text unchanged.
// (`short` itself is a C++ keyword.)
std::string short_(std::string_view text);

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading a photo's masks
//-----------------------------------------------------------------------------------------------

// "Lightroom's selection", "brush", "luminance range 0.20–0.80", "minus linear gradient (full at
// 0.50,0.20, none at 0.50,0.60), inverted". Gradient positions are given only with a geometry.
std::string component_text(const nlohmann::json& component, const std::optional<crop::Geometry>& geometry);

// One mask of a photo as read.
struct MaskInfo {
  std::string id;                                     // CorrectionID, empty when missing
  std::string name;                                   // CorrectionName, or "Mask {n}"
  std::vector<std::string> components;                // component_text of each component
  std::vector<std::pair<std::string, double>> sliders;  // non-zero shown values, table order
  std::uint64_t number = 0;                           // 1-based
  std::uint64_t ai_pending = 0;                       // AI components not computed yet
  bool made = false;                                  // made by the agent
  bool active = true;

  bool operator==(const MaskInfo&) const = default;
};

// The masks of the develop settings, in order; the ids of masks the agent made mark them as made.
std::vector<MaskInfo> list(const nlohmann::json& settings, const std::vector<std::string>& made,
                           const std::optional<crop::Geometry>& geometry);
// The numbered mask lines of the photo's state text.
std::vector<std::string> state_lines(const nlohmann::json& settings, const std::vector<std::string>& made,
                                     const std::optional<crop::Geometry>& geometry);

// "Velmo: " and the first 40 characters of the trimmed description ("mask" when blank), with "…"
// when it was cut.
std::string mask_name(std::string_view description);

// Lightroom's identifiers: a version-4 UUID in upper-case dashed form (CorrectionID, MaskID), and
// as 32 upper-case hex digits (CorrectionSyncID, MaskSyncID).
std::string uuid(velmo::uuid::Source& source);
std::string uuid_v4(velmo::uuid::Source& source);
std::string uuid();
std::string uuid_v4();

//-----------------------------------------------------------------------------------------------
// [SECTION] Planning a local adjustment
//-----------------------------------------------------------------------------------------------

struct Component {
  std::string kind;
  std::string part;
  // Linear: full effect at (x1, y1), none at (x2, y2). Radial: the box's corners. Luminance: the
  // limits in x1 and x2 (0 black, 1 white). AI kinds use none.
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  double feather = 0;  // 0 to 100
  bool invert = false;
  bool subtract = false;
};

struct LocalRequest {
  std::string mask;  // number or name; ignored for Create
  std::vector<Component> components;
  std::vector<std::pair<std::string, double>> adjustments;  // slider name as given, shown value
  Action action = Action::Create;
};

// A planned local adjustment.
struct MaskEdit {
  edit::ValidEdit edit;           // settings: the single key MaskGroupBasedCorrections
  std::string name;               // CorrectionName of the mask created, adjusted or removed
  std::optional<std::string> id;  // CorrectionID of the mask created or adjusted
  std::optional<std::string> made;  // CorrectionID of a newly created mask
  bool ai = false;                // AI components were written
};

// Turns the request into the new MaskGroupBasedCorrections, or every problem found (and then
// nothing is to change). The geometry is absent when the photo's orientation or size is unknown.
// New identifiers come from `ids`.
velmo::Result<MaskEdit, std::vector<Problem>> plan(const nlohmann::json& settings,
                                                   const std::optional<crop::Geometry>& geometry,
                                                   const LocalRequest& request,
                                                   const std::vector<std::string>& made,
                                                   std::string_view description,
                                                   velmo::uuid::Source& ids);
// The same with random identifiers.
velmo::Result<MaskEdit, std::vector<Problem>> plan(const nlohmann::json& settings,
                                                   const std::optional<crop::Geometry>& geometry,
                                                   const LocalRequest& request,
                                                   const std::vector<std::string>& made,
                                                   std::string_view description);

// Upright or a Transform slider is in effect.
bool transformed(const nlohmann::json& settings);

//-----------------------------------------------------------------------------------------------
// [SECTION] Results of Lightroom's AI
//-----------------------------------------------------------------------------------------------

// One AI result: what to call it, and a value that changes when Lightroom recomputes it.
struct Fingerprint {
  std::string label;
  std::string value;
  bool operator==(const Fingerprint&) const = default;
};

// One AI component of a mask.
struct AiComponent {
  std::string name;  // MaskName, "?" when missing
  bool computed = false;
  bool subtracted = false;
  bool operator==(const AiComponent&) const = default;
};

// Fingerprints of every computed AI selection and of the Enhance, Lens Blur and retouch results;
// the correction with the given id is left out.
std::vector<Fingerprint> ai_fingerprints(const nlohmann::json& settings,
                                         const std::optional<std::string>& leave_out = std::nullopt);
// "{label} was recomputed", "{label} disappeared", "{label} appeared".
std::vector<std::string> fingerprint_changes(const std::vector<Fingerprint>& before,
                                             const std::vector<Fingerprint>& after);
// The AI components of the correction with the id, and whether each has been computed.
std::vector<AiComponent> ai_results(const nlohmann::json& settings, std::string_view correction_id);

}  // namespace velmo_core::masks
