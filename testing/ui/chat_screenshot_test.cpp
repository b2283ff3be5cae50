// The whole window over the fixture chat, and with the point picker open, rendered under Xvfb and
// compared with their committed pictures (VELMO_UPDATE_REFERENCE=1 rewrites them).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "testing/ui/xvfb.h"

namespace {

using namespace velmo::testing::ui;

constexpr int TOLERANCE = 24;

std::string source_root() {
  const char* env = std::getenv("VELMO_SOURCE_DIR");
  return env != nullptr && *env != '\0' ? env : VELMO_SOURCE_ROOT;
}

// Runs a program that renders the window into a PNG under Xvfb and compares the picture with
// its reference under testing/ui/reference.
void matches_reference(const std::string& program, const std::string& name) {
  if (Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot taken";
  auto xvfb = Xvfb::start(1024, 1024);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();

  const std::string actual_path = ::testing::TempDir() + name + ".png";
  auto status = run_program(program, {actual_path},
                            {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_EQ(*status, 0);
  auto actual = read_png(actual_path);
  ASSERT_TRUE(actual.has_value()) << actual_path;

  const std::string reference_path = source_root() + "/testing/ui/reference/" + name + ".png";
  const char* update = std::getenv("VELMO_UPDATE_REFERENCE");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(write_png(reference_path, *actual));
    GTEST_SKIP() << "reference rewritten: " << reference_path;
  }
  auto reference = read_png(reference_path);
  ASSERT_TRUE(reference.has_value()) << "no reference picture at " << reference_path;
  const Difference d = compare(*actual, *reference, TOLERANCE);
  ASSERT_TRUE(d.same_size);
  if (d.pixels_over > 0) {
    const std::string marks_path = ::testing::TempDir() + name + "-differences.png";
    write_png(marks_path, d.marks);
    ADD_FAILURE() << d.pixels_over << " pixels differ by more than " << TOLERANCE << " (largest "
                  << d.largest << "); the screenshot is " << actual_path
                  << ", the differences are marked in " << marks_path;
  }
}

TEST(Screenshot, TheChatWindowMatchesItsReference) { matches_reference(CHAT_SHEET_PROGRAM, "window"); }

// The point picker open on an image with three points marked and read.
TEST(Screenshot, ThePointPickerMatchesItsReference) { matches_reference(PICKER_SHEET_PROGRAM, "picker"); }

}  // namespace
