#include "velmo_core/stats.h"

#include <gtest/gtest.h>

#include "velmo_core/colour.h"

namespace velmo_core::stats {
namespace {

RgbImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return img;
}

TEST(Stats, AllBlackRender) {
  ImageStats s = compute(filled(4, 3, 0, 0, 0));
  EXPECT_EQ(s.summary(),
            "Image statistics of this 4x3 render (8-bit sRGB, 0-255): luminance p1 0 p5 0 p25 0 "
            "median 0 p75 0 p95 0 p99 0, mean 0. Clipped (% of pixels) shadows R 100.0 G 100.0 "
            "B 100.0, highlights R 0 G 0 B 0. Channel means R 0 G 0 B 0. Mean saturation 0%.");
}

TEST(Stats, PercentilesAndMeanOfAKnownRender) {
  // 100 pixels: one of luminance 200, ninety-nine of 10.
  RgbImage img = filled(10, 10, 10, 10, 10);
  img.at(3, 7)[0] = img.at(3, 7)[1] = img.at(3, 7)[2] = 200;
  ImageStats s = compute(img);
  EXPECT_NEAR(s.mean_luminance, 11.9, 1e-9);
  EXPECT_EQ(s.summary(),
            "Image statistics of this 10x10 render (8-bit sRGB, 0-255): luminance p1 10 p5 10 "
            "p25 10 median 10 p75 10 p95 10 p99 10, mean 12. Clipped (% of pixels) shadows R 0 "
            "G 0 B 0, highlights R 0 G 0 B 0. Channel means R 12 G 12 B 12. Mean saturation 0%.");
}

TEST(Stats, ClippingSaturationAndBins) {
  // Four pixels: (1,1,1), (2,2,2), (254,0,128), (0,0,7).
  RgbImage img(4, 1);
  const std::uint8_t px[12] = {1, 1, 1, 2, 2, 2, 254, 0, 128, 0, 0, 7};
  std::copy(px, px + 12, img.pixels.begin());
  ImageStats s = compute(img);
  EXPECT_EQ(s.shadows, (std::array<double, 3>{0.5, 0.75, 0.25}));
  EXPECT_EQ(s.highlights, (std::array<double, 3>{0.25, 0, 0}));
  EXPECT_DOUBLE_EQ(s.saturation, (1.0 + 1.0) / 4);
  // Luminance bins 1, 2, 63 (54.0 + 9.2) and 1 (0.5054): ranks 1, 1, 1, 2, 3, 4, 4.
  EXPECT_EQ(s.percentiles, (std::array<std::uint8_t, 7>{1, 1, 1, 1, 2, 63, 63}));
  // 254.86 falls into bin 255.
  EXPECT_EQ(compute(filled(1, 1, 255, 255, 253)).percentiles[3], 255);
  EXPECT_EQ(compute(filled(1, 1, 0, 0, 5)).percentiles[3], 0);
  // Luminances exactly halfway round as computed in doubles: (0, 14, 76) is 15.5 in exact
  // arithmetic but 15.499999999999998 in doubles, so bin 15; (0, 68, 12) likewise bin 49.
  EXPECT_EQ(compute(filled(1, 1, 0, 14, 76)).percentiles[3], 15);
  EXPECT_EQ(compute(filled(1, 1, 0, 68, 12)).percentiles[3], 49);
}

TEST(Stats, FromJpeg) {
  auto st = compute(colour::encode(filled(32, 16, 200, 200, 200)).value());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->width, 32u);
  EXPECT_NEAR(st->channel_means[1], 200, 1);
  auto bad = compute(std::string_view("GIF89a"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("cannot decode the preview: ", 0), 0u) << bad.error();
}

TEST(Stats, PercentTexts) {
  struct Case {
    double share;
    const char* text;
  } cases[] = {{0, "0"}, {0.0004, "<0.1"}, {0.0005, "0.1"}, {0.123, "12.3"}, {1, "100.0"}};
  for (const auto& c : cases) EXPECT_EQ(percent(c.share), c.text) << c.share;
}

}  // namespace
}  // namespace velmo_core::stats
