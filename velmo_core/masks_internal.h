// What the reading and the planning of masks (masks.cpp, masks_plan.cpp) share: small readers of
// the develop settings' JSON that look at a member only when it has the expected type.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velmo_core::masks::internal {

using Json = nlohmann::json;

inline constexpr std::string_view kCorrections = "MaskGroupBasedCorrections";

inline std::string valid(std::string_view text) {
  return velmo::text::is_valid_utf8(text) ? std::string(text) : velmo::text::from_utf8_lossy(text);
}

inline std::string trimmed(std::string_view text) { return std::string(velmo::text::trim(valid(text))); }

inline std::string trimmed_lower(std::string_view text) { return velmo::text::to_lower(trimmed(text)); }

inline std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

inline bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Members of an object, each read only when it has the expected type.
inline const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline const std::string* text_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

inline std::optional<double> number_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

inline bool is_integer(const Json* v, std::int64_t n) {
  if (!v) return false;
  if (v->is_number_unsigned()) return n >= 0 && v->get<std::uint64_t>() == static_cast<std::uint64_t>(n);
  return v->is_number_integer() && v->get<std::int64_t>() == n;
}

inline bool is_false(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }

// The object entries of the corrections array (none when missing or not an array).
inline std::vector<const Json*> correction_objects(const Json& settings) {
  std::vector<const Json*> out;
  const Json* all = member(settings, kCorrections);
  if (!all || !all->is_array()) return out;
  for (const Json& c : *all)
    if (c.is_object()) out.push_back(&c);
  return out;
}

inline std::vector<const Json*> component_objects(const Json& correction) {
  std::vector<const Json*> out;
  const Json* all = member(correction, "CorrectionMasks");
  if (!all || !all->is_array()) return out;
  for (const Json& c : *all)
    if (c.is_object()) out.push_back(&c);
  return out;
}

}  // namespace velmo_core::masks::internal
