/*
 * Checks the block change maps end to end: equal renders give an empty map, edge blocks narrower
 * than 8 pixels average only their own pixels, a block counts as changed once a channel mean moves
 * by 4 levels either way, and share, extent, thirds and the summary text follow from the changed
 * blocks. Images are built with filled and shift_block and compared directly, or first encoded as
 * JPEG to exercise the decoding overload and its error messages.
 */
#include "velmo_core/regions.h"

#include <gtest/gtest.h>

#include "velmo_core/colour.h"
#include "velmo_core/measure.h"

namespace velmo_core::regions {
namespace {

// Sets every byte of the pixel buffer to v, so each channel of each pixel holds v: a uniform grey.
RgbImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  RgbImage img(w, h);
  std::fill(img.pixels.begin(), img.pixels.end(), v);
  return img;
}

// Adds d to channel c of every pixel of the block (bx, by).
void shift_block(RgbImage& img, std::uint32_t bx, std::uint32_t by, int c, int d) {
  // The std::min bounds keep edge blocks inside the image. The sum is cast back to 8 bits, so the
  // tests keep v + d within 0 to 255.
  for (std::uint32_t y = by * 8; y < std::min(img.height, by * 8 + 8); ++y) {
    for (std::uint32_t x = bx * 8; x < std::min(img.width, bx * 8 + 8); ++x) {
      img.at(x, y)[c] = static_cast<std::uint8_t>(img.at(x, y)[c] + d);
    }
  }
}

TEST(Regions, IdenticalRenders) {
  RgbImage a = filled(64, 48, 100);
  ChangeMap m = compare(a, a).value();
  EXPECT_EQ(m.share, 0);
  EXPECT_EQ(m.mean_abs_change, 0);
  EXPECT_FALSE(m.extent);
  EXPECT_FALSE(m.linear_before);
  EXPECT_EQ(m.summary(),
            "Where the picture changed: nowhere visible (0.00 % of the frame moved by 4 levels or "
            "more, in 8 px blocks).");
}

// A 9 by 9 image makes a 2 by 2 grid. Block 1 covers x 8, y 0 to 7, so its 8 pixels give a red
// mean of 90 / 8 = 11.25. Block 3 is the single pixel (8, 8), so its mean is that pixel's own
// value.
TEST(Regions, PartialBlocksAverageOnlyTheirOwnPixels) {
  RgbImage img = filled(9, 9, 0);
  img.at(8, 0)[0] = 90;  // the top-right block is one pixel wide and eight high
  img.at(8, 8)[1] = 30;  // the bottom-right block is that single pixel
  Grid g = blocks(img);
  ASSERT_EQ(g.cols, 2u);
  ASSERT_EQ(g.rows, 2u);
  EXPECT_DOUBLE_EQ(g.blocks[1].mean[0], 90.0 / 8);
  EXPECT_DOUBLE_EQ(g.blocks[3].mean[1], 30.0);
  EXPECT_DOUBLE_EQ(g.blocks[3].linear[1], measure::srgb_to_linear(30));
  EXPECT_DOUBLE_EQ(g.blocks[2].mean[1], 0.0);
}

// Two blocks: only block 0's green moves. Sixty-four pixels at +4 give a mean of exactly 4, which
// counts, so the share is 1 of 2 blocks. Sixty-three at +4 and one at +3 give 255 / 64 ≈ 3.98,
// which does not count. The minus-four case shows the threshold applies to the size of the move.
TEST(Regions, ChangeThreshold) {
  RgbImage before = filled(16, 8, 100);
  struct Case {
    int plus_four_pixels;  // pixels of block 0's green moved by +4, the others by +3
    int sign;
    bool changed;
  } cases[] = {{64, 1, true}, {63, 1, false}, {64, -1, true}};
  for (const auto& c : cases) {
    RgbImage after = before;
    for (int i = 0; i < 64; ++i) {
      int d = i < c.plus_four_pixels ? 4 : 3;
      after.at(i % 8, i / 8)[1] = static_cast<std::uint8_t>(100 + c.sign * d);
    }
    ChangeMap m = compare(before, after).value();
    EXPECT_EQ(m.share, c.changed ? 0.5 : 0.0) << c.plus_four_pixels << " " << c.sign;
  }
}

// An 800 by 800 image is 100 by 100 blocks, so one block is a share of 0.0001. Block (37, 62)
// spans x 0.37 to 0.38 and y 0.62 to 0.63. The mean absolute change spreads its 40 red levels over
// 10000 blocks times 3 channels, giving 40 / 30000. The summary treats a share this small as no
// visible change.
TEST(Regions, OneChangedBlockInTenThousand) {
  RgbImage before = filled(800, 800, 50);
  RgbImage after = before;
  shift_block(after, 37, 62, 0, 40);
  ChangeMap m = compare(before, after).value();
  EXPECT_DOUBLE_EQ(m.share, 0.0001);
  EXPECT_EQ(m.extent, (Box{0.37, 0.62, 0.38, 0.63}));
  EXPECT_DOUBLE_EQ(m.mean_abs_change, 40.0 / 30000);
  EXPECT_EQ(m.summary(),
            "Where the picture changed: nowhere visible (0.01 % of the frame moved by 4 levels or "
            "more, in 8 px blocks).");
}

// The extent ends at x = 3 / 40 and y = 1 / 25. The summary prints the overall share as a whole
// percent and shows a luminance change only for thirds that changed. The average colours are the
// linear means of the changed blocks: grey before, red 120 on grey after.
TEST(Regions, FullSummary) {
  // 40 x 25 blocks; three changed in the top-left corner: a share of 0.003.
  RgbImage before = filled(320, 200, 100);
  RgbImage after = before;
  for (std::uint32_t bx = 0; bx < 3; ++bx) shift_block(after, bx, 0, 0, 20);
  ChangeMap m = compare(before, after).value();
  EXPECT_DOUBLE_EQ(m.share, 0.003);
  const double grey = measure::srgb_to_linear(100), red = measure::srgb_to_linear(120);
  EXPECT_EQ(m.summary(),
            "Where the picture changed (areas that moved by 4 levels or more): 0 % of the frame, "
            "within x 0.00–0.07, y 0.00–0.04 of the render; mean change there: luminance +4, R "
            "+20 G +0 B +0 levels. By thirds, top row first (share changed, luminance change): "
            "2 % +4, 0 %, 0 % / 0 %, 0 %, 0 % / 0 %, 0 %, 0 %. Average colour of the changed area "
            "(Lab D50, sRGB, Lightroom's RGB %): before " +
                measure::figures(grey, grey, grey).text() + "; after " +
                measure::figures(red, grey, grey).text() + ".");
}

// Twelve blocks split into thirds of four columns each. Blocks 6 to 11 changed, so the left third
// has 0 of 4 changed, the middle third 2 of 4 (blocks 6 and 7) and the right third 4 of 4. Moving
// all three channels by -30 gives a luminance change of -30.
TEST(Regions, ThirdsAndExtentOfAWideChange) {
  // One block row: every block lies in the top third. Darken the right half.
  RgbImage before = filled(96, 8, 200);
  RgbImage after = before;
  for (std::uint32_t bx = 6; bx < 12; ++bx) {
    for (int c = 0; c < 3; ++c) shift_block(after, bx, 0, c, -30);
  }
  ChangeMap m = compare(before, after).value();
  EXPECT_EQ(m.share, 0.5);
  EXPECT_EQ(m.extent, (Box{0.5, 0.0, 1.0, 1.0}));
  EXPECT_EQ(m.thirds[0].share, 0);
  EXPECT_EQ(m.thirds[1].share, 0.5);
  EXPECT_EQ(m.thirds[2].share, 1);
  EXPECT_NEAR(m.thirds[2].luminance_change, -30, 1e-9);
  for (int k = 3; k < 9; ++k) EXPECT_EQ(m.thirds[k].share, 0);
  EXPECT_NE(m.summary().find("0 %, 50 % -30, 100 % -30 / 0 %, 0 %, 0 % / 0 %, 0 %, 0 %."),
            std::string::npos);
}

// JPEG compression shifts levels slightly, hence the tolerance of 1.5 on the luminance change.
// Junk in either argument fails with the decode prefix. A size mismatch is reported only after
// both renders decode.
TEST(Regions, ComparesJpegRenders) {
  const std::string grey = colour::encode(filled(64, 32, 100)).value();
  const std::string light = colour::encode(filled(64, 32, 140)).value();
  ChangeMap m = compare(std::string_view(grey), std::string_view(light)).value();
  EXPECT_EQ(m.share, 1);
  EXPECT_NEAR(m.mean_change[3], 40, 1.5);
  for (auto [a, b] : {std::pair{std::string("junk"), grey}, {grey, std::string("junk")}}) {
    auto r = compare(std::string_view(a), std::string_view(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("cannot decode a render: ", 0), 0u) << r.error();
  }
  const std::string big = colour::encode(filled(80, 32, 100)).value();
  EXPECT_EQ(compare(std::string_view(grey), std::string_view(big)).error(),
            "the renders differ in size ((64, 32) and (80, 32)), so they cannot be compared");
}

// Raw images of unequal size fail with the same message as decoded ones, giving width and height
// for each.
TEST(Regions, RendersOfDifferentSizes) {
  auto r = compare(filled(640, 480, 0), filled(800, 600, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the renders differ in size ((640, 480) and (800, 600)), so they cannot be compared");
}

}  // namespace
}  // namespace velmo_core::regions
