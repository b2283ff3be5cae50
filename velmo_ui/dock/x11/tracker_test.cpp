#include "velmo_ui/dock/x11/tracker.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace velmo_ui::dock::x11::tracker {
namespace {

using namespace std::chrono_literals;
using velmo::testing::FakeClock;

// Lightroom's windows as a test sets them, front to back; counts the reads.
class ScriptedServer : public WindowServer {
 public:
  std::vector<Client> windows;
  std::optional<std::int64_t> active;
  bool left = false;
  int lists = 0;
  int reads = 0;

  std::vector<Client> lightroom_windows() override {
    ++lists;
    return windows;
  }
  std::optional<Client> window(std::uint64_t id) override {
    ++reads;
    for (const Client& c : windows) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> active_lightroom_pid() override { return active; }
  bool left_button_down() override { return left; }

  Client& get(std::uint64_t id) {
    for (Client& c : windows) {
      if (c.id == id) return c;
    }
    throw std::out_of_range("no such window");
  }
};

Client main_window_of(std::int64_t pid, std::uint64_t id, Rect frame) {
  return Client{id, pid, frame, true, false, false, true};
}
Client panel_of(std::int64_t pid, std::uint64_t id, Rect frame) {
  return Client{id, pid, frame, true, false, false, false};
}

class TrackerTest : public ::testing::Test {
 protected:
  TrackerTest() {
    auto s = std::make_unique<ScriptedServer>();
    server = s.get();
    tracker = std::make_unique<X11Tracker>(std::move(s), signals, wakeups, false, clock);
  }
  // Lightroom (pid 7) with its main window 10 and a panel 11 in front of it.
  void lightroom() {
    server->windows = {panel_of(7, 11, {660, 120, 240, 600}),
                       main_window_of(7, 10, {100, 80, 900, 700})};
  }

