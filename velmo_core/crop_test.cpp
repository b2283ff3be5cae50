#include "velmo_core/crop.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmo_core/photo.h"

namespace velmo_core::crop {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_near(Point got, Point want, const std::string& what) {
  EXPECT_NEAR(got.first, want.first, 1e-9) << what;
  EXPECT_NEAR(got.second, want.second, 1e-9) << what;
}

// Lightroom's crop keys for a turned rectangle of cw x ch sensor pixels whose top-left corner is
// at (x0, y0) pixels, on a sensor of ws x hs pixels.
photo::Crop turned(double x0, double y0, double cw, double ch, double degrees, double ws, double hs) {
  const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const double x1 = x0 + cw * c - ch * s, y1 = y0 + cw * s + ch * c;
  return {x0 / ws, y0 / hs, x1 / ws, y1 / hs, degrees};
}

TEST(Geometry, OrientationMapsAreInverse) {
  for (std::uint8_t o = 0; o < 4; ++o) {
    auto [u, v] = unorient(o, 0.2, 0.7);
    expect_near(orient(o, u, v), {0.2, 0.7}, "orientation " + std::to_string(o));
  }
  expect_near(unorient(1, 0.2, 0.7), {0.7, 0.8}, "1");
  expect_near(unorient(3, 0.2, 0.7), {0.3, 0.2}, "3");
}

TEST(Geometry, ConversionsRoundTripInEveryOrientationAndTurn) {
  // A 6000 x 4000 photo as shown; turned crops built from their pixel sides.
  for (std::uint8_t o = 0; o < 4; ++o) {
    for (double angle : {0.0, 12.5, -30.0, 45.0}) {
      const Geometry whole{0, 0, 1, 1, 0, 6000, 4000, o};
      const auto [ws, hs] = whole.sensor_size();
      const photo::Crop c = turned(0.3 * ws, 0.1 * hs, 0.45 * ws, 0.5 * hs, angle, ws, hs);
      const Geometry g = whole.with_crop(c);
      const std::string what = "orientation " + std::to_string(o) + " angle " + std::to_string(angle);

      expect_near(g.sides(), {0.45 * ws, 0.5 * hs}, what);
      const bool quarter = o == 1 || o == 3;
      expect_near(g.shown_size(), quarter ? Point{0.5 * hs, 0.45 * ws} : Point{0.45 * ws, 0.5 * hs}, what);
      const auto [w, h] = cropped_size(c, whole);
      EXPECT_EQ(w, static_cast<std::uint32_t>(std::lround(g.shown_size().first))) << what;
      EXPECT_EQ(h, static_cast<std::uint32_t>(std::lround(g.shown_size().second))) << what;

      for (Point p : {Point{0, 0}, Point{1, 1}, Point{0.25, 0.8}, Point{-0.2, 1.3}}) {
        const auto [sx, sy] = g.render_to_sensor(p.first, p.second);
        expect_near(g.sensor_to_render(sx, sy), p, what);
      }
      // The render's top-left corner is the crop's stored (left, top) only when upright.
      if (o == 0) expect_near(g.render_to_sensor(0, 0), {c.left, c.top}, what);
      // The outline on the full image is the rendered corners, carried through the sensor.
      const auto corners = g.crop_on_full();
      const Point render[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int i = 0; i < 4; ++i) {
        const auto [sx, sy] = g.render_to_sensor(render[i].first, render[i].second);
        expect_near(corners[i], orient(o, sx, sy), what);
      }
    }
  }
}

TEST(Geometry, QuarterTurnsOfTheWholeImage) {
  const Geometry g{0, 0, 1, 1, 0, 4000, 6000, 1};
  expect_near(g.render_to_sensor(0, 0), {0, 1}, "top-left");
  expect_near(g.sensor_size(), {6000, 4000}, "sensor");
  expect_near(g.shown_size(), {4000, 6000}, "shown");
  const auto corners = g.crop_on_full();
  const Point square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) expect_near(corners[i], square[i], "corner " + std::to_string(i));

