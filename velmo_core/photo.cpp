/*
 * Reads and writes the plug-in's description of a photo as JSON, and wraps one photo's
 * develop-settings dump in typed queries. PhotoInfo::from_json checks fields in turn and stops at
 * the first fault with a message naming it; to_json writes every field in a fixed order.
 * PhotoModel keeps the dump as given and looks keys up on each query. The file kind fixed by
 * from_dump chooses between raw and rendered keys, range tables and default dumps. The compiled-in
 * default dumps are parsed once each on first use, and the program aborts if one is not a JSON
 * object.
 */
#include "velmo_core/photo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace velmo::embedded {
// Each dump is a byte array with a separate size, read as text of exactly that length, so no
// terminating zero is relied on.
extern const unsigned char develop_raw[];
extern const std::size_t develop_raw_size;
extern const unsigned char develop_raw_monochrome[];
extern const std::size_t develop_raw_monochrome_size;
extern const unsigned char develop_rendered[];
extern const std::size_t develop_rendered_size;
}  // namespace velmo::embedded

namespace velmo_core::photo {
namespace {

using nlohmann::json;

// Builds messages such as: invalid type for "isVirtualCopy": a string, expected a boolean;
// kind_name supplies the article and the kind.
std::string wrong(const std::string& key, const char* expected, const json& got) {
  return "invalid type for \"" + key + "\": " + velmo::json::kind_name(got) + ", expected " +
         expected;
}

// Accepts only JSON integers from 0 to 2^32-1. Floats fail is_number_integer, a negative signed
// value is caught by the int64 test before the uint64 read, and larger values fail the max check.
// A width of -1 gives the "an integer" message.
velmo::Result<std::uint32_t, std::string> read_u32(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end()) return velmo::Err("missing field \"" + key + "\"");
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) ||
      it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return velmo::Err(wrong(key, "an unsigned 32-bit integer", *it));
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// An absent or null key means no size rather than an error; a fault inside is prefixed with the
// key, as in dimensions: missing field "height".
velmo::Result<std::optional<Size>, std::string> read_size(const json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<Size>();
  if (!it->is_object()) return velmo::Err(wrong(key, "an object with width and height", *it));
  auto w = read_u32(*it, "width");
  if (!w) return velmo::Err(key + ": " + w.error());
  auto h = read_u32(*it, "height");
  if (!h) return velmo::Err(key + ": " + h.error());
  return std::optional<Size>(Size{*w, *h});
}

json size_value(const std::optional<Size>& s) {
  if (!s) return nullptr;
  json v = json::object();
  v["width"] = s->width;
  v["height"] = s->height;
  return v;
}

}  // namespace

