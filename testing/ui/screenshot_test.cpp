#include "testing/ui/screenshot.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/source_root.h"
#include "testing/ui/png.h"
#include "testing/ui/xvfb.h"

namespace {

using namespace velmo::testing::ui;

// Largest difference of a channel that still counts as the same pixel.
constexpr int TOLERANCE = 24;

// Renders a picture with one of the screenshot programs in a real window under Xvfb with the
// OpenGL renderer, and compares it with the committed picture of that name.
// VELMO_UPDATE_REFERENCE=1 rewrites it.
void matches_reference(const std::string& program, const std::string& name) {
  if (Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot taken";
  auto xvfb = Xvfb::start(1024, 1600);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();

  const std::string actual_path = ::testing::TempDir() + name + ".png";
  auto status = run_program(program, {actual_path},
                            {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_EQ(*status, 0);
  auto actual = read_png(actual_path);
  ASSERT_TRUE(actual.has_value()) << actual_path;

  const std::string reference_path = velmo::testing::source_root() + "/testing/ui/reference/" + name + ".png";
  const char* update = std::getenv("VELMO_UPDATE_REFERENCE");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(write_png(reference_path, *actual));
    GTEST_SKIP() << "reference rewritten: " << reference_path;
  }
  auto reference = read_png(reference_path);
  ASSERT_TRUE(reference.has_value()) << "no reference picture at " << reference_path;
  const Difference d = compare(*actual, *reference, TOLERANCE);
  ASSERT_TRUE(d.same_size) << actual->width << "x" << actual->height << " against "
                           << reference->width << "x" << reference->height;
  if (d.pixels_over > 0) {
    const std::string marks_path = ::testing::TempDir() + name + "-differences.png";
    write_png(marks_path, d.marks);
    ADD_FAILURE() << d.pixels_over << " pixels differ by more than " << TOLERANCE
                  << " (largest " << d.largest << "); the screenshot is " << actual_path
                  << ", the differences are marked in " << marks_path;
  }
}

// The sheet of buttons, banners and texts.
TEST(Screenshot, TheSheetMatchesItsReference) { matches_reference(UI_SHEET_PROGRAM, "sheet"); }

// A conversation with every kind of row, under the header and above the composer.
TEST(Screenshot, TheChatMatchesItsReference) { matches_reference(UI_CHAT_PROGRAM, "chat"); }

// The whole window over the fixture chat: header, transcript and bottom panels.
TEST(Screenshot, TheChatWindowMatchesItsReference) { matches_reference(CHAT_SHEET_PROGRAM, "window"); }

// The point picker open on an image with three points marked and read.
TEST(Screenshot, ThePointPickerMatchesItsReference) { matches_reference(PICKER_SHEET_PROGRAM, "picker"); }

// The colour 0xRRGGBB of a pixel.
unsigned pixel(const Picture& p, int x, int y) {
  const std::uint8_t* c = &p.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                                   static_cast<std::size_t>(x)) * 4];
  return unsigned(c[0]) << 16 | unsigned(c[1]) << 8 | c[2];
}

// The header's bottom edge and the bottom panel's top edge: one whole row of pixels each in
// #141414, between the panels' fills, on a plain screen and on denser ones.
TEST(Screenshot, TheSeparatorsAreOneWholeRowOfPixelsAtEveryScale) {
  if (Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot taken";
  auto xvfb = Xvfb::start(1200, 1600);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
  for (const char* scale : {"1", "1.5", "2"}) {
    SCOPED_TRACE(std::string("scale ") + scale);
    const std::string path = ::testing::TempDir() + "window-at-" + scale + ".png";
    auto status = run_program(CHAT_SHEET_PROGRAM, {path, scale},
                              {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0);
    auto picture = read_png(path);
    ASSERT_TRUE(picture.has_value()) << path;
    const double s = std::stod(scale);
    ASSERT_EQ(picture->height, std::lround(760 * s));

    // Down the window's left edge, off the column: the colours in runs of rows.
    std::vector<std::pair<unsigned, int>> runs;
    for (int y = 0; y < picture->height; ++y) {
      const unsigned c = pixel(*picture, 1, y);
      if (runs.empty() || runs.back().first != c) runs.emplace_back(c, 0);
      ++runs.back().second;
    }
    std::string seen;
    for (const auto& [c, n] : runs) seen += std::to_string(n) + " rows of " + std::to_string(c) + ", ";
    ASSERT_EQ(runs.size(), 5u) << path << ": " << seen;
    EXPECT_EQ(runs[0].first, 0x333333u) << seen;
    EXPECT_EQ(runs[1], std::make_pair(0x141414u, 1)) << seen;
    EXPECT_EQ(runs[2].first, 0x2D2D2Du) << seen;
    EXPECT_EQ(runs[3], std::make_pair(0x141414u, 1)) << seen;
    EXPECT_EQ(runs[4].first, 0x333333u) << seen;
    // The header is 48 points high; its line is its last row.
    EXPECT_EQ(runs[0].second + 1, std::lround(48 * s)) << seen;
    // Across the whole width, over the panels' contents too.
    for (int x = 0; x < picture->width; x += 7) {
      EXPECT_EQ(pixel(*picture, x, runs[0].second), 0x141414u) << "header, x " << x;
      EXPECT_EQ(pixel(*picture, x, runs[0].second + 1 + runs[2].second), 0x141414u) << "bottom, x " << x;
    }
  }
}

}  // namespace
