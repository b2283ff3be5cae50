#include "velmo_core/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "testing/test_images.h"
#include "velmo_core/colour.h"

namespace velmo_core::stats {
namespace {

using velmo::testing::images::flat;

TEST(Stats, AllBlackRender) {
  ImageStats s = compute(flat(4, 3, 0, 0, 0));
  EXPECT_EQ(s.summary(),
            "Image statistics of this 4x3 render (8-bit sRGB, 0-255): luminance p1 0 p5 0 p25 0 "
            "median 0 p75 0 p95 0 p99 0, mean 0. Clipped (% of pixels) shadows R 100.0 G 100.0 "
            "B 100.0, highlights R 0 G 0 B 0. Channel means R 0 G 0 B 0. Mean saturation 0%.");
}

TEST(Stats, PercentilesAndMeanOfAKnownRender) {
  // 100 pixels: one of luminance 200, ninety-nine of 10.
  RgbImage img = flat(10, 10, 10, 10, 10);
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
  EXPECT_EQ(compute(flat(1, 1, 255, 255, 253)).percentiles[3], 255);
  EXPECT_EQ(compute(flat(1, 1, 0, 0, 5)).percentiles[3], 0);
  // Luminances exactly halfway round as computed in doubles: (0, 14, 76) is 15.5 in exact
  // arithmetic but 15.499999999999998 in doubles, so bin 15; (0, 68, 12) likewise bin 49.
  EXPECT_EQ(compute(flat(1, 1, 0, 14, 76)).percentiles[3], 15);
  EXPECT_EQ(compute(flat(1, 1, 0, 68, 12)).percentiles[3], 49);
  EXPECT_EQ(compute(flat(67, 3, 0, 14, 76)).percentiles[3], 15);  // wide rows: the vector path
}

// The statistics computed the plain way, one pixel at a time: the fast path must give the very
// same values, the saturation sum included (per row, partial sums by pixel index modulo 4).
ImageStats reference(const RgbImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::uint64_t sum[3] = {}, low[3] = {}, high[3] = {}, hist[256] = {};
  double saturation = 0;
  for (std::size_t start = 0; start < n; start += img.width) {
    double s[4] = {0, 0, 0, 0};
    for (std::size_t i = start; i < start + img.width; ++i) {
      const std::uint8_t* px = img.pixels.data() + 3 * i;
      for (int c = 0; c < 3; ++c) {
        sum[c] += px[c];
        low[c] += px[c] < 2;
        high[c] += px[c] > 253;
      }
      const double l = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
      ++hist[std::min<std::uint32_t>(static_cast<std::uint32_t>(std::round(l)), 255)];
      const int mx = std::max({px[0], px[1], px[2]}), mn = std::min({px[0], px[1], px[2]});
      s[i & 3] += (mx - mn) * (mx ? 1.0 / mx : 0.0);
    }
    saturation += (s[0] + s[1]) + (s[2] + s[3]);
  }
  ImageStats st;
  st.width = img.width;
  st.height = img.height;
  const double count = static_cast<double>(std::max<std::size_t>(n, 1));
  for (int c = 0; c < 3; ++c) {
    st.channel_means[c] = static_cast<double>(sum[c]) / count;
    st.shadows[c] = static_cast<double>(low[c]) / count;
    st.highlights[c] = static_cast<double>(high[c]) / count;
  }
  st.mean_luminance = 0.2126 * st.channel_means[0] + 0.7152 * st.channel_means[1] +
                      0.0722 * st.channel_means[2];
  st.saturation = saturation / count;
  const int pcts[7] = {1, 5, 25, 50, 75, 95, 99};
  for (int k = 0; k < 7; ++k) {
    const std::uint64_t rank = (std::max<std::uint64_t>(n, 1) * pcts[k] + 99) / 100;
    std::uint64_t running = 0;
    int bin = 0;
    for (; bin < 255 && (running += hist[bin]) < rank; ++bin) {
    }
    st.percentiles[k] = static_cast<std::uint8_t>(bin);
  }
  return st;
}

TEST(Stats, SameAsThePlainComputation) {
  // Odd sizes put row starts at every position modulo 4 and leave row ends over; the levels lean
  // towards the clipping edges so that those counts are not all zero.
  const std::uint32_t sizes[][2] = {{1, 1}, {3, 5}, {19, 3}, {37, 11}, {53, 9}, {64, 4}, {129, 7}};
  const std::uint8_t edges[] = {0, 1, 2, 253, 254, 255};
  std::mt19937 rng(7);
  for (const auto& [w, h] : sizes) {
    for (int dark = 0; dark < 2; ++dark) {
      RgbImage img(w, h);
      for (auto& v : img.pixels) {
        const std::uint32_t x = rng();
        v = x % 4 == 0 ? edges[x / 4 % 6] : static_cast<std::uint8_t>(dark ? x >> 8 & 31 : x >> 8);
      }
      // Every third pixel lies exactly halfway between two levels, so the halves decide bins.
      for (std::size_t i = 0; i < img.pixels.size() / 3; i += 3) {
        const std::uint8_t tie[2][3] = {{0, 14, 76}, {0, 68, 12}};
        std::copy(tie[i % 2], tie[i % 2] + 3, img.pixels.begin() + 3 * i);
      }
      const ImageStats got = compute(img), want = reference(img);
      SCOPED_TRACE(testing::Message() << w << "x" << h << " dark " << dark);
      EXPECT_EQ(got.saturation, want.saturation);
      EXPECT_EQ(got.mean_luminance, want.mean_luminance);
      EXPECT_EQ(got.channel_means, want.channel_means);
      EXPECT_EQ(got.shadows, want.shadows);
      EXPECT_EQ(got.highlights, want.highlights);
      EXPECT_EQ(got.percentiles, want.percentiles);
      EXPECT_EQ(got.summary(), want.summary());
    }
  }
}

TEST(Stats, FromJpeg) {
  auto st = compute(colour::encode(flat(32, 16, 200, 200, 200)).value());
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
