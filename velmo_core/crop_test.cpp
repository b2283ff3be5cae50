#include "velmo_core/crop.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "base/numbers.h"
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

//-----------------------------------------------------------------------------------------------
// [SECTION] Placement
//-----------------------------------------------------------------------------------------------

TEST(Placement, FramesOnUprightTurnedAndQuarterTurnedPhotos) {
  const Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  const Frame all{0, 0, 1, 1, 0};

  // The whole render on the whole image is the whole image, at full size.
  EXPECT_EQ(place(all, whole).value(), (Placement{0, 0, 1, 1, 0, 6000, 4000}));

  // A quarter-turned photo (shown 4000 x 6000): the left half of the render is the lower half of
  // the sensor, and the shown size keeps the shown orientation.
  const Geometry quarter{0, 0, 1, 1, 0, 4000, 6000, 1};
  EXPECT_EQ(place(Frame{0, 0, 0.5, 1, 0}, quarter).value(), (Placement{0, 0.5, 1, 1, 0, 2000, 6000}));

  // A frame given at angle 0 on a turned render keeps the present turn: the whole render places
  // back onto the present crop.
  const photo::Crop turned_crop = turned(1500, 400, 3000, 2000, 10, 6000, 4000);
  const Geometry turned_geometry = whole.with_crop(turned_crop);
  const Placement same = place(all, turned_geometry).value();
  EXPECT_NEAR(same.left, turned_crop.left, 1e-6);
  EXPECT_NEAR(same.top, turned_crop.top, 1e-6);
  EXPECT_NEAR(same.right, turned_crop.right, 1e-6);
  EXPECT_NEAR(same.bottom, turned_crop.bottom, 1e-6);
  EXPECT_EQ(same.angle, 10);
  EXPECT_EQ(same.width, 3000u);
  EXPECT_EQ(same.height, 2000u);

  // Rounding: 6 decimals for the edges, 2 for the angle.
  const Placement small = place(Frame{0.3, 0.3, 0.6, 0.7, 1.23456}, whole).value();
  EXPECT_EQ(small.angle, 1.23);
  EXPECT_EQ(small.left, velmo::numbers::round_to(small.left, 6));
  EXPECT_EQ(small.width, 1800u);
  EXPECT_EQ(small.height, 1600u);
}

