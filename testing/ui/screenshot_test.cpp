#include "testing/ui/screenshot.h"

#include <cstdlib>
#include <string>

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

}  // namespace