  // Half a turn: the crop's sensor rectangle shows rotated on the full image.
  const Geometry half{0.1, 0.2, 0.6, 0.7, 0, 1000, 1000, 2};
  const auto outline = half.crop_on_full();
  expect_near(outline[0], {0.4, 0.3}, "top-left");
  expect_near(outline[2], {0.9, 0.8}, "bottom-right");
}

TEST(Geometry, CroppedSizesRoundHalvesAndNeverGoNegative) {
  const Geometry g{0, 0, 1, 1, 0, 1001, 3, 0};
  EXPECT_EQ(cropped_size(photo::Crop{0, 0, 0.5, 0.5, 0}, g), (std::pair<std::uint32_t, std::uint32_t>{501, 2}));
  EXPECT_EQ(cropped_size(photo::Crop{0.5, 0.5, 0, 0, 0}, g), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  const Geometry turned_quarter{0, 0, 1, 1, 0, 4000, 6000, 3};
  EXPECT_EQ(cropped_size(photo::Crop{0, 0, 1, 0.5, 0}, turned_quarter),
            (std::pair<std::uint32_t, std::uint32_t>{2000, 6000}));
}

TEST(Frames, RelativeWords) {
  const std::pair<const char*, Relative::Value> ok[] = {
      {"", Relative::Render}, {"  Render ", Relative::Render}, {"FULL", Relative::Full},
      {"full image", Relative::Full}, {"Full Frame\t", Relative::Full},
  };
  for (auto [text, want] : ok) {
    auto r = Relative::parse(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"  Whole  ", R"(frame "whole" is not "render" or "full")"},
      {"a\"b\\", R"(frame "a\"b\\" is not "render" or "full")"},
      {"full  image", R"(frame "full  image" is not "render" or "full")"},
  };
  for (auto [text, message] : bad) EXPECT_EQ(Relative::parse(text).error(), message) << text;
}

TEST(Frames, AspectWordsAndRatios) {
  const std::pair<const char*, Aspect> ok[] = {
      {"", {Aspect::Free}},         {" Any ", {Aspect::Free}},       {"none", {Aspect::Free}},
      {"Original", {Aspect::Original}}, {"as shot", {Aspect::Original}}, {"AS-SHOT", {Aspect::Original}},
      {"16X9", {Aspect::Ratio, 16, 9}}, {"4/5", {Aspect::Ratio, 4, 5}}, {"4x5", {Aspect::Ratio, 4, 5}},
      {" 3:2 ", {Aspect::Ratio, 3, 2}}, {"19.9:1", {Aspect::Ratio, 19.9, 1}},
      {"+1:.5", {Aspect::Ratio, 1, 0.5}}, {"1e1:9", {Aspect::Ratio, 10, 9}},
  };
  for (const auto& [text, want] : ok) {
    auto a = Aspect::parse(text);
    ASSERT_TRUE(a) << text << ": " << a.error();
    EXPECT_EQ(*a, want) << text;
  }
  for (const char* text : {"4 : 5", "20:1", "1:20", "4:5:6", "0:1", "-4:5", "inf:1", "nan:1", ":5",
                           "square", "4:", "1e400:1"}) {
    auto a = Aspect::parse(text);
    ASSERT_FALSE(a) << text;
    EXPECT_EQ(a.error(), "aspect \"" + std::string(text) +
                             "\" is not \"free\", \"original\" or a ratio like \"4:5\"");
  }
  EXPECT_EQ(Aspect::parse("  Wide Screen ").error(),
            R"(aspect "  Wide Screen " is not "free", "original" or a ratio like "4:5")");
}

TEST(Frames, Validation) {
  const std::pair<Frame, const char*> cases[] = {
      {{0, 0, 1, 1, 0}, nullptr},
      {{0.1, 0.2, 0.9, 0.8, -45}, nullptr},
      {{0.5, 0, 0.55, 1, 0}, nullptr},
      {{0.5, 0, 0.54, 1, 0}, "left must be less than right and top less than bottom, and each side at least "
                             "0.05 of the image"},
      {{0, 0.6, 1, 0.2, 0}, "left must be less than right and top less than bottom, and each side at least "
                            "0.05 of the image"},
      {{0, 0, 1, 1, 45.0000001}, "angle = 45.0000001 is outside -45 to 45 degrees"},
      {{0, 0, 1, 1, -50}, "angle = -50 is outside -45 to 45 degrees"},
      {{-0.125, 2, 1, 1, 0}, "left = -0.125 is outside 0 to 1 (fractions of the image)"},
      {{0, 0, 1, 1.5, 90}, "bottom = 1.5 is outside 0 to 1 (fractions of the image)"},
      {{0, 0, 1, 2, kNaN}, "left, top, right, bottom and angle must be numbers"},
      {{0, 0, INFINITY, 1, 0}, "left, top, right, bottom and angle must be numbers"},
  };
  for (const auto& [frame, message] : cases) {
    auto got = validate(frame);
    if (!message)
      EXPECT_FALSE(got) << *got;
    else
      EXPECT_EQ(got, message);
  }
}

TEST(Frames, FittingToAnAspectKeepsTheCentre) {
  const Geometry photo{0, 0, 1, 1, 0, 6000, 4000, 0};
  const Frame all{0, 0, 1, 1, 3};
  const Frame square = fit_aspect(all, Aspect{Aspect::Ratio, 1, 1}, photo);
  EXPECT_NEAR(square.left, 1.0 / 6, 1e-12);
  EXPECT_NEAR(square.right, 5.0 / 6, 1e-12);
  EXPECT_NEAR(square.top, 0, 1e-12);
  EXPECT_NEAR(square.bottom, 1, 1e-12);
  EXPECT_EQ(square.angle, 3);
  EXPECT_EQ(fit_aspect(all, Aspect{Aspect::Free}, photo), all);

  // A tall request narrowed to 16:9 shrinks its height only.
  const Frame wide = fit_aspect(Frame{0.2, 0.1, 0.6, 0.9, 0}, Aspect{Aspect::Ratio, 16, 9}, photo);
  EXPECT_NEAR(wide.left, 0.2, 1e-12);
  EXPECT_NEAR(wide.right, 0.6, 1e-12);
  EXPECT_NEAR((wide.bottom - wide.top) * 4000 * 16, (wide.right - wide.left) * 6000 * 9, 1e-6);
  EXPECT_NEAR((wide.top + wide.bottom) / 2, 0.5, 1e-12);

  // Original takes the stored pixel size, on a render of a turned crop.
  const Geometry portrait{0, 0, 1, 0.5, 0, 4000, 6000, 1};  // shows 2000 x 6000
  const Frame orig = fit_aspect(all, Aspect{Aspect::Original}, portrait);
  const auto [sw, sh] = portrait.shown_size();
  EXPECT_NEAR((orig.right - orig.left) * sw / ((orig.bottom - orig.top) * sh), 4000.0 / 6000, 1e-12);
  EXPECT_NEAR(orig.left, 0, 1e-12);
  EXPECT_NEAR(orig.top, 0.25, 1e-12);
}

TEST(Frames, AspectLabels) {
  const std::tuple<std::uint32_t, std::uint32_t, const char*> cases[] = {
      {0, 0, "1:1"},         {6000, 4000, "3:2"},   {4000, 6000, "2:3"},   {6500, 2400, "65:24"},
      {1000, 2350, "1:2.35"}, {2350, 1000, "2.35:1"}, {1920, 1080, "16:9"},  {1009, 1000, "1:1"},
      {1010, 1000, "1.01:1"}, {1850, 1000, "1.85:1"}, {7, 5, "7:5"},         {100, 0, "100.00:1"},
  };
  for (auto [w, h, label] : cases) EXPECT_EQ(aspect_label(w, h), label) << w << "x" << h;
}

}  // namespace
}  // namespace velmo_core::crop
