/*
 * Builds a string's debug-quoted form by decoding it to code points and escaping each one, and
 * wraps optional strings in Some(...) or None.
 */
#include "base/quote.h"

#include <cstdio>

#include "base/text.h"

namespace velmo::quote {

std::string debug(std::string_view s) {
  std::u32string cps = text::decode(s);
  std::string out = "\"";
  for (char32_t c : cps) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& s) {
  return s ? "Some(" + debug(*s) + ")" : "None";
}

}  // namespace velmo::quote
