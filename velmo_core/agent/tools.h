// The agent's five tools as the model calls them: the input records read from the JSON value of a
// tool call (an object by key, or a list by position), the typed call that a tool call becomes,
// the texts that tell the model why its input was not usable, and the one-line label of a call
// that the chat window shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "velmo_core/crop.h"
#include "velmo_core/curve.h"
#include "velmo_core/edit.h"
#include "velmo_core/masks.h"
#include "velmo_core/measure.h"

namespace velmo_core::agent::tools {

using Json = nlohmann::json;
using curve::CurveInput;
using curve::PointInput;

// The tools' names, as the model calls them.
inline constexpr std::string_view kApplyTool = "apply_develop_settings";
inline constexpr std::string_view kCropTool = "crop";
inline constexpr std::string_view kProposeCropTool = "propose_crop";  // crop with the action propose
inline constexpr std::string_view kLocalTool = "local_adjustment";
inline constexpr std::string_view kMeasureTool = "measure";
// Every name parse() reads.
inline constexpr std::string_view kToolNames[] = {kApplyTool, kCropTool, kProposeCropTool, kLocalTool,
                                                  kMeasureTool};

// Each record's from_value reads it from a JSON object (by key; other keys are ignored) or a JSON
// array (by position, in the order of the fields below; trailing fields may be left out). The
// error is the reader's message: "missing field `name`", "invalid type: string \"0.5\", expected
// f64", "invalid length 1, expected struct AdjustmentInput with 2 elements", ...

// One develop setting to change.
struct AdjustmentInput {
  std::string name;  // required
  double value = 0;  // required
  static velmo::Result<AdjustmentInput, std::string> from_value(const Json& value);
};

// apply_develop_settings.
struct ApplyInput {
  std::string description;
  std::string profile;  // blank: none
  std::vector<AdjustmentInput> adjustments;
  std::vector<CurveInput> curves;
  static velmo::Result<ApplyInput, std::string> from_value(const Json& value);
};

// One part of a new mask; carried over one for one into masks::Component.
struct ComponentInput {
  std::string kind;  // required
  std::string part;
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  double feather = 0;
  bool invert = false;
  bool subtract = false;
  static velmo::Result<ComponentInput, std::string> from_value(const Json& value);
};

// local_adjustment.
struct LocalInput {
  std::string description;
  std::string action;  // required: create, adjust or remove (or a synonym)
  std::string mask;
  std::vector<ComponentInput> components;
  std::vector<AdjustmentInput> adjustments;
  static velmo::Result<LocalInput, std::string> from_value(const Json& value);
};

// crop and propose_crop.
struct CropInput {
  std::optional<std::string> action;  // null counts as absent
  std::string frame;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double angle = 0;  // degrees
  std::string aspect;
  bool apply = false;  // crop without an action: true applies, false proposes
  std::string reason;
  static velmo::Result<CropInput, std::string> from_value(const Json& value);
};

// measure. A spot reads label, x and y (required) and size (default 0).
struct MeasureInput {
  std::vector<measure::Spot> spots;  // required
  static velmo::Result<MeasureInput, std::string> from_value(const Json& value);
};

// What a crop call does.
enum class CropAction { Apply, Propose, FullImage, Reset };

// A tool call, typed.
struct ToolCall {
  struct Apply {
    std::string description;
    edit::EditRequest request;
  };
  struct Crop {
    CropAction action = CropAction::Propose;
    crop::Relative frame = crop::Relative::Render;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double angle = 0;
    crop::Aspect aspect;  // Free for full_image and reset
    std::string reason;
  };
  struct Local {
    std::string description;
    masks::LocalRequest request;
  };
  struct Measure {
    std::vector<measure::Spot> spots;
  };
  using Kind = std::variant<Apply, Crop, Local, Measure>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// Reads a tool call by the tool's name (exact) and its input; the error is the text the model
// gets as the tool's result ("there is no tool named ...", "the input does not match the tool's
// schema: ...", or an action, aspect or frame that is not usable).
velmo::Result<ToolCall, std::string> parse(std::string_view name, const Json& input);

// The call's one-line label: "\"Warmer\": profile Adobe Portrait, Temperature 5600",
// "proposal: left 0.10 top 0.05 right 0.90 bottom 0.95, 4:5", "measuring sky (0.50, 0.20)".
std::string summary(const ToolCall& call);

// True exactly for "crop" and "propose_crop".
bool is_crop(std::string_view name);

}  // namespace velmo_core::agent::tools