  FakeClock clock;
  std::shared_ptr<Signals> signals = std::make_shared<Signals>();
  std::shared_ptr<Wakeups> wakeups = std::make_shared<Wakeups>();
  ScriptedServer* server;
  std::unique_ptr<X11Tracker> tracker;
};

TEST(MainWindow, IsTheLargestOrdinaryWindowShownOrMinimized) {
  struct Case {
    const char* name;
    std::vector<Client> windows;
    std::uint64_t main;
  };
  const Rect big{0, 0, 900, 700};
  const Rect small{0, 0, 300, 200};
  Client minimized = main_window_of(1, 3, big);
  minimized.on_screen = false;
  minimized.minimized = true;
  Client withdrawn = main_window_of(1, 3, big);
  withdrawn.on_screen = false;
  const std::vector<Case> cases = {
      {"none", {}, 0},
      {"largest", {main_window_of(1, 1, small), main_window_of(1, 2, big)}, 2},
      {"a panel is never main", {panel_of(1, 1, big), main_window_of(1, 2, small)}, 2},
      {"minimized still counts", {main_window_of(1, 1, small), minimized}, 3},
      {"neither shown nor minimized", {main_window_of(1, 1, small), withdrawn}, 1},
      {"equal areas: the later", {main_window_of(1, 1, big), main_window_of(1, 2, big)}, 2},
      {"only panels", {panel_of(1, 1, big)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(main_window(c.windows), c.main) << c.name;
}

TEST_F(TrackerTest, AttachesFindsPanelsAndTheFrontWindowAndDetachesWhenLightroomQuits) {
  EXPECT_EQ(tracker->snapshot().kind, Snapshot::Kind::NotRunning);

  lightroom();
  server->active = 7;
  Snapshot s = tracker->snapshot();
  ASSERT_EQ(s.kind, Snapshot::Kind::Window);
  EXPECT_EQ(s.window.id, 10u);
  EXPECT_EQ(s.window.top_id, 11u);
  EXPECT_EQ(s.window.frame, (Rect{100, 80, 900, 700}));
  EXPECT_EQ(s.window.children, (std::vector<Rect>{{660, 120, 240, 600}}));
  EXPECT_TRUE(s.window.active);
  EXPECT_TRUE(s.window.on_screen);
  EXPECT_EQ(signals->main_window.load(), 10u);

  // Another program's window is active; the main window is minimized, the panel gone with it.
  server->active.reset();
  server->get(10).minimized = true;
  server->get(10).on_screen = false;
  server->get(11).on_screen = false;
  clock.advance(250ms);
  s = tracker->snapshot();
  ASSERT_EQ(s.kind, Snapshot::Kind::Window);
  EXPECT_TRUE(s.window.minimized);
  EXPECT_FALSE(s.window.on_screen);
  EXPECT_FALSE(s.window.active);
  EXPECT_TRUE(s.window.children.empty());
  EXPECT_EQ(s.window.top_id, 10u);

  // Only a panel left: running, without a main window.
  server->windows = {panel_of(7, 11, {660, 120, 240, 600})};
  signals->window_stale = true;
  EXPECT_EQ(tracker->snapshot().kind, Snapshot::Kind::NoWindow);

  server->windows.clear();
  EXPECT_EQ(tracker->snapshot().kind, Snapshot::Kind::NotRunning);
  EXPECT_EQ(signals->main_window.load(), 0u);
}

TEST_F(TrackerTest, KeepsTheInstanceItFollowsWhileItRunsThenTakesTheOther) {
  server->windows = {main_window_of(7, 10, {0, 0, 900, 700})};
  ASSERT_EQ(tracker->snapshot().window.id, 10u);
  // A second instance comes to the front: the first is still followed.
  server->windows.insert(server->windows.begin(), main_window_of(8, 20, {50, 50, 800, 600}));
  clock.advance(300ms);
  EXPECT_EQ(tracker->snapshot().window.id, 10u);
  // The first quits: the second is attached, its main window found afresh.
  server->windows.pop_back();
  clock.advance(300ms);
  EXPECT_EQ(tracker->snapshot().window.id, 20u);
  EXPECT_EQ(signals->main_window.load(), 20u);
}

TEST_F(TrackerTest, FollowsAMoveByReadingOneWindowBetweenFullReadings) {
  lightroom();
  tracker->snapshot();
  ASSERT_FALSE(tracker->last_was_quick());
  const int lists = server->lists;

  // 50 ms later the window moved: only it is read, the panel moves along.
  clock.advance(50ms);
  server->get(10).frame = {140, 100, 900, 700};
  Snapshot s = tracker->snapshot();
  EXPECT_TRUE(tracker->last_was_quick());
  EXPECT_EQ(server->lists, lists);
  EXPECT_EQ(s.window.frame, (Rect{140, 100, 900, 700}));
  EXPECT_EQ(s.window.children, (std::vector<Rect>{{700, 140, 240, 600}}));

  // 0.4 wider is the same size: still shifted. 0.6 wider is resized: the panels are read.
  clock.advance(50ms);
  server->get(10).frame.w = 900.4;
  tracker->snapshot();
  EXPECT_EQ(server->lists, lists);
  clock.advance(50ms);
  server->get(10).frame.w = 900.6;
  tracker->snapshot();
  EXPECT_TRUE(tracker->last_was_quick());
  EXPECT_EQ(server->lists, lists + 1);

  // Any other event, a main window to find again, or a reading 250 ms old: the full path.
  for (auto flag : {&Signals::other_event, &Signals::window_stale}) {
    clock.advance(10ms);
    (*signals.*flag) = true;
    tracker->snapshot();
    EXPECT_FALSE(tracker->last_was_quick());
  }
  clock.advance(250ms);
  tracker->snapshot();
  EXPECT_FALSE(tracker->last_was_quick());
}

TEST_F(TrackerTest, PacesAt60HzForThreeSecondsAfterTheLastMove) {
  lightroom();
  tracker->snapshot();
  // The 0.25 s timer alone, from the tracker's start.
  EXPECT_EQ(wakeups->deadline(), clock.now() + 250ms);
  EXPECT_FALSE(wakeups->fast_running());

  clock.advance(100ms);
  server->get(10).frame.x += 30;
  tracker->snapshot();
  ASSERT_TRUE(wakeups->fast_running());
  EXPECT_EQ(wakeups->deadline(), clock.now() + std::chrono::microseconds(16667));

  clock.advance(2900ms);
  tracker->snapshot();
  EXPECT_TRUE(wakeups->fast_running());
  clock.advance(100ms);
  tracker->snapshot();
  EXPECT_FALSE(wakeups->fast_running());
  // Lightroom gone: no frame, and the pacing stays off.
  server->windows.clear();
  tracker->snapshot();
  EXPECT_FALSE(wakeups->fast_running());
}

// With an event thread reporting X's changes, an idle Lightroom is read on the reports and every
// 2 s; without one, every 0.25 s. Ten idle seconds, the loop looking every 10 ms.
TEST(TrackerPace, IdleReadingsOnReportsAndAtASlowPace) {
  for (const bool reported : {false, true}) {
    FakeClock clock;
    auto signals = std::make_shared<Signals>();
    auto wakeups = std::make_shared<Wakeups>();
    auto s = std::make_unique<ScriptedServer>();
    ScriptedServer& server = *s;
    server.windows = {main_window_of(7, 10, {100, 80, 900, 700})};
    X11Tracker tracker(std::move(s), signals, wakeups, reported, clock);
    tracker.set_listener([&] { tracker.snapshot(); });
    auto idle = [&](std::chrono::milliseconds d) {
      for (const auto end = clock.now() + d; clock.now() < end;) {
        clock.advance(10ms);
        wakeups->run(clock.now());
      }
    };
    idle(10s);
    EXPECT_EQ(server.lists + server.reads, reported ? 5 : 40) << reported;

    // A report is read at once.
    const int lists = server.lists;
    signals->other_event = true;
    wakeups->post();
    wakeups->run(clock.now());
    EXPECT_EQ(server.lists, lists + 1) << reported;
  }
}

TEST_F(TrackerTest, MovingWhileTheButtonIsDownAndTheFrameLeftItsPlace) {
  lightroom();
  server->left = true;
  EXPECT_FALSE(tracker->snapshot().window.moving);  // the place when the button went down
  clock.advance(10ms);
  EXPECT_FALSE(tracker->snapshot().window.moving);
  server->get(10).frame.x += 5;
  clock.advance(10ms);
  EXPECT_TRUE(tracker->snapshot().window.moving);
  server->left = false;
  clock.advance(10ms);
  EXPECT_FALSE(tracker->snapshot().window.moving);
}

TEST(Wakeups, CallTheListenerOncePerRunWhenATimerIsDueOrAnEventCame) {
  Wakeups w;
  int calls = 0;
  w.set_listener([&] { ++calls; });
  const Wakeups::Instant t0{std::chrono::hours(1)};
  w.start_timer(t0 + 250ms, 250ms);
  w.start_fast(t0 + 16ms, 16ms);

  EXPECT_FALSE(w.run(t0));
  EXPECT_EQ(w.deadline(), t0 + 16ms);
  // Both due, and missed firings: one call, and each timer moves on past now.
  EXPECT_TRUE(w.run(t0 + 260ms));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.deadline(), t0 + 272ms);
  w.stop_fast();
  EXPECT_EQ(w.deadline(), t0 + 500ms);

  w.post();
  EXPECT_TRUE(w.run(t0 + 261ms));
  EXPECT_FALSE(w.run(t0 + 262ms));
  EXPECT_EQ(calls, 2);

  // A run from inside the listener does nothing.
  w.set_listener([&] {
    ++calls;
    w.post();
    EXPECT_FALSE(w.run(t0 + 263ms));
  });
  w.post();
  EXPECT_TRUE(w.run(t0 + 263ms));
  EXPECT_EQ(calls, 3);

  w.stop();
  EXPECT_EQ(w.deadline(), std::nullopt);
}

}  // namespace
}  // namespace velmo_ui::dock::x11::tracker