TEST(Placement, Refusals) {
  const std::string edge =
      "the turned frame reaches past the edge of the photo; make it smaller or move it in";
  const Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  // A geometry already turned by 40 degrees, with a crop well inside the photo.
  const Geometry forty = whole.with_crop(turned(2500, 200, 1500, 1000, 40, 6000, 4000));
  const Frame centre{0.45, 0.45, 0.55, 0.55, 0};

  const std::tuple<Frame, Geometry, std::string> cases[] = {
      {Frame{0, 0, 1, 1, 5}, whole, edge},
      {Frame{0.45, 0.45, 0.55, 0.55, 6}, forty, "the angle would become 46.0\u00b0 in Lightroom, outside -45 to 45"},
      {Frame{0.45, 0.45, 0.55, 0.55, -86}, forty, "angle = -86 is outside -45 to 45 degrees"},
      {Frame{0.5, 0, 0.54, 1, 0}, whole,
       "left must be less than right and top less than bottom, and each side at least 0.05 of the image"},
      // Half a pixel of slack, not more: the geometry's own crop starts 0.6 px left of the photo.
      {Frame{0, 0, 1, 1, 0}, Geometry{-0.0006, 0, 1, 1, 0, 1000, 1000, 0}, edge},
  };
  for (const auto& [frame, geometry, message] : cases) {
    auto placed = place(frame, geometry);
    ASSERT_FALSE(placed.has_value()) << message;
    EXPECT_EQ(placed.error(), message);
  }

  // A sum of exactly 45 passes the angle test.
  EXPECT_EQ(place(Frame{centre.left, centre.top, centre.right, centre.bottom, 5}, forty).value().angle, 45);
  // 0.4 px outside is within the slack and is clamped to the edge.
  const Placement slack = place(Frame{0, 0, 1, 1, 0}, Geometry{-0.0004, 0, 1, 1, 0, 1000, 1000, 0}).value();
  EXPECT_EQ(slack.left, 0);
  EXPECT_EQ(slack.right, 1);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Reframing
//-----------------------------------------------------------------------------------------------

TEST(Reframing, CutsSidesAndSentences) {
  const Geometry photo{0, 0, 1, 1, 0, 1000, 1000, 0};
  const photo::Crop whole{0, 0, 1, 1, 0};

  const Reframe same = reframe(whole, whole, photo);
  EXPECT_EQ(same, (Reframe{1000, 1000, 1000, 1000, 1, 0, 0, 0, 0, false}));
  EXPECT_FALSE(same.lost());
  EXPECT_EQ(same.sides(), "nothing");

  const struct {
    photo::Crop kept;
    bool lost;
    const char* sides;
  } cases[] = {
      {{0, 0.05, 1, 1, 0}, true, "5 % of the height at the top"},
      {{0.1, 0.05, 0.8, 1, 0}, true,
       "10 % of the width on the left, 5 % of the height at the top and 20 % of the width on the right"},
      {{0, 0, 1, 0.88, 0}, true, "12 % of the height at the bottom"},
      {{0, 0, 0.9951, 1, 0}, false, "nothing"},  // 0.0049 is neither lost nor named
      {{0, 0.005, 1, 1, 0}, true, "1 % of the height at the top"},
  };
  for (const auto& c : cases) {
    const Reframe r = reframe(whole, c.kept, photo);
    EXPECT_EQ(r.lost(), c.lost) << c.sides;
    EXPECT_EQ(r.sides(), c.sides);
    EXPECT_FALSE(r.reaches_out);
  }

  // A compared crop larger than the reference reaches out and loses nothing.
  const Reframe out = reframe({0.1, 0.1, 0.9, 0.9, 0}, whole, photo);
  EXPECT_TRUE(out.reaches_out);
  EXPECT_FALSE(out.lost());
  EXPECT_NEAR(out.kept_area, 1 / 0.64, 1e-12);

  // Lightroom turning the crop inward (Constrain Crop after a transform) on a 6000 x 4000 photo.
  const Geometry wide{0, 0, 1, 1, 0, 6000, 4000, 0};
  const Reframe shrunk = reframe(whole, {0.05, 0, 1, 0.8, 0}, wide);
  EXPECT_EQ(shrunk.by_lightroom("after the transform changed"),
            "Lightroom cropped the photo by itself (after the transform changed): the frame went "
            "from 6000x4000 to 5700x3200 px, keeping 76 % of the area it had; it cut away 5 % of "
            "the width on the left and 20 % of the height at the bottom. The crop tool's reset "
            "brings back the whole image, and a crop in full-image fractions can choose another "
            "frame");
}

TEST(Reframing, TurnedCropsCompareInTheReferenceRender) {
  // The kept crop is the reference crop turned about its centre: its corners leave the
  // reference's frame on every side.
  const Geometry photo{0, 0, 1, 1, 0, 6000, 4000, 3};
  const auto [ws, hs] = photo.sensor_size();
  const photo::Crop reference = turned(1000, 1000, 2000, 2000, 0, ws, hs);
  const photo::Crop kept = turned(1000, 1000, 1800, 1800, 0, ws, hs);
  const Reframe r = reframe(reference, kept, photo);
  EXPECT_EQ(r.before_width, 2000u);
  EXPECT_EQ(r.after_height, 1800u);
  EXPECT_NEAR(r.kept_area, 0.81, 1e-12);
  // Sensor right and bottom lost 10 %; orientation 3 shows the sensor's bottom on the right and
  // its right at the top.
  EXPECT_NEAR(r.cut_left, 0, 1e-9);
  EXPECT_NEAR(r.cut_top, 0.1, 1e-9);
  EXPECT_NEAR(r.cut_right, 0.1, 1e-9);
  EXPECT_NEAR(r.cut_bottom, 0, 1e-9);
  EXPECT_EQ(r.sides(), "10 % of the height at the top and 10 % of the width on the right");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Overlays
//-----------------------------------------------------------------------------------------------

RgbImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  RgbImage image(w, h);
  std::fill(image.pixels.begin(), image.pixels.end(), value);
  return image;
}

std::tuple<int, int, int> rgb(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2]};
}

