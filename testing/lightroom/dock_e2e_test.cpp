// Docking end to end: a real chat window (GLFW) and the Lightroom stand-in on Xvfb under openbox,
// the dock started as the program starts it, and a small main loop that waits for the dock's
// deadlines as the application's loop does. The stand-in is moved, resized, minimized and
// brought back with xdotool, and quits and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "testing/fake_clock.h"
#include "testing/lightroom/desktop.h"
#include "testing/lightroom/lightroom_window.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/recording_fakes.h"
#include "velmo_ui/dock/start.h"
#include "velmo_ui/dock/x11/lightroom.h"
#include "velmo_ui/dock/x11/server.h"
#include "velmo_ui/dock/x11/tracker.h"
#include "velmo_ui/dock/x11/window.h"
#include "velmo_ui/dock/x11/xlib.h"

#include <GLFW/glfw3.h>

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace {

using namespace std::chrono_literals;
using velmo::testing::Desktop;
using velmo::testing::Process;
using velmo_ui::dock::Dock;
using velmo_ui::dock::controller::Controller;
using velmo_ui::dock::controller::DockNotice;
using velmo_ui::dock::controller::DockStatus;
using velmo_ui::dock::geometry::Rect;
using velmo::testing::TempDir;
namespace xlib = velmo_ui::dock::x11::xlib;
// The desktop runs in real time: its waits are the system clock's.
velmo::Clock& real_time() { return velmo::system_clock(); }
// A wait for the desktop to reach a state ends when it does; the limit only ends one for a state
// that never comes, as a busy machine may take many seconds over one that does.
constexpr std::chrono::milliseconds kLimit = 120s;
// How long the chat looks for a destroy that another program has sent to reach the server: one
// that is not held back is carried out within milliseconds; the looks of a chat for which the
// server is held end here, and that test goes on.
constexpr std::chrono::milliseconds kDestroyTaken = 2s;

std::string platform_text(const std::optional<velmo_ui::dock::platform::Stacking>& s) {
  return s ? velmo_ui::dock::platform::log_text(*s) : "none";
}

std::string hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

// The desktop, a chat window on it and, once started, the stand-in and the dock.
class DockOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    desktop_ = Desktop::start(1600, 1000, manager_, &error);
    ASSERT_TRUE(desktop_) << error;
    setenv("DISPLAY", desktop_->display().c_str(), 1);
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    // No drawing context: the dock needs none, and the window shows its background colour.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    chat_ = glfwCreateWindow(400, 600, "Velmo", nullptr, nullptr);
    ASSERT_NE(chat_, nullptr);
    glfwSetWindowSizeLimits(chat_, 320, 300, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwSetWindowPos(chat_, 1150, 120);
    XSetWindowBackground(glfwGetX11Display(), chat_id(), 0x1f1f22);
    XClearWindow(glfwGetX11Display(), chat_id());
    x_ = xlib::Connection::open(desktop_->display(), true);
    ASSERT_TRUE(x_);
    // As the program's window is when the dock starts: shown, with the manager's frame.
    const auto end = real_time().now() + kLimit;
    while (!viewable(chat_id()) || (manager_ && !xlib::frame_extents(x_->get(), chat_id()))) {
      ASSERT_LT(real_time().now(), end) << "the window manager did not show the window";
      glfwWaitEventsTimeout(0.01);
    }
  }

  void TearDown() override {
    dock_.reset();
    standin_.reset();
    if (chat_) glfwDestroyWindow(chat_);
    glfwTerminate();
    x_.reset();
    desktop_.reset();
  }

  // Starts the stand-in and waits until it shows its windows.
  void start_standin() {
    standin_ = desktop_->spawn({LIGHTROOM_STANDIN});
    ASSERT_TRUE(standin_);
    auto line = standin_->read_line(kLimit);
    ASSERT_TRUE(line) << "the stand-in did not come up";
    const auto windows = velmo::testing::standin_ready(*line);
    ASSERT_TRUE(windows) << *line;
    main_ = windows->main;
    panel_ = windows->panel;
  }

  void start_dock() {
    dock_ = velmo_ui::dock::start(chat_, folder_.path(), [] { glfwPostEmptyEvent(); });
    ASSERT_TRUE(dock_);
  }

  // One turn of the loop: wait for events or the dock's deadline, run the dock, draw.
  void turn() {
    glfwWaitEventsTimeout(std::min(dock_->wait_seconds(real_time().now()).value_or(0.1), 0.1));
    dock_->run(real_time().now());
    ::Display* d = glfwGetX11Display();
    static const char kTitle[] = "Velmo (chat window)";
    GC gc = XCreateGC(d, chat_id(), 0, nullptr);
    XSetForeground(d, gc, 0x34363c);
    XFillRectangle(d, chat_id(), gc, 0, 0, 2000, 34);
    XSetForeground(d, gc, 0xe0e0e0);
    XDrawString(d, chat_id(), gc, 12, 22, kTitle, int(sizeof kTitle - 1));
    XFreeGC(d, gc);
    XFlush(d);
  }

  // Turns the loop until `done` holds; false after `limit`.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    const auto end = real_time().now() + limit;
    while (!done()) {
      if (real_time().now() >= end) return false;
      turn();
    }
    return true;
  }

  template <class F>
  auto with(F&& f) {
    decltype(f(std::declval<Controller&>())) out{};
    dock_->controller()->with([&](Controller& c) { out = f(c); });
    return out;
  }

  DockStatus status() {
    return with([](Controller& c) { return c.status(); });
  }

  // A window's frame with the manager's frame around it, read straight from the X server.
  std::optional<Rect> outer(unsigned long id) {
    auto g = xlib::geometry(x_->get(), id);
    if (!g) return std::nullopt;
    return xlib::outer(g->client, xlib::frame_extents(x_->get(), id).value_or(xlib::Extents{}));
  }
  bool viewable(unsigned long id) {
    auto g = xlib::geometry(x_->get(), id);
    return g && g->viewable;
  }
  unsigned long chat_id() const { return glfwGetX11Window(chat_); }

  // Where the chat window belongs beside the stand-in: against its right edge, as high as its
  // panel, 340 wide.
  std::optional<Rect> beside() {
    auto main = outer(main_);
    auto panel = outer(panel_);
    if (!main || !panel) return std::nullopt;
    return Rect{main->x + main->w, panel->y, 340, panel->h};
  }
  // Whether the chat window is shown beside the stand-in, from one reading of its frame.
  bool chat_beside() {
    auto want = beside();
    auto g = xlib::geometry(x_->get(), chat_id());
    if (!want || !g || !g->viewable) return false;
    return xlib::outer(g->client, xlib::frame_extents(x_->get(), chat_id()).value_or(xlib::Extents{})) == *want;
  }

  bool manager_ = true;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<xlib::Connection> x_;
  GLFWwindow* chat_ = nullptr;
  std::unique_ptr<Process> standin_;
  unsigned long main_ = 0;
  unsigned long panel_ = 0;
  std::optional<Dock> dock_;
  TempDir folder_;
};

