// The whole window over the fixture chat, rendered under Xvfb and compared with its committed
// picture (VELMO_UPDATE_REFERENCE=1 rewrites it).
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

TEST(Screenshot, TheChatWindowMatchesItsReference) {
  if (Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed: no screenshot taken";
  auto xvfb = Xvfb::start(1024, 1024);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();

  const std::string actual_path = ::testing::TempDir() + "window.png";
  auto status = run_program(CHAT_SHEET_PROGRAM, {actual_path},
                            {"DISPLAY=" + (*xvfb)->display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_EQ(*status, 0);
  auto actual = read_png(actual_path);
  ASSERT_TRUE(actual.has_value()) << actual_path;

  const std::string reference_path = source_root() + "/testing/ui/reference/window.png";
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
    const std::string marks_path = ::testing::TempDir() + "chat-differences.png";
    write_png(marks_path, d.marks);
    ADD_FAILURE() << d.pixels_over << " pixels differ by more than " << TOLERANCE << " (largest "
                  << d.largest << "); the screenshot is " << actual_path
                  << ", the differences are marked in " << marks_path;
  }
}

}  // namespace
