/*
 * Tests the measure code, which reads the average colour of a small patch around a spot on an RGB
 * render and reports it as Lab, sRGB and Lightroom percentages. The tests also cover the clipped,
 * gamut-edge and uneven flags, patch sizing and placement, spot validation, labels, the JSON
 * record of a reading, close-up images, render decoding and the settings that move the frame. Most
 * cases use flat images from the test helpers, so every pixel in a patch is equal and the expected
 * figures depend only on the colour.
 */
#include "velmo_core/measure.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/test_images.h"
#include "velmo_core/colour.h"

namespace velmo_core::measure {
namespace {

using velmo::testing::images::flat;

using Strings = std::vector<std::string>;

// A 100 x 100 flat image read at its centre with the default size and index 1; the default 0.01 of
// the long edge is 1 px, raised to the 5 px minimum shown in describe().
Reading read_uniform(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return read(flat(100, 100, r, g, b), Spot{"patch", 0.5, 0.5, 0}, 1);
}

TEST(Measure, ReadsKnownPatches) {
  // Lab D50 of the sRGB primaries and of mid grey, as colour references publish them.
  struct Case {
    std::uint8_t r, g, b;
    std::array<double, 3> lab;
  } cases[] = {
      {255, 0, 0, {54.29, 80.81, 69.89}},
      {0, 0, 255, {29.57, 68.30, -112.03}},
      {0, 255, 0, {87.82, -79.29, 80.99}},
      {128, 128, 128, {53.59, 0, 0}},
      {255, 255, 255, {100, 0, 0}},
  };
  for (const auto& c : cases) {
    Reading r = read_uniform(c.r, c.g, c.b);
    // The tolerance of 0.01 matches the two decimals of the reference values; streaming r and g
    // names the failing case.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.lab[i], c.lab[i], 0.01) << int(c.r) << int(c.g);
    EXPECT_EQ(r.srgb, (std::array<std::uint8_t, 3>{c.r, c.g, c.b}));
  }
  // A neutral reads the same in Lightroom's RGB (ProPhoto primaries, sRGB curve) as in sRGB.
  EXPECT_EQ(read_uniform(128, 128, 128).describe(),
            "at x 0.500, y 0.500 (5 px patch): Lab 53.6 0.0 0.0; sRGB 128 128 128; Lightroom R "
            "50.2 G 50.2 B 50.2 %; even (spread ΔE 0.0).");
  // Equal pixels give a spread of exactly zero, not merely a small one.
  EXPECT_EQ(read_uniform(128, 128, 128).spread, 0.0);
  // figures takes linear values: (1, 0, 0) gives the same text as the sRGB red patch above.
  EXPECT_EQ(figures(1, 0, 0).text(), "Lab 54.3 80.8 69.9; sRGB 255 0 0; Lightroom R 75.4 G 34.6 B 13.8 %");
  // Linear values outside 0..1 clamp in sRGB and Lightroom terms.
  EXPECT_EQ(figures(1.5, -0.1, 0).srgb, (std::array<std::uint8_t, 3>{255, 0, 0}));
}

// clipped and gamut_edge are fractions of the patch, so 1 means every pixel. Pure red counts
// toward gamut_edge but not clipped, white counts as clipped, and grey 250 raises neither flag.
TEST(Measure, ClippedAndGamutEdgePixels) {
  struct Case {
    std::uint8_t r, g, b;
    double clipped, edge;
    const char* short_text;
  } cases[] = {
      {255, 0, 0, 0, 1, "patch: L 54 a 81 b 70, sRGB 255 0 0 (beyond sRGB)"},
      {255, 255, 255, 1, 0, "patch: L 100 a 0 b 0, sRGB 255 255 255 (clipped)"},
      {250, 250, 250, 0, 0, "patch: L 98 a 0 b 0, sRGB 250 250 250"},
      {1, 40, 60, 1, 0, "patch: L 14 a -7 b -17, sRGB 1 40 60 (clipped)"},
  };
  for (const auto& c : cases) {
    Reading r = read_uniform(c.r, c.g, c.b);
    EXPECT_EQ(r.clipped, c.clipped);
    EXPECT_EQ(r.gamut_edge, c.edge);
    EXPECT_EQ(r.short_text(), c.short_text);
  }
  EXPECT_EQ(read_uniform(255, 0, 0).describe(),
            "at x 0.500, y 0.500 (5 px patch): Lab 54.3 80.8 69.9; sRGB 255 0 0; Lightroom R 75.4 "
            "G 34.6 B 13.8 %; AT THE EDGE OF sRGB: 100 % of the patch is a saturated colour with a "
            "channel at 0 or 255, so it is probably more saturated than sRGB can hold (Lightroom's "
            "own readout would show more).");
}

TEST(Measure, UnevenPatchWarnsAndAllFlagsShow) {
  // Left half black, right half white; the 5 px patch at 18..22 holds two black columns and
  // three white ones: RMS distance to the mean L* of 60 is sqrt(2400).
  RgbImage img = flat(40, 40, 0, 0, 0);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) img.at(x, y)[0] = img.at(x, y)[1] = img.at(x, y)[2] = 255;
  }
  // A size of 0.1 on the 40 px long edge gives 4 px, raised to 5; the centre 20 minus 5 / 2 = 2
  // puts the patch at 18..22.
  Reading r = read(img, Spot{"edge", 0.5, 0.5, 0.1}, 3);
  EXPECT_EQ(r.patch, 5u);  // 4 raised to the 5-pixel minimum
  // Mean L* is (2 * 0 + 3 * 100) / 5 = 60; the squared distances are 3600, 3600, 1600, 1600 and
  // 1600, averaging 12000 / 5 = 2400.
  EXPECT_NEAR(r.spread, 48.98979485566356, 1e-9);
  EXPECT_EQ(r.warnings(),
            (Strings{"UNEVEN (spread ΔE 49.0): the patch mixes different tones or colours, so the average may "
                         "match nothing in it; aim at a flatter part or use a smaller size",
                     "CLIPPED: 100 % of the patch has a channel at pure white or black"}));
  // Copies with edited fields test the text without a new image; a gamut_edge of 0.06 is enough to
  // add the third flag.
  Reading all = r;
  all.gamut_edge = 0.06;
  EXPECT_EQ(all.short_text().substr(all.short_text().find('(')), "(uneven, clipped, beyond sRGB)");
  EXPECT_EQ(all.warnings().size(), 3u);
  Reading dark = r;
  // Lab values just below zero print as 0 with no minus sign.
  dark.lab = {-0.3, -0.4, 0.2};
  EXPECT_EQ(dark.short_text().substr(0, 20), "edge: L 0 a 0 b 0, s");
}

