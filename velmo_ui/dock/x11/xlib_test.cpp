#include "velmo_ui/dock/x11/xlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/ui/xvfb.h"

// Xlib's internals, for a hook of another library's on the conversion of events: this source is
// built alone, as xlib.cpp is.
#include <X11/Xlibint.h>

#include "velmo_ui/dock/x11/xlib_safe.h"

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

// A connection to a display of its own and a window of the connection's, to which button events
// are sent as the server would send them, with the times given (a sent event keeps its time), and
// read as the window's own are: through Xlib, which hands each to the hooks as it reads it.
class ButtonTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (velmo::testing::ui::Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed";
    auto xvfb = velmo::testing::ui::Xvfb::start(320, 200);
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_ = std::move(*xvfb);
    connection_ = Connection::open(xvfb_->display(), false);
    ASSERT_TRUE(connection_);
    window_ = XCreateSimpleWindow(d(), root(d()), 0, 0, 100, 100, 0, 0, 0);
  }

  XDisplay* d() const { return connection_->get(); }

  // Sent to the window's own client (no mask) and read.
  void send(unsigned button, bool down, std::uint32_t time) {
    XEvent e{};
    e.xbutton.type = down ? ButtonPress : ButtonRelease;
    e.xbutton.display = d();
    e.xbutton.window = window_;
    e.xbutton.root = root(d());
    e.xbutton.time = time;
    e.xbutton.button = button;
    e.xbutton.same_screen = 1;
    XSendEvent(d(), window_, 0, 0, &e);
    XSync(d(), 0);
  }

  std::unique_ptr<velmo::testing::ui::Xvfb> xvfb_;
  std::unique_ptr<Connection> connection_;
  ::Window window_ = 0;
};

// The server's milliseconds go round after 2^32: the times read across the wrap go on in order.
// A change the toolkit makes of its own (a release without an event) takes no time and leaves
// the events read as they are; the wheel's, which the toolkit never asks for, go as a later one
// is taken.
TEST_F(ButtonTimes, GoOnPastTheServersWrapAndAChangeWithoutItsEventTakesNone) {
  stamp_buttons(d());
  send(1, true, 0xFFFFFF00u);
  send(1, false, 0xFFFFFF50u);
  send(4, true, 0xFFFFFFF0u);
  send(4, false, 0xFFFFFFF0u);
  send(1, true, 0x00000030u);
  send(1, false, 0x00000060u);
  const auto first = take_button_time(d(), 1, true);
  ASSERT_TRUE(first);
  EXPECT_NEAR(take_button_time(d(), 1, false).value_or(0) - *first, 0.080, 1e-9);
  EXPECT_EQ(take_button_time(d(), 3, false), std::nullopt) << "a release of a button never pressed";
  const auto second = take_button_time(d(), 1, true);
  ASSERT_TRUE(second) << "the release without its event took the press's time";
  EXPECT_NEAR(*second - *first, 0.304, 1e-9) << "256 ms to the wrap, then 48";
  EXPECT_NEAR(take_button_time(d(), 1, false).value_or(0) - *first, 0.352, 1e-9);
  EXPECT_EQ(take_button_time(d(), 4, true), std::nullopt) << "the wheel's went with the press after them";
}

// Another library's hook put in after ours, handing the events on to ours, and ours asked for
// again: each event is converted once, and its time kept once. When the connection closes what
// was kept of it goes, and a connection opened after it is stamped afresh.
TEST_F(ButtonTimes, AreKeptOnceWhateverHooksComeBetweenAndGoWithTheirConnection) {
  using WireToEvent = XBool (*)(::Display*, XEvent*, xEvent*);
  static WireToEvent theirs_hands_to = nullptr;
  static int calls = 0, depth = 0;
  static bool looped = false;
  calls = depth = 0;  // a test run again starts afresh
  looped = false;
  auto theirs = [](::Display* dpy, XEvent* event, xEvent* wire) -> XBool {
    ++calls;
    if (++depth > 2) looped = true;
    const XBool kept = looped ? 0 : theirs_hands_to(dpy, event, wire);
    --depth;
    return kept;
  };
  stamp_buttons(d());
  theirs_hands_to = XESetWireToEvent(d(), ButtonPress, theirs);
  stamp_buttons(d());
  send(1, true, 5000);
  EXPECT_FALSE(looped) << "the hooks handed the event round";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(take_button_time(d(), 1, true), 5.0);

  send(1, true, 6000);
  XDisplay* closed = d();
  connection_.reset();
  EXPECT_EQ(take_button_time(closed, 1, true), std::nullopt) << "the closed connection's times were kept";
  connection_ = Connection::open(xvfb_->display(), false);
  ASSERT_TRUE(connection_);
  window_ = XCreateSimpleWindow(d(), root(d()), 0, 0, 100, 100, 0, 0, 0);
  stamp_buttons(d());
  send(1, true, 7000);
  EXPECT_EQ(take_button_time(d(), 1, true), 7.0);
}

}  // namespace
}  // namespace velmo_ui::dock::x11::xlib
