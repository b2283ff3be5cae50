/*
 * Parses "X.Y.Z" version text into three numbers, using a helper that reads one run of decimal
 * digits without overflowing.
 */
#include "velmo_protocol/version.h"

#include "base/text.h"

namespace velmo_protocol {
namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so v * 10 + d never exceeds UINT64_MAX. A value one above the
    // limit returns nothing.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view t = velmo::text::trim(text);
  // Drops a prerelease or build suffix. When neither sign is present, find gives npos and substr
  // keeps the whole text.
  t = t.substr(0, t.find_first_of("-+"));
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = t.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(t.substr(0, dot));
    if (!n) return std::nullopt;
    parts[i] = *n;
    t = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace velmo_protocol