// Each patch is {size, left, top}: half the size, using integer division, is taken from the
// centre. For example, 3000 x 2000 at size 0 gives 30 px at 1500 - 15 = 1485 and 1000 - 15 = 985.
// At (1, 1) the patch is held inside the image: 3000 - 30 = 2970.
TEST(Measure, PatchSizesAndPlaces) {
  struct Case {
    std::uint32_t w, h;
    double x, y, size;
    Patch patch;
  } cases[] = {
      {3000, 2000, 0.5, 0.5, 0, {30, 1485, 985}},
      {3000, 2000, 0.5, 0.5, 0.001, {5, 1498, 998}},  // 3 raised to 5
      {3000, 2000, 0.5, 0.5, 0.1, {300, 1350, 850}},
      {40, 30, 0.5, 0.5, 0.1, {5, 18, 13}},            // 4 raised to 5
      {3, 4, 0.5, 0.5, 0, {3, 0, 1}},                  // never beyond the short edge
      {3000, 2000, 0, 0, 0, {30, 0, 0}},
      {3000, 2000, 1, 1, 0, {30, 2970, 1970}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(patch_of(Spot{"", c.x, c.y, c.size}, c.w, c.h), c.patch) << c.w << " " << c.size;
  }
}

TEST(Measure, Validation) {
  // Builds n identical valid spots, to test only the count limits of 1 to 6.
  auto spots = [](int n) { return std::vector<Spot>(n, Spot{"s", 0.5, 0.5, 0}); };
  EXPECT_EQ(validate({}).error(), "give at least one spot");
  EXPECT_EQ(validate(spots(7)).error(), "at most 6 spots per call");
  EXPECT_TRUE(validate(spots(6)));
  struct Case {
    Spot spot;
    const char* error;  // nullptr: valid
  } cases[] = {
      {{"  sky ", 0.25, 1.2, 0}, "\"sky\": x and y must be fractions of the render, 0 to 1 (got 0.25, 1.2)"},
      {{"   ", 0.0 / 0.0, 0.5, 0}, "spot 2: x and y must be fractions of the render, 0 to 1 (got NaN, 0.5)"},
      {{"a", 0.5, 0.5, -0.1}, "\"a\": size must be 0 (the default, 0.01) up to 0.1 of the long edge (got -0.1)"},
      {{"a", 0.5, 0.5, 2}, "\"a\": size must be 0 (the default, 0.01) up to 0.1 of the long edge (got 2)"},
      {{"a", 0.5, 0.5, 1.0 / 0.0}, "\"a\": size must be 0 (the default, 0.01) up to 0.1 of the long edge (got inf)"},
      {{"a", 0, 1, -0.0}, nullptr},
      {{"a", 1, 0, 0.1}, nullptr},
  };
  for (const auto& c : cases) {
    // Each case is the second spot after a valid one, so a blank label is numbered 2 and the first
    // spot never causes the error.
    auto r = validate({Spot{"first", 0.5, 0.5, 0}, c.spot});
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Measure, Labels) {
  RgbImage img = flat(50, 50, 10, 20, 30);
  std::string fifty;
  // Fifty two-byte characters make 100 bytes. The label is cut to 80 bytes, which here is exactly
  // 40 whole characters.
  for (int i = 0; i < 50; ++i) fifty += "ü";
  EXPECT_EQ(read(img, Spot{fifty, 0.5, 0.5, 0}, 1).label, fifty.substr(0, 80));
  // A label of only white space falls back to "spot" and the index passed to read.
  EXPECT_EQ(read(img, Spot{" \t ", 0.5, 0.5, 0}, 4).label, "spot 4");
  Reading r = read(img, Spot{" sky ", 0.5, 0.5, 0}, 1);
  // for_model prefixes the given number and quotes the trimmed label.
  EXPECT_EQ(r.for_model(2).substr(0, 21), "2. \"sky\" at x 0.500, ");
}

TEST(Measure, ReadingRecord) {
  Reading r = read_uniform(200, 100, 50);
  // A changed x shows the record writes the field as set, not as recomputed from the patch.
  r.x = 0.25;
  std::string text = r.to_json();
  EXPECT_EQ(text.substr(0, 51), "{\"label\":\"patch\",\"x\":0.25,\"y\":0.5,\"patch\":5,\"lab\":[");
  auto back = Reading::from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  // Any key order, unknown keys skipped; the array form in record order.
  nlohmann::json v = nlohmann::json::parse(text);
  v["note"] = "extra";
  EXPECT_EQ(Reading::from_json(v).value(), r);
  // The array form lists the ten fields in the order to_json writes them; dropping the first
  // shifts every field and must fail.
  nlohmann::json arr = nlohmann::json::array(
      {v["label"], v["x"], v["y"], v["patch"], v["lab"], v["srgb"], v["lightroom"], v["spread"],
       v["clipped"], v["gamut_edge"]});
  EXPECT_EQ(Reading::from_json(arr).value(), r);

  arr.erase(arr.begin());
  EXPECT_FALSE(Reading::from_json(arr));
  nlohmann::json missing = v;
  missing.erase("spread");
  EXPECT_EQ(Reading::from_json(missing).error(), "a reading needs \"spread\"");
  nlohmann::json bad = v;
  // 256 does not fit an 8-bit channel, and 5.0 is refused for the integer patch even though its
  // value is whole.
  bad["srgb"] = {1, 2, 256};
  EXPECT_FALSE(Reading::from_json(bad));
  bad = v;
  bad["patch"] = 5.0;
  EXPECT_FALSE(Reading::from_json(bad));
  // A repeated key fails the whole text rather than keeping either value.
  EXPECT_FALSE(Reading::from_json_text(R"({"label":"a","label":"b"})"));

  // Numbers that are not finite are written as null and read back as NaN; integers stay strict.
  Reading odd = r;
  odd.spread = std::numeric_limits<double>::infinity();
  odd.lab[1] = std::nan("");
  std::string odd_text = odd.to_json();
  EXPECT_NE(odd_text.find("\"spread\":null"), std::string::npos) << odd_text;
  auto odd_back = Reading::from_json_text(odd_text);
  ASSERT_TRUE(odd_back) << odd_back.error();
  EXPECT_TRUE(std::isnan(odd_back->spread));
  EXPECT_TRUE(std::isnan(odd_back->lab[1]));
  EXPECT_EQ(odd_back->lab[0], r.lab[0]);
  bad = v;
  // null stands for NaN only in floating fields; integer fields still refuse it.
  bad["patch"] = nullptr;
  EXPECT_FALSE(Reading::from_json(bad));
  bad = v;
  bad["srgb"] = {1, nullptr, 3};
  EXPECT_FALSE(Reading::from_json(bad));
}

TEST(Measure, SpotFromToolInput) {
  // size is optional and defaults to 0, y is required, and a number given as a string is refused.
  auto s = Spot::from_json(nlohmann::json::parse(R"({"label":"sky","x":0.2,"y":1})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 0);
  EXPECT_EQ(s->y, 1);
  EXPECT_FALSE(Spot::from_json(nlohmann::json::parse(R"({"label":"sky","x":0.2})")));
  EXPECT_FALSE(Spot::from_json(nlohmann::json::parse(R"({"label":"sky","x":"0.2","y":0})")));
}

TEST(Measure, CloseUpFramesThePatch) {
  // A 5 px patch on a large render: the window is 64 px, so the outline sits at 2.5 times
  // the patch: white through columns 74 and 88, black one further out.
  RgbImage grey = flat(1000, 800, 128, 128, 128);
  RgbImage c = closeup_image(grey, 5, 500, 400);
  ASSERT_EQ(c.width, 160u);
  ASSERT_EQ(c.height, 160u);
  for (auto [x, y, v] : {std::tuple{74, 80, 255}, {88, 80, 255}, {80, 74, 255}, {80, 88, 255},
                         {73, 80, 0}, {89, 80, 0}, {80, 73, 0}, {80, 89, 0}, {80, 80, 128},
                         {72, 80, 128}, {90, 90, 128}}) {
    EXPECT_EQ(c.at(x, y)[1], v) << x << "," << y;
  }
  // At the top-left corner the window is clamped and the outer lines fall outside.
  RgbImage corner = closeup_image(grey, 5, 0, 0);
  // Column 0 stays grey because the window cannot start before the image edge, so the left lines
  // fall outside it; the right line still shows at 13, with black at 14.
  EXPECT_EQ(corner.at(0, 5)[0], 128);
  EXPECT_EQ(corner.at(13, 5)[0], 255);
  EXPECT_EQ(corner.at(14, 5)[0], 0);

  auto measured = measure(grey, {Spot{"a", 0.5, 0.5, 0}, Spot{"b", 1, 1, 0.1}});
  ASSERT_TRUE(measured) << measured.error();
  ASSERT_EQ(measured->size(), 2u);
  EXPECT_EQ((*measured)[1].reading.label, "b");
  // The second spot's size 0.1 of the 1000 px long edge gives a 100 px patch.
  EXPECT_EQ((*measured)[1].reading.patch, 100u);
  // closeup is stored encoded; decoding it gives back the 160 px image.
  auto back = colour::decode((*measured)[0].closeup);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 160u);
  // measure validates the spots first and returns the validation message unchanged.
  EXPECT_EQ(measure(grey, {Spot{"a", 2, 0, 0}}).error(),
            "\"a\": x and y must be fractions of the render, 0 to 1 (got 2, 0)");
}

TEST(Measure, DecodeFailure) {
  auto r = decode("not a jpeg");
  ASSERT_FALSE(r);
  // rfind with position 0 checks that the message starts with the prefix.
  EXPECT_EQ(r.error().rfind("cannot decode the render: ", 0), 0u) << r.error();
  auto img = decode(colour::encode(flat(16, 8, 90, 90, 90)).value());
  ASSERT_TRUE(img);
  // The encode and decode round trip is lossy, so a pixel is checked within 2 levels.
  EXPECT_NEAR(img->at(3, 3)[0], 90, 2);
}

// Keys match exactly: the lowercase "orientation" moves the frame, while a prefix ("Cro"), a
// longer name and the capitalised "Orientation" do not.
TEST(Measure, FrameMovingSettings) {
  for (const char* key : {"CropAngle", "CropLeft", "PerspectiveVertical", "UprightVersion",
                          "LensManualDistortionAmount", "LensProfileDistortionScale",
                          "LensProfileEnable", "orientation"}) {
    EXPECT_TRUE(moves_the_frame(key)) << key;
  }
  for (const char* key : {"Cro", "", "Exposure2012", "LensProfileEnableX", "Orientation"}) {
    EXPECT_FALSE(moves_the_frame(key)) << key;
  }
  // framing keeps only the keys that move the frame and drops the rest, such as Exposure2012.
  auto f = framing(nlohmann::json::parse(R"({"CropTop":0.1,"Exposure2012":1,"orientation":"AB"})"));
  EXPECT_EQ(f, nlohmann::json::parse(R"({"CropTop":0.1,"orientation":"AB"})"));
}

}  // namespace
}  // namespace velmo_core::measure
