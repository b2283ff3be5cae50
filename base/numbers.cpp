/*
 * Turns doubles into the system's text forms and reads decimal text back. shortest() is the base
 * form; debug() builds on it, switching to scientific notation below 1e-4 or from 1e16.
 * parse_double() checks the whole syntax by hand before strtod converts it.
 */
#include "base/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace velmo::numbers {

std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  // With no precision given, to_chars writes the shortest fixed-notation text that reads back to
  // v. The buffer holds the full fixed form of any finite double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string debug(double v) {
  if (std::isnan(v) || std::isinf(v)) return shortest(v);
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-4 || a >= 1e16)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e+20" -> "1e20", "1.5e-07" -> "1.5e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    // Skips the sign and then leading zeros, but keeps the last digit: "-07" gives i = 2 and the
    // exponent "7".
    std::size_t i = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    return mant + "e" + (neg ? "-" : "") + exp.substr(i);
  }
  std::string s = shortest(v);
  // Whole values get ".0": shortest(2.0) is "2", so the result is "2.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

double round_half_away(double v) { return std::round(v); }

double round_to(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  // round_to(1.25, 1) scales to 12.5, rounds away from zero to 13, and divides back to 1.3.
  return std::round(v * scale) / scale;
}

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (velmo::text::ascii_iequals(body, "inf") || velmo::text::ascii_iequals(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (velmo::text::ascii_iequals(body, "nan")) return std::nan("");
  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so ".5" and "5." pass but "." and "e5" do not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // body is a view that need not end in NUL, so strtod reads a copy; the syntax was already
  // checked.
  std::string copy(body);
  double v = std::strtod(copy.c_str(), nullptr);
  return negative ? -v : v;
}

}  // namespace velmo::numbers