const std::tuple<int, int, int> kYellow{255, 212, 0};
const std::tuple<int, int, int> kCyan{0, 220, 255};

TEST(Overlays, ProposalBorderThirdsAndDarkening) {
  // 4000 px wide: a 10 px border and thirds lines 10 px wide.
  RgbImage big = filled(4000, 100, 0);
  draw_proposal(big, Frame{0, 0, 1, 1, 0});
  EXPECT_EQ(rgb(big, 0, 50), kYellow);
  EXPECT_EQ(rgb(big, 9, 50), kYellow);
  EXPECT_EQ(rgb(big, 10, 50), std::make_tuple(0, 0, 0));
  EXPECT_EQ(rgb(big, 2000, 9), kYellow);
  EXPECT_EQ(rgb(big, 2000, 10), std::make_tuple(0, 0, 0));
  // The left thirds line lies at x = 1333.3: 1328 to 1337, black turned half-white.
  EXPECT_EQ(rgb(big, 1327, 50), std::make_tuple(0, 0, 0));
  EXPECT_EQ(rgb(big, 1328, 50), std::make_tuple(127, 127, 127));
  EXPECT_EQ(rgb(big, 1337, 50), std::make_tuple(127, 127, 127));
  EXPECT_EQ(rgb(big, 1338, 50), std::make_tuple(0, 0, 0));

  // 600 x 400: a 2 px border and 2 px thirds lines; outside the frame 200 becomes 70 and white
  // stays white on a thirds line.
  RgbImage small = filled(600, 400, 200);
  draw_proposal(small, Frame{0.25, 0.25, 0.75, 0.75, 0});
  EXPECT_EQ(rgb(small, 10, 10), std::make_tuple(70, 70, 70));
  EXPECT_EQ(rgb(small, 149, 200), std::make_tuple(70, 70, 70));
  EXPECT_EQ(rgb(small, 150, 200), kYellow);
  EXPECT_EQ(rgb(small, 151, 200), kYellow);
  EXPECT_EQ(rgb(small, 152, 200), std::make_tuple(200, 200, 200));
  EXPECT_EQ(rgb(small, 249, 200), std::make_tuple(227, 227, 227));  // thirds at x = 250
  EXPECT_EQ(rgb(small, 250, 200), std::make_tuple(227, 227, 227));
  EXPECT_EQ(rgb(small, 251, 200), std::make_tuple(200, 200, 200));
  RgbImage white = filled(600, 400, 255);
  draw_proposal(white, Frame{0.25, 0.25, 0.75, 0.75, 0});
  EXPECT_EQ(rgb(white, 250, 200), std::make_tuple(255, 255, 255));
  // 180 * 0.35 is just below 63 in doubles, so it truncates to 62.
  RgbImage grey = filled(600, 400, 180);
  draw_proposal(grey, Frame{0.25, 0.25, 0.75, 0.75, 0});
  EXPECT_EQ(rgb(grey, 10, 10), std::make_tuple(62, 62, 62));

  // A turned frame: the photo's corners fall outside, the centre stays.
  RgbImage turned_image = filled(600, 400, 100);
  draw_proposal(turned_image, Frame{0.1, 0.1, 0.9, 0.9, 20});
  EXPECT_EQ(rgb(turned_image, 590, 40), std::make_tuple(35, 35, 35));
  EXPECT_EQ(rgb(turned_image, 300, 200), std::make_tuple(100, 100, 100));
}

