// A photo as the Lightroom plug-in describes it, and its develop settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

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

}  // namespace velmo_core::photo
