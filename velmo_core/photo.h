// A photo as the Lightroom plug-in describes it, and its develop settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "velmo_core/crop.h"
#include "velmo_core/params.h"

namespace velmo_core::photo {

// A pixel size.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The photo as the plug-in reports it.
struct PhotoInfo {
  std::int64_t photo_id = 0;
  std::string uuid;
  std::string file_name;
  std::string file_format;
  std::optional<Size> dimensions;         // full pixel size
  std::optional<Size> cropped_dimensions; // pixel size after the crop
  bool is_virtual_copy = false;
  bool available_for_editing = true;

  bool operator==(const PhotoInfo&) const = default;

  // Reads the JSON object; unknown keys are ignored. The error describes the fault.
  static velmo::Result<PhotoInfo, std::string> from_json(const nlohmann::json& value);
  // Every key, in a fixed order; absent sizes as null.
  nlohmann::json to_json_value() const;
  std::string to_json() const;
};

// A crop as Lightroom stores it: edges as fractions of the full, uncropped image (sensor
// coordinates) and the angle in degrees.
struct Crop {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  double angle = 0;

  bool operator==(const Crop&) const = default;

  // The whole image: every edge and the angle within 1e-6 of it.
  bool is_full() const;
};

// Why a catalogue entry has no range on a photo.
enum class Unavailable : std::uint8_t {
  BlackAndWhite = 0,     // the photo is black and white: HSL, Vibrance and Saturation are gone
  NotBlackAndWhite = 1,  // a B&W mix entry on a photo in colour
  Absent = 2,            // the key is not in the settings for another reason
  NoRange = 3,           // the key is present but the ranges table has no row for it
};

// A tone-curve channel as points (x, y).
using CurvePoints = std::vector<std::pair<std::int64_t, std::int64_t>>;

// One photo's develop settings exactly as the plug-in reported them, with typed queries. Built
// afresh from each dump and never changed in place.
struct PhotoModel {
  nlohmann::json settings = nlohmann::json::object();  // ordered by key
  params::FileKind kind = params::FileKind::Raw;

  // Fails only when the dump holds neither "Temperature" nor "IncrementalTemperature".
  static velmo::Result<PhotoModel, std::string> from_dump(nlohmann::json settings);

  // The key's value as a number (any JSON number); none when absent or not a number.
  std::optional<double> number(std::string_view key) const;
  // The entry's key on this photo: its jpeg_key on a rendered file when it has one.
  const std::string& key_of(const params::Param& param) const;
  // The entry's current value; the black-and-white treatment is always 0 or 1.
  std::optional<double> value(const params::Param& param) const;
  // The entry's range on this photo, or why it has none.
  velmo::Result<params::Range, Unavailable> range(const params::Param& param) const;
  // The entry's default on this kind of file; none for white balance on raw files.
  std::optional<double> default_value(const params::Param& param) const;
  // The "Look" object, or nullptr.
  const nlohmann::json* look() const;
  // The Look's name, else "CameraProfile", when a text.
  std::optional<std::string> profile() const;
  // A tone-curve channel (0 master, 1 red, 2 green, 3 blue), values rounded to whole numbers.
  std::optional<CurvePoints> curve(int channel) const;
  // True when any extended (more than 16 points) tone-curve key is present.
  bool extended_curves() const;
  // True when the group's panel is switched off in Lightroom.
  bool panel_off(params::Group group) const;
  // 0 to 3 for the upright photo and its quarter turns, 4 for mirrored or unknown.
  std::uint8_t orientation() const;
  Crop crop() const;
  // The crop geometry for the photo's full pixel size, or why there is none.
  velmo::Result<crop::Geometry, std::string> geometry(std::uint32_t width, std::uint32_t height) const;
};

// The develop dumps compiled into the program, each for a photo at Lightroom Classic's defaults:
// a raw file in colour (its values are the raw defaults, its Look the built-in colour look), a
// raw file in black and white (its Look the built-in monochrome look) and a rendered file (its
// values are the rendered defaults).
namespace defaults {

class Dump {
 public:
  enum Which : std::uint8_t { RawColour, RawMonochrome, Rendered };
  constexpr explicit Dump(Which which) : which_(which) {}

  // The embedded text.
  std::string_view text() const;
  // The dump parsed once, on first use; a text that does not parse stops the program.
  const nlohmann::json& get() const;
  const nlohmann::json& operator*() const { return get(); }
  const nlohmann::json* operator->() const { return &get(); }

 private:
  Which which_;
};

inline constexpr Dump RAW{Dump::RawColour};
inline constexpr Dump MONOCHROME{Dump::RawMonochrome};
inline constexpr Dump RENDERED{Dump::Rendered};

}  // namespace defaults

}  // namespace velmo_core::photo
