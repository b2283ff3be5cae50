// Credits and plans as the window shows them. Amounts are micro-credits: 1 credit is 1,000,000
// micro-credits, and one dollar is worth 100 credits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo_protocol {

// Whole credits, ".", two digits of hundredths (truncated toward zero); "-" only from -0.01 down.
std::string format_credits(std::int64_t micro_credits);
// Dollars in micro-credits: d * 1e6 rounded half away from zero, times 100, saturating; 0 for
// amounts that are not positive finite numbers.
std::int64_t micro_credits_of_dollars(double dollars);
// "basic" -> "Basic", "pro" -> "Pro", anything else as it is.
std::string plan_name(std::string_view plan);

}  // namespace velmo_protocol