// The status lines of dock.log, without their times.
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

// Whether `want` appears in `lines` in this order (other lines may stand between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  size_t i = 0;
  for (const auto& line : lines) {
    if (i < want.size() && line == want[i]) ++i;
  }
  return i == want.size();
}

TEST_F(DockOnDesktop, FollowsTheStandInThroughMovesMinimizingAndQuitting) {
  start_standin();
  start_dock();
  const DockStatus docked = DockStatus::docked(velmo_ui::dock::settings::Side::Right, false);

  // Docked beside Lightroom's window at the height of its panel, without a frame of its own.
  ASSERT_TRUE(until([&] { return status() == docked && chat_beside(); }))
      << xlib::frame_extents(x_->get(), chat_id()).has_value();
  EXPECT_EQ(xlib::frame_extents(x_->get(), chat_id()).value_or(xlib::Extents{}), xlib::Extents{});
  for (int i = 0; i < 5; ++i) turn();  // drawn after the change of style
  std::filesystem::create_directories(VELMO_TEST_ARTEFACTS);
  const std::string picture = std::string(VELMO_TEST_ARTEFACTS) + "/docked-pair.png";
  EXPECT_EQ(desktop_->run({"import", "-window", "root", picture}), 0) << picture;

  // Moving: the window follows the stand-in. Each turn reads the chat window's frame once and
  // decides from that one reading. How fast it followed is printed, not held: on a quiet machine
  // the turn that sees the new frame places the window, the next turn finds it there, and the
  // loop waits one 60 Hz tick at most while the stand-in moves.
  ASSERT_EQ(desktop_->run({"xdotool", "windowmove", "--sync", hex(main_), "300", "150"}), 0);
  const auto moved_at = real_time().now();
  int turns = 0;
  int seen = 0;
  ASSERT_TRUE(until([&] {
    ++turns;
    auto t = with([](Controller& c) { return c.target_frame(); });
    if (!seen && t && t->x == 300) seen = turns;
    return chat_beside();
  }));
  std::printf("followed a move in %.1f ms: the dock saw it in turn %d, the window was beside it in turn %d;"
              " the loop then waits %.1f ms\n",
              std::chrono::duration<double, std::milli>(real_time().now() - moved_at).count(), seen,
              turns, std::min(dock_->wait_seconds(real_time().now()).value_or(1), 1.0) * 1000);

  // Resizing: the panel moves along in the stand-in, and the window with both.
  ASSERT_EQ(desktop_->run({"xdotool", "windowsize", "--sync", hex(main_), "700", "560"}), 0);
  ASSERT_TRUE(until([&] { return chat_beside() && outer(main_)->w < 720; }));

  // Minimized: hidden; brought back: docked again.
  ASSERT_EQ(desktop_->run({"xdotool", "windowminimize", "--sync", hex(main_)}), 0);
  ASSERT_TRUE(until([&] {
    return status() == DockStatus::of(DockStatus::Kind::Hidden) && !viewable(chat_id());
  }));
  ASSERT_EQ(desktop_->run({"xdotool", "windowactivate", "--sync", hex(main_)}), 0);
  ASSERT_TRUE(until([&] { return status() == docked && chat_beside(); }));
  // Shown again without taking the keyboard from Lightroom.
  for (int i = 0; i < 10; ++i) turn();
  EXPECT_EQ(xlib::active_window(x_->get()), main_);

  // Another program comes to the front: the window stands just below Lightroom's.
  ::Display* x = x_->get();
  const ::Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 200, 200, 300, 200, 0, 0, 0);
  XMapWindow(x, other);
  XSync(x, False);
  ASSERT_TRUE(until([&] { return xlib::frame_extents(x, other).has_value(); }));
  ASSERT_EQ(desktop_->run({"xdotool", "windowactivate", "--sync", hex(other)}), 0);
  ASSERT_TRUE(until([&] {
    auto order = xlib::client_list_stacking(x);
    auto at = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
    return at(main_) != order.end() && at(chat_id()) + 1 == at(main_);
  })) << with([](Controller& c) { return platform_text(c.stacking()); });
  XDestroyWindow(x, other);
  XSync(x, False);

  // Lightroom quits: waiting, with the notice, the window free again at its free frame.
  const auto free = with([](Controller& c) { return c.settings().free_frame; });
  ASSERT_TRUE(free);
  standin_->stop();
  ASSERT_TRUE(until([&] {
    return status() == DockStatus::of(DockStatus::Kind::WaitingForLightroom);
  }));
  EXPECT_EQ(with([](Controller& c) { return c.notice(); }), DockNotice::LightroomClosed);
  ASSERT_TRUE(until([&] {
    auto f = outer(chat_id());
    auto e = xlib::frame_extents(x_->get(), chat_id());
    return f && !velmo_ui::dock::geometry::differs(*f, *free) && viewable(chat_id()) && e &&
           e->top > 0;
  })) << velmo_ui::dock::geometry::log_text(*outer(chat_id()));

  // It comes back: docked again, the notice gone.
  start_standin();
  ASSERT_TRUE(until([&] { return status() == docked && chat_beside(); }));
  EXPECT_EQ(with([](Controller& c) { return c.notice(); }), std::nullopt);

  // Brought to the front (the tab, an open request): it has the keyboard.
  with([](Controller& c) {
    c.bring_front();
    return 0;
  });
  ASSERT_TRUE(until([&] { return xlib::active_window(x_->get()) == chat_id(); }));

  const auto lines = log_lines(folder_.read("dock.log"));
  EXPECT_TRUE(in_order(lines, {"started", "Docked { side: Right, inside: false } None",
                               "Hidden None", "Docked { side: Right, inside: false } None",
                               "WaitingForLightroom Some(LightroomClosed)",
                               "Docked { side: Right, inside: false } None"}))
      << folder_.read("dock.log");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("stacking ", 0) == 0;
  }));
}

