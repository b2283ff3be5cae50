/*
 * Converts micro-credit amounts to display text and dollars to micro-credits, and maps plan codes
 * to display names. The three functions share no state.
 */
#include "velmo_protocol/credits.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace velmo_protocol {

std::string format_credits(std::int64_t m) {
  // Integer division truncates, so -9999 gives 0 hundredths and prints "0.00" with no sign.
  // INT64_MIN divided by 10000 is small enough to negate without overflow.
  std::int64_t hundredths = m / 10000;  // truncated toward zero
  std::uint64_t abs = hundredths < 0 ? static_cast<std::uint64_t>(-hundredths)
                                     : static_cast<std::uint64_t>(hundredths);
  char buf[48];
  // Example: 1234567 gives 123 hundredths, which prints as 1 and 23, so "1.23".
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", hundredths < 0 ? "-" : "",
                static_cast<unsigned long long>(abs / 100),
                static_cast<unsigned long long>(abs % 100));
  return buf;
}

std::int64_t micro_credits_of_dollars(double dollars) {
  double r = std::round(dollars * 1e6);  // halves away from zero
  // !(r > 0) also catches NaN, so NaN, both infinities, zero, -0.0 and negatives all give 0.
  if (!std::isfinite(r) || !(r > 0)) return 0;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // 2^63 as a double; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return max;
  auto micro = static_cast<std::int64_t>(r);
  // Multiplying by 100 turns dollar micro-units into micro-credits; comparing with max / 100 first
  // keeps the product in range. Example: 0.0000025 dollars gives 2.5, rounded to 3, then 300.
  if (micro > max / 100) return max;
  return micro * 100;
}

std::string plan_name(std::string_view plan) {
  if (plan == "basic") return "Basic";
  if (plan == "pro") return "Pro";
  return std::string(plan);
}

}  // namespace velmo_protocol
