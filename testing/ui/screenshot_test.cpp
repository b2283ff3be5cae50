#include "testing/ui/screenshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/source_root.h"
#include "testing/ui/png.h"
#include "testing/ui/window_fixture.h"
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
  const auto ran = run_program(program, {actual_path},
                               {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(ran.status, 0) << ran.err;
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
    const auto ran = run_program(CHAT_SHEET_PROGRAM, {path, scale},
                                 {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(ran.status, 0) << ran.err;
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

// The first and last columns and rows holding a colour.
struct Box {
  int left, top, right, bottom;
};
std::optional<Box> box_of(const Picture& p, unsigned colour) {
  std::optional<Box> box;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (pixel(p, x, y) != colour) continue;
      if (!box) box = Box{x, y, x, y};
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x);
      box->bottom = std::max(box->bottom, y);
    }
  }
  return box;
}

// The thumbnails' outline, a row's and a measurement line's alike: one point wide inside the
// image, #141414 at rest and #808080 under the pointer. Between the picture and the transcript's
// fill, along each edge: one ring of pixels at the full colour on a plain screen, two at twice
// the density, and at one and a half the outer ring at the colour with a half covered one inside.
TEST(Screenshot, TheThumbnailsOutlineIsOnePointOfWholePixelsAtRestAndHovered) {
  if (Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot taken";
  auto xvfb = Xvfb::start(1200, 1600);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
  constexpr unsigned TRANSCRIPT = 0x2D2D2D, AT_REST = 0x141414, HOVERED = 0x808080;
  struct Case {
    const char* scale;
    int whole;    // rings of pixels at the full colour, outermost first
    int partial;  // rings inside them that the outline covers in part
  };
  for (const Case& c : {Case{"1", 1, 0}, Case{"1.5", 1, 1}, Case{"2", 2, 0}}) {
    SCOPED_TRACE(std::string("scale ") + c.scale);
    const double s = std::stod(c.scale);
    auto render = [&](const std::string& name, const std::vector<std::string>& pointer) {
      const std::string path = ::testing::TempDir() + "thumbnails-" + name + "-at-" + c.scale + ".png";
      std::vector<std::string> args = {path, c.scale};
      args.insert(args.end(), pointer.begin(), pointer.end());
      const auto ran = run_program(CHAT_SHEET_PROGRAM, args,
                                   {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
      EXPECT_EQ(ran.status, 0) << path << "\n" << ran.err;
      return read_png(path);
    };
    // Across every edge of the thumbnail of one colour, out from the picture, beside the corners.
    auto outlined = [&](const Picture& p, unsigned picture, unsigned outline, const char* which) {
      SCOPED_TRACE(which);
      const std::optional<Box> box = box_of(p, picture);
      ASSERT_TRUE(box.has_value()) << "no thumbnail of colour " << std::hex << picture;
      const int corner = static_cast<int>(std::ceil(3 * s));
      int wrong = 0;
      std::string first;
      auto across = [&](int x, int y, int dx, int dy) {
        std::vector<std::optional<unsigned>> want = {picture};
        want.insert(want.end(), static_cast<std::size_t>(c.partial), std::nullopt);  // any blend
        want.insert(want.end(), static_cast<std::size_t>(c.whole), outline);
        want.push_back(TRANSCRIPT);
        std::string seen;
        bool ok = true;
        for (std::size_t i = 0; i < want.size(); ++i) {
          const unsigned got = pixel(p, x + dx * static_cast<int>(i), y + dy * static_cast<int>(i));
          seen += std::to_string(got >> 16) + "," + std::to_string(got >> 8 & 0xFF) + "," +
                  std::to_string(got & 0xFF) + " ";
          if (want[i] && got != *want[i]) ok = false;
        }
        if (!ok && wrong++ == 0) {
          first = "out from (" + std::to_string(x) + ", " + std::to_string(y) + "): " + seen;
        }
      };
      for (int x = box->left + corner; x <= box->right - corner; ++x) {
        across(x, box->top, 0, -1);
        across(x, box->bottom, 0, 1);
      }
      for (int y = box->top + corner; y <= box->bottom - corner; ++y) {
        across(box->left, y, -1, 0);
        across(box->right, y, 1, 0);
      }
      EXPECT_EQ(wrong, 0) << "first: " << first;
    };

    const std::optional<Picture> rest = render("rest", {});
    ASSERT_TRUE(rest.has_value());
    ASSERT_EQ(rest->height, std::lround(WINDOW_HEIGHT * s));
    outlined(*rest, AFTER_COLOUR, AT_REST, "an image row at rest");
    outlined(*rest, MEASURED_RENDER_COLOUR, AT_REST, "a measured render at rest");
    outlined(*rest, SKY_CLOSEUP_COLOUR, AT_REST, "a close-up at rest");

    // The pointer over the image row's thumbnail, near its bottom right corner (its tip opens
    // below and to the right of the pointer, off the outline).
    const std::optional<Box> after = box_of(*rest, AFTER_COLOUR);
    ASSERT_TRUE(after.has_value());
    const std::optional<Picture> hovered = render(
        "hovered", {std::to_string((after->right + 1) / s - 6), std::to_string((after->bottom + 1) / s - 6)});
    ASSERT_TRUE(hovered.has_value());
    outlined(*hovered, AFTER_COLOUR, HOVERED, "an image row under the pointer");
    outlined(*hovered, SKY_CLOSEUP_COLOUR, AT_REST, "a close-up beside it");
  }
}

}  // namespace