TEST_F(DockOnDesktop, AStoredFrameOfNoSizeOffEveryScreenIsFittedAndXErrorsAreOnlyLogged) {
  start_dock();  // installs the error handler; Lightroom is not running
  ASSERT_TRUE(until([&] {
    return status() == DockStatus::of(DockStatus::Kind::WaitingForLightroom);
  }));

  // As dock.json may hold it: no size, far off the only screen.
  velmo_ui::dock::place_free(chat_, Rect{5000, -4000, 0, 0});
  ASSERT_TRUE(until([&] {
    auto g = xlib::geometry(x_->get(), chat_id());
    return g && g->client.w == 320 && g->client.h == 300;
  })) << velmo_ui::dock::geometry::log_text(xlib::geometry(x_->get(), chat_id())->client);
  const Rect f = *outer(chat_id());
  EXPECT_GE(f.x, 0);
  EXPECT_LE(f.x + f.w, 1600);
  EXPECT_GE(f.y, 0);
  EXPECT_LE(f.y + f.h, 1000);

  // A request the server refuses is logged, and the program goes on.
  const auto errors = xlib::error_count();
  ::Display* d = glfwGetX11Display();
  {
    velmo::testing::StderrCapture err;
    XResizeWindow(d, chat_id(), 0, 0);
    XSync(d, False);
    EXPECT_EQ(err.text().rfind("velmo-window: X error: BadValue", 0), 0u) << err.text();
  }
  EXPECT_EQ(xlib::error_count(), errors + 1);
  turn();
}

