/*
 * Table tests for the three credit helpers, covering truncation, sign, rounding, saturation and
 * non-finite input.
 */
#include "velmo_protocol/credits.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmo_protocol {
namespace {

TEST(CreditsTest, FormatCredits) {
  // -5000 and -9999 truncate to zero hundredths and show no sign. Both int64 limits print the same
  // magnitude, because truncation drops the last four digits.
  struct {
    std::int64_t micro;
    const char* text;
  } cases[] = {{0, "0.00"},          {1234567, "1.23"},        {5000, "0.00"},
               {-5000, "0.00"},      {-9999, "0.00"},          {-10000, "-0.01"},
               {-123456789, "-123.45"}, {100000000, "100.00"},
               {std::numeric_limits<std::int64_t>::min(), "-9223372036854.77"},
               {std::numeric_limits<std::int64_t>::max(), "9223372036854.77"}};
  for (const auto& c : cases) EXPECT_EQ(format_credits(c.micro), c.text) << c.micro;
}

TEST(CreditsTest, MicroCreditsOfDollars) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The table expects 0.0000004 to round to 0, and 0.0000005 and 0.0000025 to round away from zero
  // before the times-100. The last two cases are too large after scaling and saturate.
  struct {
    double dollars;
    std::int64_t micro;
  } cases[] = {{1.0, 100000000}, {0.01, 1000000}, {0.0000004, 0}, {0.0000005, 100},
               {0.0000025, 300}, {-1.0, 0},       {0.0, 0},        {-0.0, 0},
               {NAN, 0},         {INFINITY, 0},   {1e20, max},     {92233720368.548, max}};
  for (const auto& c : cases) EXPECT_EQ(micro_credits_of_dollars(c.dollars), c.micro) << c.dollars;
}

TEST(CreditsTest, PlanName) {
  EXPECT_EQ(plan_name("basic"), "Basic");
  EXPECT_EQ(plan_name("pro"), "Pro");
  // Only the exact lower-case codes are renamed; any other text, the empty one included, passes
  // through.
  EXPECT_EQ(plan_name("Basic"), "Basic");
  EXPECT_EQ(plan_name("PRO"), "PRO");
  EXPECT_EQ(plan_name(""), "");
}

}  // namespace
}  // namespace velmo_protocol
