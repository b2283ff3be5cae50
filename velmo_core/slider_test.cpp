/*
 * Tests Seen's repeated-name check and Slider::check. An Exposure slider with a signed two-decimal
 * formatter and a Contrast slider without one show how values, notes and refusals come out. Each
 * case gives the input, the expected value, the note and any refusal text.
 */
#include "velmo_core/slider.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/numbers.h"

namespace velmo_core::slider {
namespace {

TEST(Seen, SecondUseOfANameIsAProblem) {
  Seen seen;
  EXPECT_FALSE(seen.first("Exposure"));
  // Names compare by exact bytes, so a case difference is a new name.
  EXPECT_FALSE(seen.first("exposure"));  // exact text only
  auto again = seen.first("Exposure");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_string(), "Exposure: given more than once in this batch");
  EXPECT_EQ(seen.names, (std::vector<std::string>{"Exposure", "exposure"}));
}

TEST(Slider, Check) {
  Slider exposure{"-5.00 to 5.00", "Exposure",
                  [](double x) { return (x > 0 ? "+" : "") + velmo::numbers::fixed(x, 2); },
                  -5, 5, 2};
  // -0.125 shows halves rounding away from zero. -5.0000000001 lies inside the slack and moves by
  // less than 1e-9, so it gets no note.
  struct Case {
    double in;
    double out;
    const char* note;     // empty: none
    const char* problem;  // set: refused
  } cases[] = {
      {0.333, 0.33, "Exposure 0.333 was rounded to +0.33", nullptr},
      {1, 1, "", nullptr},
      {-0.125, -0.13, "Exposure -0.125 was rounded to -0.13", nullptr},
      {5.004, 5, "Exposure 5.004 was rounded to +5.00", nullptr},
      {-5.0000000001, -5, "", nullptr},  // within the slack and rounded
      {7, 0, "", "Exposure: 7 is outside the allowed range -5.00 to 5.00"},
      {5.005, 0, "", "Exposure: 5.005 is outside the allowed range -5.00 to 5.00"},
      {std::nan(""), 0, "", "Exposure: the value must be a number"},
      {std::numeric_limits<double>::infinity(), 0, "", "Exposure: the value must be a number"},
  };
  for (const auto& c : cases) {
    auto r = exposure.check(c.in);
    if (c.problem) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().to_string(), c.problem);
      continue;
    }
    ASSERT_TRUE(r) << c.in;
    EXPECT_DOUBLE_EQ(r->value, c.out);
    EXPECT_EQ(r->note.value_or(""), c.note) << c.in;
  }
  // Without a format, the note uses the shortest number text, "10" rather than "10.00"; -10.5
  // rounds away from zero to -11.
  Slider contrast{"-100 to 100", "Contrast", nullptr, -100, 100, 0};
  EXPECT_EQ(contrast.check(10.4)->value, 10);
  EXPECT_EQ(contrast.check(-10.5)->value, -11);
  EXPECT_EQ(*contrast.check(10.4)->note, "Contrast 10.4 was rounded to 10");
  EXPECT_EQ(Slider::problem("Amount").to_string(), "Amount: the value must be a number");
}

}  // namespace
}  // namespace velmo_core::slider