velmo::Result<PhotoInfo, std::string> PhotoInfo::from_json(const json& v) {
  if (!v.is_object()) return velmo::Err("expected an object, found " + velmo::json::kind_name(v));
  PhotoInfo info;
  auto id = v.find("photoId");
  if (id == v.end()) return velmo::Err(std::string("missing field \"photoId\""));
  // photoId must be an integer that fits int64: negatives pass, and an unsigned value above the
  // int64 maximum is refused before get<std::int64_t> reads it.
  if (!id->is_number_integer() ||
      (id->is_number_unsigned() &&
       id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return velmo::Err(wrong("photoId", "a signed 64-bit integer", *id));
  info.photo_id = id->get<std::int64_t>();
  auto uuid = v.find("uuid");
  if (uuid == v.end()) return velmo::Err(std::string("missing field \"uuid\""));
  if (!uuid->is_string()) return velmo::Err(wrong("uuid", "a string", *uuid));
  info.uuid = uuid->get<std::string>();
  // Optional string fields: an absent key keeps the empty default, and any other type, null
  // included, is an error. The key and member-pointer pairs let one body serve both fields.
  for (auto [key, field] : {std::pair{"fileName", &info.file_name},
                            std::pair{"fileFormat", &info.file_format}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_string()) return velmo::Err(wrong(key, "a string", *it));
    *field = it->get<std::string>();
  }
  auto dims = read_size(v, "dimensions");
  if (!dims) return velmo::Err(dims.error());
  info.dimensions = *dims;
  auto cropped = read_size(v, "croppedDimensions");
  if (!cropped) return velmo::Err(cropped.error());
  info.cropped_dimensions = *cropped;
  // The same rule for the booleans, so an absent availableForEditing stays true.
  for (auto [key, field] : {std::pair{"isVirtualCopy", &info.is_virtual_copy},
                            std::pair{"availableForEditing", &info.available_for_editing}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_boolean()) return velmo::Err(wrong(key, "a boolean", *it));
    *field = it->get<bool>();
  }
  return info;
}

std::string PhotoInfo::to_json() const {
  velmo::json::Writer w;
  w.begin_object()
      .member("photoId", static_cast<std::int64_t>(photo_id))
      .member("uuid", uuid)
      .member("fileName", file_name)
      .member("fileFormat", file_format)
      .member("dimensions", size_value(dimensions))
      .member("croppedDimensions", size_value(cropped_dimensions))
      .member("isVirtualCopy", is_virtual_copy)
      .member("availableForEditing", available_for_editing)
      .end_object();
  return w.take();
}

// Parses to_json's own text, so both forms hold the same keys in the same order.
json PhotoInfo::to_json_value() const { return velmo::json::parse(to_json(), velmo::json::Repeated::Refuse).value(); }


//-----------------------------------------------------------------------------------------------
// [SECTION] Develop settings
//-----------------------------------------------------------------------------------------------

namespace {

using params::Group;
using params::ParamKind;

// Only a JSON true counts; 1, "true" or an absent key all give false.
bool is_true(const json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

bool grayscale(const json& settings) { return is_true(settings, "ConvertToGrayscale"); }

std::optional<double> number_in(const json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// std::round takes halves away from zero (127.5 to 128, -0.5 to -1), and results outside int64 are
// clamped instead of cast. The upper literal becomes 2^63 as a double, so >= catches every value
// above the maximum.
std::int64_t saturating_round(double v) {
  double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

constexpr const char* kCurveKeys[4] = {"ToneCurvePV2012", "ToneCurvePV2012Red", "ToneCurvePV2012Green",
                                       "ToneCurvePV2012Blue"};
constexpr const char* kExtendedCurveKeys[4] = {"ExtendedToneCurvePV2012", "ExtendedToneCurvePV2012Red",
                                               "ExtendedToneCurvePV2012Green",
                                               "ExtendedToneCurvePV2012Blue"};

}  // namespace

// Uses strict < against 1e-6: a left edge of 0.0000005 counts as full, while 0.000001 does not.
bool Crop::is_full() const {
  return std::fabs(left) < 1e-6 && std::fabs(top) < 1e-6 && std::fabs(right - 1) < 1e-6 &&
         std::fabs(bottom - 1) < 1e-6 && std::fabs(angle) < 1e-6;
}

// FileKind::from_dump picks raw or rendered from the temperature keys. Settings are taken by value
// and moved in, so a caller can hand over its dump without a copy.
velmo::Result<PhotoModel, std::string> PhotoModel::from_dump(json settings) {
  auto kind = params::FileKind::from_dump(settings);
  if (!kind)
    return velmo::Err(std::string(
        "the develop settings have neither Temperature nor IncrementalTemperature; is this a photo "
        "with develop settings?"));
  PhotoModel model;
  model.settings = std::move(settings);
  model.kind = *kind;
  return model;
}

std::optional<double> PhotoModel::number(std::string_view key) const { return number_in(settings, key); }

const std::string& PhotoModel::key_of(const params::Param& param) const { return param.key_for(kind); }

std::optional<double> PhotoModel::value(const params::Param& param) const {
  // The treatment's value comes from ConvertToGrayscale: 1.0 only when it is JSON true. Other
  // entries read their key as a number, so a boolean value gives none.
  if (param.kind == ParamKind::Treatment) return grayscale(settings) ? 1.0 : 0.0;
  return number(key_of(param));
}

// A present key wins over the black-and-white rules, so Saturation stored on a B&W photo still has
// a range. Switches and the treatment get 0 to 1 without a table; other entries look up their
// controller, not their key, in this file kind's table.
velmo::Result<params::Range, Unavailable> PhotoModel::range(const params::Param& param) const {
  if (settings.is_object() && settings.contains(key_of(param))) {
    if (param.kind == ParamKind::Switch || param.kind == ParamKind::Treatment) return params::Range{0, 1};
    const auto& table = params::Ranges::embedded().for_kind(kind);
    if (auto row = params::Ranges::row(table, param.controller)) return *row;
    return velmo::Err(Unavailable::NoRange);
  }
  // For an absent key a reason is chosen: colour-only entries on a B&W photo give BlackAndWhite,
  // B&W-group entries on a colour photo NotBlackAndWhite, and everything else Absent.
  const bool bw = grayscale(settings);
  if ((param.group == Group::Hsl || param.label == "Saturation" || param.label == "Vibrance") && bw)
    return velmo::Err(Unavailable::BlackAndWhite);
  if (param.group == Group::BlackAndWhite)
    return velmo::Err(bw ? Unavailable::Absent : Unavailable::NotBlackAndWhite);
  return velmo::Err(Unavailable::Absent);
}

// Raw white balance has no default, and the B&W group is always 0. Otherwise this photo's key is
// read from the raw or rendered default dump, and a key missing there gives none.
std::optional<double> PhotoModel::default_value(const params::Param& param) const {
  if (kind == params::FileKind::Raw && param.group == Group::WhiteBalance) return std::nullopt;
  if (param.group == Group::BlackAndWhite) return 0.0;
  const json& dump = kind == params::FileKind::Raw ? *defaults::RAW : *defaults::RENDERED;
  return number_in(dump, key_of(param));
}

// Points into settings, so it stays valid only while this model lives and its settings are
// unchanged.
const json* PhotoModel::look() const {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find("Look");
  if (it == settings.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::optional<std::string> PhotoModel::profile() const {
  if (!settings.is_object()) return std::nullopt;
  auto look = settings.find("Look");
  if (look != settings.end() && look->is_object()) {
    auto name = look->find("Name");
    if (name != look->end() && name->is_string()) return name->get<std::string>();
  }
  auto camera = settings.find("CameraProfile");
  if (camera != settings.end() && camera->is_string()) return camera->get<std::string>();
  return std::nullopt;
}

std::optional<CurvePoints> PhotoModel::curve(int channel) const {
  if (channel < 0 || channel > 3 || !settings.is_object()) return std::nullopt;
  // The extended key wins whenever present, whatever its type, so an extended key holding null
  // gives none without falling back to the regular curve.
  auto it = settings.find(kExtendedCurveKeys[channel]);
  if (it == settings.end()) it = settings.find(kCurveKeys[channel]);
  // The array is flat x, y pairs, so an odd length is refused. [0,0,127.5,130.4] gives (0,0) and
  // (128,130), and an empty array gives an empty curve.
  if (it == settings.end() || !it->is_array() || it->size() % 2 != 0) return std::nullopt;
  CurvePoints points;
  points.reserve(it->size() / 2);
  for (std::size_t i = 0; i < it->size(); i += 2) {
    const json& x = (*it)[i];
    const json& y = (*it)[i + 1];
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    points.emplace_back(saturating_round(x.get<double>()), saturating_round(y.get<double>()));
  }
  return points;
}

bool PhotoModel::extended_curves() const {
  if (!settings.is_object()) return false;
  for (const char* key : kExtendedCurveKeys)
    if (settings.contains(key)) return true;
  return false;
}

bool PhotoModel::panel_off(params::Group group) const {
  const char* key = nullptr;
  // Each switchable group maps to its Enable key; the basic groups have no switch and are never
  // off.
  switch (group) {
    case Group::ParametricCurve: key = "EnableToneCurve"; break;
    case Group::Hsl: key = "EnableColorAdjustments"; break;
    case Group::BlackAndWhite: key = "EnableGrayscaleMix"; break;
    case Group::ColorGrading: key = "EnableSplitToning"; break;
    case Group::Detail: key = "EnableDetail"; break;
    case Group::LensCorrections: key = "EnableLensCorrections"; break;
    case Group::Transform: key = "EnableTransform"; break;
    case Group::Effects: key = "EnableEffects"; break;
    case Group::Calibration: key = "EnableCalibration"; break;
    case Group::WhiteBalance:
    case Group::Tone:
    case Group::Presence: return false;
  }
  // !key guards a Group value outside the enumerators. Only an explicit JSON false turns a panel
  // off; 0 or an absent key leaves it on.
  if (!key || !settings.is_object()) return false;
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && !it->get<bool>();
}

std::uint8_t PhotoModel::orientation() const {
  // The four codes are matched exactly and case-sensitively; lower case, non-strings or a missing
  // key give 4.
  if (!settings.is_object()) return 4;
  auto it = settings.find("orientation");
  if (it == settings.end() || !it->is_string()) return 4;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "AB") return 0;
  if (text == "BC") return 1;
  if (text == "CD") return 2;
  if (text == "DA") return 3;
  return 4;
}

Crop PhotoModel::crop() const {
  // Each missing or non-numeric edge falls back to the full image (left and top 0, right and
  // bottom 1, angle 0), so a string CropTop reads as 0.
  return Crop{number("CropLeft").value_or(0), number("CropTop").value_or(0), number("CropRight").value_or(1),
              number("CropBottom").value_or(1), number("CropAngle").value_or(0)};
}

velmo::Result<crop::Geometry, std::string> PhotoModel::geometry(std::uint32_t width,
                                                                 std::uint32_t height) const {
  const std::uint8_t code = orientation();
  // Codes above 3 are refused; the message quotes the stored text, or "?" when it is missing or
  // not a string.
  if (code > 3) {
    std::string text = "?";
    if (settings.is_object()) {
      auto it = settings.find("orientation");
      if (it != settings.end() && it->is_string()) text = it->get<std::string>();
    }
    return velmo::Err("this photo's orientation (" + text +
                      ") is mirrored or unknown, and crops are only supported on photos that are "
                      "upright or turned");
  }
  const Crop c = crop();
  return crop::Geometry{c.left, c.top, c.right, c.bottom, c.angle, width, height, code};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Embedded dumps
//-----------------------------------------------------------------------------------------------

namespace defaults {
namespace {

std::string_view embedded_text(Dump::Which which) {
  using namespace velmo::embedded;
  switch (which) {
    case Dump::RawColour: return {reinterpret_cast<const char*>(develop_raw), develop_raw_size};
    case Dump::RawMonochrome:
      return {reinterpret_cast<const char*>(develop_raw_monochrome), develop_raw_monochrome_size};
    case Dump::Rendered: return {reinterpret_cast<const char*>(develop_rendered), develop_rendered_size};
  }
  std::abort();
}

// Repeated keys are refused. A dump that fails to parse or is not an object is reported on stderr
// and stops the program.
json parse_or_stop(Dump::Which which) {
  auto parsed = velmo::json::parse(embedded_text(which), velmo::json::Repeated::Refuse);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "fixture dump: %s\n", parsed ? "not an object" : parsed.error().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace

std::string_view Dump::text() const { return embedded_text(which_); }

// Each case has its own function-local static, so each dump is parsed once, on the first get(),
// and then shared. The language runs that initialisation once even with concurrent first calls.
const json& Dump::get() const {
  switch (which_) {
    case RawColour: {
      static const json raw = parse_or_stop(RawColour);
      return raw;
    }
    case RawMonochrome: {
      static const json monochrome = parse_or_stop(RawMonochrome);
      return monochrome;
    }
    case Rendered: {
      static const json rendered = parse_or_stop(Rendered);
      return rendered;
    }
  }
  std::abort();
}

}  // namespace defaults

}  // namespace velmo_core::photo