TEST(Overlays, OutlineWidthsAndDegenerateOutlines) {
  // 6000 px wide: a line 20 px thick (half-width 10), centred on y = 30.
  RgbImage big = filled(6000, 60, 0);
  const std::array<Point, 4> line = {Point{0.1, 0.5}, Point{0.9, 0.5}, Point{0.9, 0.5}, Point{0.1, 0.5}};
  draw_outline(big, line);
  EXPECT_EQ(rgb(big, 3000, 19), std::make_tuple(0, 0, 0));
  EXPECT_EQ(rgb(big, 3000, 20), kCyan);
  EXPECT_EQ(rgb(big, 3000, 39), kCyan);
  EXPECT_EQ(rgb(big, 3000, 40), std::make_tuple(0, 0, 0));
  // The ends are round: 9.5 px past the end along the line is painted, 10.5 px is not.
  EXPECT_EQ(rgb(big, 5409, 30), kCyan);
  EXPECT_EQ(rgb(big, 5410, 30), std::make_tuple(0, 0, 0));

  // 600 x 400: half-width 1.25, two rows painted.
  RgbImage small = filled(600, 400, 0);
  draw_outline(small, {Point{0.1, 0.5}, Point{0.9, 0.5}, Point{0.9, 0.5}, Point{0.1, 0.5}});
  EXPECT_EQ(rgb(small, 300, 198), std::make_tuple(0, 0, 0));
  EXPECT_EQ(rgb(small, 300, 199), kCyan);
  EXPECT_EQ(rgb(small, 300, 200), kCyan);
  EXPECT_EQ(rgb(small, 300, 201), std::make_tuple(0, 0, 0));

  // Four equal points paint a disc of radius 1.25 about the point.
  RgbImage dot = filled(600, 400, 0);
  const Point p{0.5, 0.5};  // (300, 200)
  draw_outline(dot, {p, p, p, p});
  int painted = 0;
  for (std::uint32_t y = 190; y < 210; ++y)
    for (std::uint32_t x = 290; x < 310; ++x) painted += rgb(dot, x, y) == kCyan;
  EXPECT_EQ(painted, 4);  // the centres (299.5 | 300.5, 199.5 | 200.5) are 0.71 px away
  EXPECT_EQ(rgb(dot, 300, 200), kCyan);
  EXPECT_EQ(rgb(dot, 301, 200), std::make_tuple(0, 0, 0));

  // Points far outside the image paint nothing and do not fail.
  RgbImage far = filled(60, 40, 0);
  draw_outline(far, {Point{-5, -5}, Point{-4, -5}, Point{-4, -4}, Point{-5, -4}});
  EXPECT_EQ(std::count(far.pixels.begin(), far.pixels.end(), 0), 60 * 40 * 3);
}

TEST(Overlays, JpegInAndOut) {
  const std::string render = encode(filled(600, 400, 200)).value();
  ASSERT_EQ(render.substr(0, 2), "\xFF\xD8");

  const RgbImage proposed = decode(overlay(render, Frame{0.25, 0.25, 0.75, 0.75, 0}).value()).value();
  ASSERT_EQ(proposed.width, 600u);
  ASSERT_EQ(proposed.height, 400u);
  auto near = [](std::tuple<int, int, int> got, std::tuple<int, int, int> want) {
    return std::abs(std::get<0>(got) - std::get<0>(want)) <= 6 &&
           std::abs(std::get<1>(got) - std::get<1>(want)) <= 6 &&
           std::abs(std::get<2>(got) - std::get<2>(want)) <= 6;
  };
  EXPECT_TRUE(near(rgb(proposed, 20, 20), {70, 70, 70}));
  EXPECT_TRUE(near(rgb(proposed, 200, 150), {200, 200, 200}));

  // The outline of a centred crop, with a proposal of the left half under it.
  const Geometry cropped{0.25, 0.25, 0.75, 0.75, 0, 600, 400, 0};
  const RgbImage outlined =
      decode(outline(render, cropped.crop_on_full(), Frame{0, 0, 0.5, 1, 0}).value()).value();
  EXPECT_TRUE(near(rgb(outlined, 500, 200), {70, 70, 70}));      // right of the proposal
  EXPECT_TRUE(near(rgb(outlined, 400, 100), {0, 220, 255}));     // the outline's top side
  EXPECT_TRUE(near(rgb(outlined, 200, 100), {0, 220, 255}));     // drawn over the proposal
  EXPECT_TRUE(near(rgb(outlined, 50, 300), {200, 200, 200}));    // inside the proposal

  // Bytes that are not an image.
  for (auto result : {overlay("not a jpeg", Frame{}), outline("", cropped.crop_on_full(), std::nullopt)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("cannot decode the render: ", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string("cannot decode the render: ").size());
  }
}

}  // namespace
}  // namespace velmo_core::crop
