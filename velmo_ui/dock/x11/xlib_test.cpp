#include "velmo_ui/dock/x11/xlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace velmo_ui::dock::x11::xlib {
namespace {

using namespace std::chrono_literals;
using Instant = ErrorLines::Instant;

TEST(ErrorLines, TheFirstTenThenOneAMinuteWithTheCountLeftOut) {
  ErrorLines lines;
  const Instant start{std::chrono::hours(1000)};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lines.admit(start + i * 1ms), 0u) << i;
  struct Step {
    std::chrono::milliseconds at;       // after the start
    std::optional<std::uint64_t> left;  // none: no line
  };
  const Step steps[] = {
      {10ms, std::nullopt},  {59s, std::nullopt},
      {60'009ms, 2},         // a minute after the tenth line, with the two left out
      {60'010ms, std::nullopt}, {90s, std::nullopt}, {120'008ms, std::nullopt},
      {120'009ms, 3},        // the next minute
      {3600s, 0},            // after a quiet hour, nothing was left out
      {3601s, std::nullopt},
  };
  for (const auto& s : steps) EXPECT_EQ(lines.admit(start + s.at), s.left) << s.at.count() << " ms";
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DisplayLostDeathTest, EndsTheProcessOnceWithItsLineAfterTheLastWords) {
  // The child is this process forked: the file it writes is the one looked at below.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  velmo::testing::TempDir dir;
  const std::string said = dir / "said";
  // Three threads meet the broken connection at once, as the window's, the dock's and a
  // repaint's may.
  EXPECT_EXIT(
      {
        set_last_words([said] { std::ofstream(said, std::ios::app) << "saved\n"; });
        std::thread([] { display_lost(); }).detach();
        std::thread([] { display_lost(); }).detach();
        display_lost();
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("velmo-window: lost the connection to the display\n"));
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EQ(read(said), "saved\n");
}

}  // namespace
}  // namespace velmo_ui::dock::x11::xlib