TEST_F(DockOnDesktop, AskedToStandBelowAWindowThatHasJustGoneTheManagerAndTheChatGoOn) {
  auto chat = velmo_ui::dock::x11::window::X11Window::from_glfw(chat_);
  ASSERT_TRUE(chat);
  // The manager answers what the chat asks next (to stand above the others, then not), so it took
  // the requests before and lives on.
  auto manager_answers = [&](bool above) -> ::testing::AssertionResult {
    chat->set_stacking(above ? velmo_ui::dock::platform::Stacking::floating()
                             : velmo_ui::dock::platform::Stacking::normal());
    const auto end = real_time().now() + kLimit;
    while (xlib::wm_state(x_->get(), chat_id()).above != above) {
      if (!xlib::ewmh_manager(x_->get())) {
        return ::testing::AssertionFailure() << "the window manager has gone";
      }
      if (real_time().now() >= end) {
        return ::testing::AssertionFailure()
               << "the window manager runs, but never put the chat " << (above ? "above" : "back");
      }
      glfwWaitEventsTimeout(0.01);
    }
    return ::testing::AssertionSuccess();
  };

  // Another program's window, framed by the manager, then destroyed by its program: before the
  // chat looks at it, or between that look and the request. There the program's destroy is sent,
  // and the chat looks at the window again on its own connection until it finds it gone: then
  // the server has carried out the destroy, and the chat's request comes after it, as the race
  // has it at its worst. Unless the server is held for the chat: then it takes no request of the
  // other program's, the chat finds the window there until the look's limit, and goes on.
  struct Case {
    const char* name;
    bool between;
  };
  for (const Case c : {Case{"gone before the look", false}, Case{"going as it is asked", true}}) {
    SCOPED_TRACE(c.name);
    auto other = xlib::Connection::open(desktop_->display(), true);
    ASSERT_TRUE(other);
    ::Display* o = other->get();
    const ::Window gone = XCreateSimpleWindow(o, DefaultRootWindow(o), 100, 100, 300, 200, 0, 0, 0);
    XMapWindow(o, gone);
    XSync(o, False);
    const auto end = real_time().now() + kLimit;
    while (!xlib::frame_extents(x_->get(), gone) || !viewable(gone)) {
      ASSERT_LT(real_time().now(), end) << "the window manager did not show the other window";
      glfwWaitEventsTimeout(0.01);
    }
    bool ended = false;
    int looks = 0;
    bool seen_gone = false;
    if (c.between) {
      xlib::set_between_look_and_send([&](xlib::WindowId named) {
        if (named != gone) return;
        XDestroyWindow(o, gone);
        XFlush(o);
        ended = true;
        // Not XSync on the other connection: while the server is held for the chat it answers
        // no one else, and the chat, waiting here for the answer, would never let it go.
        ::Display* d = glfwGetX11Display();
        xlib::set_quiet(d, true);  // the look at a window that has gone fails, as expected
        const auto until = real_time().now() + kDestroyTaken;
        while (!seen_gone && real_time().now() < until) {
          ++looks;
          seen_gone = !xlib::geometry(d, named);
          if (!seen_gone) real_time().sleep(1ms);
        }
        xlib::set_quiet(d, false);
      });
    } else {
      XDestroyWindow(o, gone);
      XSync(o, False);
    }
    {
      velmo::testing::StderrCapture err;
      chat->set_stacking(velmo_ui::dock::platform::Stacking::below(gone));
      xlib::set_between_look_and_send(nullptr);
      chat->set_stacking(velmo_ui::dock::platform::Stacking::above(gone));
      EXPECT_EQ(err.text(), "") << "an X error met in looking at a window that may go is expected";
    }
    EXPECT_EQ(ended, c.between) << "the chat did not find the other window shown";
    SCOPED_TRACE(!c.between ? std::string()
                 : seen_gone ? "the chat found the other window gone at its look " +
                                   std::to_string(looks) + ", before its request"
                             : "the chat still found the other window after " +
                                   std::to_string(looks) + " looks, at its request");
    ASSERT_TRUE(manager_answers(true));
    ASSERT_TRUE(manager_answers(false));
    EXPECT_TRUE(chat->is_visible());
    EXPECT_TRUE(chat->frame());
  }
}

