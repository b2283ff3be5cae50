// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded with "=").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::base64 {

std::string encode(std::string_view bytes);
// Nothing when the text is not padded standard Base64.
std::optional<std::string> decode(std::string_view text);

}  // namespace velmo::base64
