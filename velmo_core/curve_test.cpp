/*
 * Tests the curve module with gtest: channel parsing and its key and name, then validate over a
 * table whose expected text is either describe() of the accepted points or the error sentence. The
 * table is followed by the largest accepted point count, and a last test covers the text and flat
 * forms and the linear check.
 */
#include "velmo_core/curve.h"

#include <cmath>

#include <gtest/gtest.h>

namespace velmo_core::curve {
namespace {

TEST(Curve, ChannelNames) {
  // Surrounding white space and mixed case still select Master.
  for (const char* text : {"rgb", " RGB ", "Master", "luminance"})
    EXPECT_EQ(Channel::parse(text), Channel::Master) << text;
  EXPECT_EQ(Channel::parse("\tBlue\n"), Channel::Blue);
  EXPECT_EQ(Channel::parse("GREEN")->key(), "ToneCurvePV2012Green");
  EXPECT_EQ(Channel::parse("rgb")->name(), "master");
  // Near misses such as "reds" or "r" are not accepted as prefixes.
  for (const char* text : {"", "reds", "r", "alpha"}) EXPECT_FALSE(Channel::parse(text)) << text;
}

TEST(Curve, Validate) {
  // rounded says whether exactly one rounding note is expected.
  struct Case {
    std::vector<PointInput> in;
    const char* out;  // describe() of the points, or the error
    bool rounded = false;
  } cases[] = {
      {{{0, 0}, {255, 255}}, "(0,0) (255,255)"},
      {{{0, 0}, {127.6, 130}, {255, 255}}, "(0,0) (128,130) (255,255)", true},
      {{{0.5, 0}, {2.5, 1}}, "(1,0) (3,1)", true},  // halves away from zero
      {{{0, 0}, {100.2, 50}, {100.4, 60}, {255, 255}},
       "x must strictly increase from point to point; (100, 50) is followed by (100, 60)"},
      {{{10, 0}, {5, 5}}, "x must strictly increase from point to point; (10, 0) is followed by (5, 5)"},
      {{{0, 0}}, "a curve needs at least 2 points (the linear curve is (0,0) (255,255))"},
      {{}, "a curve needs at least 2 points (the linear curve is (0,0) (255,255))"},
      {std::vector<PointInput>(17, PointInput{}), "a curve can have at most 16 points; got 17"},
      {{{0, 0}, {0, 256}}, "point (0, 256) is outside 0\u2013255; both coordinates must be in 0\u2013255"},
      {{{-0.5, 1.25}, {3, 3}},
       "point (-0.5, 1.25) is outside 0\u2013255; both coordinates must be in 0\u2013255"},
      {{{0, 0}, {NAN, 1}, {0, 300}}, "curve points must be numbers"},
  };
  for (const auto& c : cases) {
    auto r = validate(c.in);
    if (!r) {
      // A rejected case compares its error with the expected text, so a case that should have
      // passed fails here with the error shown.
      EXPECT_EQ(r.error(), c.out);
      continue;
    }
    EXPECT_EQ(describe(r->points), c.out);
    EXPECT_EQ(r->notes.size(), c.rounded ? 1u : 0u) << c.out;
    if (c.rounded) {
      EXPECT_EQ(r->notes[0], "curve points were rounded to whole numbers");
    }
  }
  std::vector<PointInput> in;
  // Sixteen points at multiples of 17 run from 0 to 255, the largest count validate allows.
  for (int i = 0; i < 16; ++i) in.push_back({i * 17.0, i * 17.0});
  EXPECT_TRUE(validate(in));
}

TEST(Curve, Forms) {
  EXPECT_EQ(describe({}), "");
  EXPECT_EQ(flatten({{0, 0}, {128, 140}}), (std::vector<std::int64_t>{0, 0, 128, 140}));
  EXPECT_TRUE(is_linear({{0, 0}, {255, 255}}));
  EXPECT_FALSE(is_linear({{0, 0}, {128, 128}, {255, 255}}));
}

}  // namespace
}  // namespace velmo_core::curve
