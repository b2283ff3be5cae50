/*
 * Turns a tool call's name and JSON input into a typed ToolCall, and writes a one-line summary of
 * such a call. A small reader checks each JSON value against the kind it expects and, on a
 * mismatch, returns a message that names what it found. Records are read by read_record from a
 * list of Field entries, each binding one key to a member of the output. The from_value methods
 * and the parse_ functions all go through read_input; the parse_ functions then turn the records
 * into the request types of edit, masks and crop. summary dispatches on the call's alternative to
 * a per-kind text built by the label helpers.
 */
#include "velmo_core/agent/tools.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"

namespace velmo_core::agent::tools {

namespace {

//-----------------------------------------------------------------------------------------------
// [SECTION] The reader
//-----------------------------------------------------------------------------------------------

// Nothing when the value was read, else the reader's message.
using Error = std::optional<std::string>;

// What the reader met, as its messages name it.
std::string found(const Json& v) {
  // The kinds are named unit value, boolean, integer, floating point, string, sequence and map;
  // booleans, numbers and strings also show their value in the message.
  switch (v.type()) {
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // For example, 2.0 prints as "2" and becomes "floating point `2.0`". Non-finite values are
      // left as shortest prints them.
      std::string s = velmo::numbers::shortest(d);
      // A decimal always shows a decimal point, so that 1.0 is not taken for the integer 1.
      if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::string:
      return "string " + velmo::quote::debug(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    // Anything not matched above, objects included, is reported as a map.
    default:
      return "map";
  }
}

// For example, reading the integer 3 where a string is expected gives "invalid type: integer `3`,
// expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

Error read(const Json& v, double& out) {
  // is_number also accepts integer values, so 5 reads as 5.0. Only the type is checked here, not
  // the range.
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

Error read(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

// A JSON null clears the optional. Any other non-string fails with the string reader's message, so
// the error says "expected a string". A key that is absent never reaches this reader, so its
// target is left as it was.
Error read(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string s;
  if (auto e = read(v, s)) return e;
  out = std::move(s);
  return std::nullopt;
}

Error read(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

// The records (defined below).
Error read(const Json& v, AdjustmentInput& out);
Error read(const Json& v, ComponentInput& out);
Error read(const Json& v, CurveInput& out);
Error read(const Json& v, PointInput& out);
Error read(const Json& v, measure::Spot& out);

// The vector is cleared first. Reading stops at the first bad element and returns that element's
// error, which does not give its index; the elements read before it stay in out.
template <class R>
Error read(const Json& v, std::vector<R>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Json& element : v) {
    R item;
    if (auto e = read(element, item)) return e;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// One field of a record: its key, whether it must be given, and how its value is read.
struct Field {
  std::string_view key;
  bool required = false;
  // Writes the value into the member the field was bound to, and returns the error if the value
  // does not fit.
  std::function<Error(const Json&)> read;
};

// Reads a record from an object (known keys in key order, then the required ones missing, in
// field order) or from an array (by position); anything else is refused.
Error read_record(const Json& v, std::string_view record, const std::vector<Field>& fields) {
  // Keys that match no field are ignored. A key that matches is marked as given even when its
  // value then fails to read.
  if (v.is_object()) {
    std::vector<bool> given(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != it.key()) continue;
        given[i] = true;
        // The first bad value ends the whole read. Fields read before it have already been written
        // into the output.
        if (auto e = fields[i].read(it.value())) return e;
        break;
      }
    }
    // The required check runs only after every given key has been read, so a type error in a given
    // key is reported before a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!given[i] && fields[i].required) return "missing field `" + std::string(fields[i].key) + "`";
    }
    return std::nullopt;
  }
  // In the array form, elements are matched to fields by position. An optional field past the end
  // of the array is simply left unread.
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < n) {
        if (auto e = fields[i].read(v[i])) return e;
      } else if (fields[i].required) {
        return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
               std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
      }
    }
    // Extra elements are checked only after all the fields have been read. For example, PointInput
    // given [0.1, 0.2, 0.3] reads x and y, then fails with "invalid length 3, expected fewer
    // elements in array".
    if (n > fields.size()) return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    return std::nullopt;
  }
  // A string, number, boolean or null given for a record gives, for example, "invalid type: ...,
  // expected struct Spot".
  return invalid_type(v, "struct " + std::string(record));
}

// A field read into `target` with the kind's reader.
template <class T>
Field field(std::string_view key, bool required, T& target) {
  // The lambda holds target by reference, so a Field must not outlive the member it writes. In
  // every record reader here, the fields live only for the read_record call.
  return Field{key, required, [&target](const Json& v) { return read(v, target); }};
}
// These names make each field's flag read plainly at the call sites below.
constexpr bool required = true;
constexpr bool optional = false;

Error read(const Json& v, AdjustmentInput& out) {
  return read_record(v, "AdjustmentInput", {field("name", required, out.name), field("value", required, out.value)});
}

Error read(const Json& v, PointInput& out) {
  return read_record(v, "PointInput", {field("x", required, out.x), field("y", required, out.y)});
}

Error read(const Json& v, CurveInput& out) {
  return read_record(v, "CurveInput", {field("channel", required, out.channel), field("points", required, out.points)});
}

// Only kind is required. Every other component member keeps its default when absent.
Error read(const Json& v, ComponentInput& out) {
  return read_record(v, "ComponentInput",
                     {field("kind", required, out.kind), field("part", optional, out.part),
                      field("x1", optional, out.x1), field("y1", optional, out.y1), field("x2", optional, out.x2),
                      field("y2", optional, out.y2), field("feather", optional, out.feather),
                      field("invert", optional, out.invert), field("subtract", optional, out.subtract)});
}

Error read(const Json& v, measure::Spot& out) {
  return read_record(v, "Spot",
                     {field("label", required, out.label), field("x", required, out.x), field("y", required, out.y),
                      field("size", optional, out.size)});
}

// Every field is optional, so an empty object reads successfully and leaves the defaults in place.
Error read(const Json& v, ApplyInput& out) {
  return read_record(v, "ApplyInput",
                     {field("description", optional, out.description), field("profile", optional, out.profile),
                      field("adjustments", optional, out.adjustments), field("curves", optional, out.curves)});
}

// Of the five keys, only action is required.
Error read(const Json& v, LocalInput& out) {
  return read_record(v, "LocalInput",
                     {field("description", optional, out.description), field("action", required, out.action),
                      field("mask", optional, out.mask), field("components", optional, out.components),
                      field("adjustments", optional, out.adjustments)});
}

// Every key is optional. Which keys matter depends on the action, which parse_crop decides.
Error read(const Json& v, CropInput& out) {
  return read_record(v, "CropInput",
                     {field("action", optional, out.action), field("frame", optional, out.frame),
                      field("left", optional, out.left), field("top", optional, out.top),
                      field("right", optional, out.right), field("bottom", optional, out.bottom),
                      field("angle", optional, out.angle), field("aspect", optional, out.aspect),
                      field("apply", optional, out.apply), field("reason", optional, out.reason)});
}

// Only spots is read. Each spot is then read through the Spot reader above.
Error read(const Json& v, MeasureInput& out) {
  return read_record(v, "MeasureInput", {field("spots", required, out.spots)});
}

// R is default-constructed and then filled in, so R must be default-constructible. A reader error
// is passed up as the Err value, without any prefix.
template <class R>
velmo::Result<R, std::string> read_input(const Json& v) {
  R out;
  if (auto e = read(v, out)) return velmo::Err(std::move(*e));
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Typed calls
//-----------------------------------------------------------------------------------------------

std::string schema_error(std::string message) {
  // This prefix is added only to reader errors. Errors from the masks and crop parsers are
  // returned as they are.
  return "the input does not match the tool's schema: " + message;
}

// Each name is moved out of the input, which is why the input vector is taken by value.
std::vector<edit::Adjustment> adjustments(std::vector<AdjustmentInput> in) {
  std::vector<edit::Adjustment> out;
  out.reserve(in.size());
  for (auto& a : in) out.push_back(edit::Adjustment{std::move(a.name), a.value});
  return out;
}

velmo::Result<ToolCall, std::string> parse_apply(const Json& input) {
  auto in = read_input<ApplyInput>(input);
  if (!in) return velmo::Err(schema_error(std::move(in).error()));
  ToolCall::Apply call;
  call.description = std::move(in->description);
  call.request.adjustments = adjustments(std::move(in->adjustments));
  call.request.curves = std::move(in->curves);
  // A blank profile leaves request.profile unset instead of storing an empty name.
  if (!velmo::text::is_blank(in->profile)) call.request.profile = std::move(in->profile);
  return ToolCall{std::move(call)};
}

velmo::Result<ToolCall, std::string> parse_measure(const Json& input) {
  auto in = read_input<MeasureInput>(input);
  if (!in) return velmo::Err(schema_error(std::move(in).error()));
  return ToolCall{ToolCall::Measure{std::move(in->spots)}};
}

velmo::Result<ToolCall, std::string> parse_local(const Json& input) {
  auto in = read_input<LocalInput>(input);
  if (!in) return velmo::Err(schema_error(std::move(in).error()));
  // The action text is checked only here, after the record has been read. Its error carries no
  // schema prefix.
  auto action = masks::Action::parse(in->action);
  if (!action) return velmo::Err(std::move(action).error());
  ToolCall::Local call;
  call.description = std::move(in->description);
  call.request.action = *action;
  call.request.mask = std::move(in->mask);
  // Each component is copied member by member into masks::Component, in the order given.
  for (auto& c : in->components) {
    call.request.components.push_back(masks::Component{std::move(c.kind), std::move(c.part), c.x1, c.y1, c.x2, c.y2,
                                                       c.feather, c.invert, c.subtract});
  }
  for (auto& a : in->adjustments) call.request.adjustments.emplace_back(std::move(a.name), a.value);
  return ToolCall{std::move(call)};
}

velmo::Result<ToolCall, std::string> parse_crop(std::string_view name, const Json& input) {
  auto in = read_input<CropInput>(input);
  if (!in) return velmo::Err(schema_error(std::move(in).error()));
  ToolCall::Crop call;
  // The propose-crop tool always proposes, whatever action or apply it is given. For the other
  // crop tool, an explicit action wins over apply, and apply decides only when no action is given.
  if (name == kProposeCropTool) {
    call.action = CropAction::Propose;
  } else if (!in->action) {
    call.action = in->apply ? CropAction::Apply : CropAction::Propose;
  } else if (*in->action == "apply") {
    call.action = CropAction::Apply;
  } else if (*in->action == "propose") {
    call.action = CropAction::Propose;
  } else if (*in->action == "full_image") {
    call.action = CropAction::FullImage;
  } else if (*in->action == "reset") {
    call.action = CropAction::Reset;
  } else {
    // Any other action text fails, and the message quotes what was given.
    return velmo::Err("action " + velmo::quote::debug(*in->action) + " is not apply, propose, full_image or reset");
  }
  // The aspect is parsed only for Apply and Propose. For FullImage and Reset the aspect input is
  // not checked, and call.aspect keeps its default.
  if (call.action == CropAction::Apply || call.action == CropAction::Propose) {
    auto aspect = crop::Aspect::parse(in->aspect);
    if (!aspect) return velmo::Err(std::move(aspect).error());
    call.aspect = *aspect;
  }
  // The frame is parsed for every action, so a bad frame fails even a reset.
  auto frame = crop::Relative::parse(in->frame);
  if (!frame) return velmo::Err(std::move(frame).error());
  call.frame = *frame;
  call.left = in->left;
  call.top = in->top;
  call.right = in->right;
  call.bottom = in->bottom;
  call.angle = in->angle;
  call.reason = std::move(in->reason);
  return ToolCall{std::move(call)};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Labels
//-----------------------------------------------------------------------------------------------

using velmo::numbers::fixed;
using velmo::numbers::shortest;

// A setting's value: whole numbers (within 1e-9) without decimals, others in the shortest form.
std::string value_text(double v) {
  // For example, 25.0000000001 prints as "25", while 0.35 goes through shortest.
  return std::abs(v - std::trunc(v)) < 1e-9 ? fixed(v, 0) : shortest(v);
}

std::string adjustment_text(std::string_view name, double value) {
  return std::string(name) + " " + value_text(value);
}

// If Kind::parse rejects the kind and part, the raw kind text is used instead. A component that
// both subtracts and inverts reads only as "minus <name>".
std::string component_text(const masks::Component& c) {
  auto kind = masks::Kind::parse(c.kind, c.part);
  std::string name = kind ? velmo::text::to_lower(kind->label()) : c.kind;
  if (c.subtract) return "minus " + name;
  if (c.invert) return name + " (inverted)";
  return name;
}

// For example, description "Warmer" with Temperature 5500 and Tint 3.5 gives "\"Warmer\":
// Temperature 5500, Tint 3.5". Each curve adds an entry such as "<channel> curve (3 points)".
std::string apply_summary(const ToolCall::Apply& call) {
  std::vector<std::string> items;
  if (auto profile = call.request.profile_name()) items.push_back("profile " + *profile);
  for (const auto& a : call.request.adjustments) items.push_back(adjustment_text(a.name, a.value));
  for (const auto& c : call.request.curves) {
    items.push_back(c.channel + " curve (" + std::to_string(c.points.size()) + " points)");
  }
  return "\"" + call.description + "\": " + velmo::text::join(items, ", ");
}

std::string local_summary(const ToolCall::Local& call) {
  const masks::LocalRequest& r = call.request;
  std::string out = "\"" + call.description + "\": ";
  // Create lists its components joined with " + ". Adjust and Remove name only the mask.
  switch (r.action) {
    case masks::Action::Create: {
      std::vector<std::string> parts;
      for (const auto& c : r.components) parts.push_back(component_text(c));
      out += "new mask: " + velmo::text::join(parts, " + ");
      break;
    }
    case masks::Action::Adjust:
      out += "mask " + r.mask;
      break;
    case masks::Action::Remove:
      out += "remove mask " + r.mask;
      break;
  }
  // The adjustments are appended only when there are any, so a remove with none ends at the mask's
  // name.
  if (!r.adjustments.empty()) {
    std::vector<std::string> items;
    for (const auto& [name, value] : r.adjustments) items.push_back(adjustment_text(name, value));
    out += ", " + velmo::text::join(items, ", ");
  }
  return out;
}

// For example, a proposal with left 0.1, top 0, right 0.9, bottom 1, no angle and a free aspect
// gives "proposal: left 0.10 top 0.00 right 0.90 bottom 1.00".
std::string crop_summary(const ToolCall::Crop& call) {
  switch (call.action) {
    case CropAction::FullImage:
      return "looking at the whole image";
    case CropAction::Reset:
      return "removing the crop";
    case CropAction::Apply:
    case CropAction::Propose:
      break;
  }
  std::string out = call.action == CropAction::Propose ? "proposal: " : "";
  out += "left " + fixed(call.left, 2) + " top " + fixed(call.top, 2) + " right " + fixed(call.right, 2) + " bottom " +
         fixed(call.bottom, 2);
  if (call.frame == crop::Relative::Full) out += " of the whole image";
  // An angle is shown, to one decimal, only when its size exceeds 1e-6.
  if (std::abs(call.angle) > 1e-6) out += ", angle " + fixed(call.angle, 1) + "°";
  switch (call.aspect.kind) {
    case crop::Aspect::Ratio:
      out += ", " + shortest(call.aspect.w) + ":" + shortest(call.aspect.h);
      break;
    case crop::Aspect::Original:
      out += ", original ratio";
      break;
    case crop::Aspect::Free:
      break;
  }
  return out;
}

// For example, a spot labelled sky at (0.5, 0.25) gives "measuring sky (0.50, 0.25)".
std::string measure_summary(const ToolCall::Measure& call) {
  std::vector<std::string> spots;
  for (const auto& s : call.spots) spots.push_back(s.label + " (" + fixed(s.x, 2) + ", " + fixed(s.y, 2) + ")");
  return "measuring " + velmo::text::join(spots, ", ");
}

}  // namespace

// These run the same reader as parse, but return the record itself and add no schema prefix to the
// error.
velmo::Result<AdjustmentInput, std::string> AdjustmentInput::from_value(const Json& value) {
  return read_input<AdjustmentInput>(value);
}
velmo::Result<ApplyInput, std::string> ApplyInput::from_value(const Json& value) {
  return read_input<ApplyInput>(value);
}
velmo::Result<ComponentInput, std::string> ComponentInput::from_value(const Json& value) {
  return read_input<ComponentInput>(value);
}
velmo::Result<LocalInput, std::string> LocalInput::from_value(const Json& value) {
  return read_input<LocalInput>(value);
}
velmo::Result<CropInput, std::string> CropInput::from_value(const Json& value) {
  return read_input<CropInput>(value);
}
velmo::Result<MeasureInput, std::string> MeasureInput::from_value(const Json& value) {
  return read_input<MeasureInput>(value);
}

// The name is compared in this order; crop covers both crop names through is_crop. An unknown name
// fails, and the message quotes it.
velmo::Result<ToolCall, std::string> parse(std::string_view name, const Json& input) {
  if (name == kApplyTool) return parse_apply(input);
  if (is_crop(name)) return parse_crop(name, input);
  if (name == kLocalTool) return parse_local(input);
  if (name == kMeasureTool) return parse_measure(input);
  return velmo::Err("there is no tool named " + velmo::quote::debug(name) + "; the tools are " +
                    std::string(kApplyTool) + ", " + std::string(kCropTool) + ", " + std::string(kLocalTool) +
                    " and " + std::string(kMeasureTool));
}

// Any alternative other than the three checked is passed to measure_summary, which takes a
// ToolCall::Measure, so the variant must hold no other kind for this to compile.
std::string summary(const ToolCall& call) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ToolCall::Apply>) return apply_summary(c);
        else if constexpr (std::is_same_v<T, ToolCall::Crop>) return crop_summary(c);
        else if constexpr (std::is_same_v<T, ToolCall::Local>) return local_summary(c);
        else return measure_summary(c);
      },
      call.value);
}

// Both crop tool names count as crop, which is how parse sends the propose-crop tool to
// parse_crop.
bool is_crop(std::string_view name) {
  return name == kCropTool || name == kProposeCropTool;
}

}  // namespace velmo_core::agent::tools
