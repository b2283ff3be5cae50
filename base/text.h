// UTF-8 text: code-point lengths and cuts, lossy decoding, lower-casing and Unicode White_Space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::text {

bool is_valid_utf8(std::string_view s);
// Every invalid sequence becomes U+FFFD (one per maximal invalid subpart, as Rust and WHATWG do).
std::string from_utf8_lossy(std::string_view bytes);

// Number of code points of valid UTF-8 text.
std::size_t char_count(std::string_view s);
// The first n code points (all of s when it is shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

// Decodes valid UTF-8 into code points, and back.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// Removes White_Space from both ends / splits at runs of it (no empty pieces).
std::string_view trim(std::string_view s);
std::vector<std::string_view> split_white_space(std::string_view s);
// Blank: empty or only White_Space.
bool is_blank(std::string_view s);

// The items with sep between each two.
std::string join(const std::vector<std::string>& items, std::string_view sep);

// An ASCII letter in lower case; every other byte as it is (header names, schemes).
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}
// Equal but for the case of ASCII letters.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Full Unicode lower-casing of valid UTF-8 (final sigma and the dotted capital I included).
std::string to_lower(std::string_view s);

}  // namespace velmo::text
