// The pixel size in a JPEG's first frame header, found by walking its markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace bridge_client::jpeg {

// (width, height), or nothing when the bytes reach no frame header.
std::optional<std::pair<std::uint16_t, std::uint16_t>> dimensions(std::string_view bytes);

}  // namespace bridge_client::jpeg
