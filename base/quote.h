// Debug-style quoting that some of the system's texts reproduce: "…" with escapes, Some("x"), None.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::quote {

// Between double quotes; double quotes, backslashes and control characters escaped with a
// backslash (\", \\, \n, \r, \t, \0, others as \u{1b}). Invalid UTF-8 shows as U+FFFD.
std::string debug(std::string_view s);

// Some("x") or None.
std::string debug_option(const std::optional<std::string>& s);

}  // namespace velmo::quote
