// Version texts "X.Y.Z", as the update manifest and the window's dismissed update write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace velmo_protocol {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Trimmed, cut at the first "-" or "+", then exactly three "."-separated runs of decimal digits
// that each fit in 64 bits (leading zeros allowed). Nothing otherwise.
std::optional<Version> parse_version(std::string_view text);

}  // namespace velmo_protocol