TEST_F(DockOnDesktop, AWatchedWindowThatAnotherProgramDestroysIsKnownGoneAndTheProcessGoesOn) {
  // A process of its own, whose X errors go to Xlib's own handler until something installs
  // another (Xlib's ends the process at the first error): a program with its window watched, and
  // another program that destroys the window. The child is this process forked; it opens
  // connections of its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string display = desktop_->display();
  EXPECT_EXIT(
      {
        XSetErrorHandler(nullptr);
        ::Display* d = XOpenDisplay(display.c_str());
        const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d, w, StructureNotifyMask);
        XSync(d, False);
        const auto destroyed = xlib::watch_destroyed(d, w);
        ::Display* other = XOpenDisplay(display.c_str());
        XDestroyWindow(other, w);
        XSync(other, False);
        // What the window's program still reads of it meets its end: an error expected, no line.
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        std::_Exit(destroyed->load() ? 0 : 2);  // 2: the window not known gone
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(""));
  GTEST_FLAG_SET(death_test_style, style);
}

// A shown window of Lightroom's class and that process, made on the connection.
::Window lightroom_window(::Display* d, int x, int y, int w, int h, long pid) {
  const ::Window win =
      velmo::testing::make_lightroom_window(d, x, y, w, h, 0x2b2b2b, "Lightroom Classic", pid);
  XMapWindow(d, win);
  XSync(d, False);
  return win;
}

TEST_F(DockOnDesktop, TheTrackerLeavesOutAWindowThatGoesWhileItIsRead) {
  // Lightroom's main window and a small one of its in front, made here so that the test can end
  // them in the middle of the tracker's reading of them.
  auto lightroom = xlib::Connection::open(desktop_->display(), true);
  ASSERT_TRUE(lightroom);
  ::Display* o = lightroom->get();
  const ::Window main = lightroom_window(o, 100, 80, 900, 700, 4242);
  const ::Window front = lightroom_window(o, 300, 200, 300, 200, 4242);
  const auto end = real_time().now() + kLimit;
  for (;;) {
    const auto order = xlib::client_list_stacking(x_->get());
    const auto at = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
    if (at(main) != order.end() && at(main) < at(front) && at(front) != order.end() &&
        xlib::frame_extents(x_->get(), main) && xlib::frame_extents(x_->get(), front)) {
      break;
    }
    ASSERT_LT(real_time().now(), end) << "the window manager did not frame both windows";
    glfwWaitEventsTimeout(0.01);
  }

  namespace tracker = velmo_ui::dock::x11::tracker;
  auto server = tracker::XServer::open(desktop_->display(),
                                       std::string(velmo_ui::dock::x11::kLightroomClass), nullptr);
  ASSERT_TRUE(server);
  // The window to end when the tracker is half-way through reading it.
  std::optional<unsigned long> doomed;
  server->set_between_reads([&](std::uint64_t id) {
    if (id != doomed) return;
    XDestroyWindow(o, id);
    XSync(o, False);
    doomed.reset();
  });
  // The tracker's time stands still: its second look follows the main window alone, as it does
  // within a quarter of a second of a full one.
  velmo::testing::FakeClock clock;
  tracker::X11Tracker t(std::move(server), std::make_shared<tracker::Signals>(),
                        std::make_shared<velmo_ui::dock::x11::Wakeups>(), false, clock);

  // The first look meets the front window's end: Lightroom is its main window, alone.
  doomed = front;
  const auto first = t.snapshot();
  EXPECT_FALSE(doomed) << "the front window was never read";
  ASSERT_EQ(first.kind, velmo_ui::dock::platform::Snapshot::Kind::Window) << log_text(first);
  EXPECT_EQ(first.window.id, main) << "the front window " << hex(front) << " was taken for it";
  EXPECT_TRUE(first.window.children.empty()) << log_text(first);

  // The next meets the main window's end: no window of Lightroom's is left.
  doomed = main;
  const auto second = t.snapshot();
  EXPECT_FALSE(doomed) << "the main window was never read";
  EXPECT_EQ(second.kind, velmo_ui::dock::platform::Snapshot::Kind::NotRunning) << log_text(second);
}

class DockWithoutManager : public DockOnDesktop {
 protected:
  DockWithoutManager() { manager_ = false; }
};

TEST_F(DockWithoutManager, GivesNoDock) {
  EXPECT_FALSE(velmo_ui::dock::start(chat_, folder_.path(), [] {}));
  EXPECT_FALSE(std::ifstream(folder_ / "dock.log").good());
}

}  // namespace
