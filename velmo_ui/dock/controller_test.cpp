#include "velmo_ui/dock/controller.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/recording_fakes.h"
#include "velmo_ui/dock/view_model.h"

namespace velmo_ui::dock::controller {
namespace {

using namespace std::chrono_literals;
using platform::Snapshot;
using platform::TargetWindow;
using testing::RecordingTracker;
using testing::RecordingWindow;
using velmo::testing::TempDir;
using Strings = std::vector<std::string>;

// One 1600 x 1000 display whose visible frame leaves 25 points for the menu bar.
const std::vector<geometry::Display> kScreen = {{{0, 0, 1600, 1000}, {0, 25, 1600, 975}}};
const Rect kFreeFrame{200, 200, 560, 760};

// Lightroom's main window (number 7, its front window 9) at (100, 25), 1000 x 900, with a right
// panel column and a filmstrip: beside it on the right there is room for the chat window at
// (1100, 95, 340, 700); its right panel is 280 wide, narrower than the chat's least width, so over
// it the window goes to (780, 95, 320, 700), against Lightroom's right edge.
TargetWindow lightroom() {
  TargetWindow t;
  t.id = 7;
  t.top_id = 9;
  t.frame = {100, 25, 1000, 900};
  t.children = {{820, 95, 280, 700}, {100, 805, 1000, 120}};
  return t;
}
const char* const kBesideFrame = "set_frame Rect { x: 1100.0, y: 95.0, w: 340.0, h: 700.0 }";
const char* const kOverFrame = "set_frame Rect { x: 780.0, y: 95.0, w: 320.0, h: 700.0 }";
const char* const kTabFrame = "set_frame Rect { x: 1084.0, y: 103.0, w: 16.0, h: 64.0 }";
const char* const kBackToFree = "set_frame Rect { x: 200.0, y: 200.0, w: 560.0, h: 760.0 }";

// A controller over a recording tracker and window, on virtual time.
struct Rig {
  velmo::testing::FakeClock clock;
  RecordingTracker* tracker;
  RecordingWindow* window;
  int repaints = 0;
  Strings diagnostics;
  std::unique_ptr<Controller> dock;

  explicit Rig(std::optional<std::string> folder = std::nullopt) {
    auto t = std::make_unique<RecordingTracker>();
    auto w = std::make_unique<RecordingWindow>();
    tracker = t.get();
    window = w.get();
    window->current = kFreeFrame;
    window->screens = kScreen;
    dock = std::make_unique<Controller>(std::move(t), std::move(w), std::move(folder),
                                        [this] { ++repaints; }, clock);
    dock->set_diagnostics([this](std::string_view line) { diagnostics.emplace_back(line); });
  }
  void show(const TargetWindow& t) { tracker->next = Snapshot::of(t); }
  void step(std::chrono::milliseconds later = 0ms) {
    clock.advance(later);
    dock->update(clock.now());
  }
  // The lines echoed since the last call.
  Strings said() { return std::exchange(diagnostics, {}); }
};

TEST(DockController, DocksBesideLightroomAndFollowsItsWindow) {
  Rig rig;
  rig.show(lightroom());
  rig.step();
  EXPECT_EQ(rig.window->take(), (Strings{"set_docked true", kBesideFrame, "set_stacking Below(7)"}));
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, false));
  EXPECT_EQ(rig.dock->settings().free_frame, kFreeFrame);  // kept for leaving the dock
  EXPECT_EQ(rig.dock->target_frame(), lightroom().frame);
  EXPECT_EQ(rig.repaints, 1);

  rig.step();  // nothing changed: the window is not touched again
  EXPECT_EQ(rig.window->take(), Strings{});
  EXPECT_EQ(rig.repaints, 1);

  TargetWindow moved = lightroom();
  moved.frame.x += 10;
  for (Rect& c : moved.children) c.x += 10;
  rig.show(moved);
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{"set_frame Rect { x: 1110.0, y: 95.0, w: 340.0, h: 700.0 }"});
  rig.window->current->x = 1110.4;  // less than half a point off: left alone
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{});

  // Lightroom minimized, then without a main window: the chat window hides along with it.
  moved.minimized = true;
  rig.show(moved);
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{"set_stacking Hidden"});
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::Hidden));
  rig.tracker->next = Snapshot::no_window();
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{});
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::Hidden));
}

TEST(DockController, UndockingReturnsToTheFreeFrame) {
  Rig rig;
  rig.show(lightroom());
  rig.step();
  rig.window->take();

  rig.dock->set_mode(DockMode::Free);
  EXPECT_EQ(rig.window->take(), (Strings{"set_docked false", kBackToFree, "set_stacking Normal"}));
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::Free));
  EXPECT_EQ(rig.dock->window_frame(), kFreeFrame);

  // Moved by hand while free: the free frame follows.
  rig.window->current = Rect{300, 210, 560, 760};
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{});
  EXPECT_EQ(rig.dock->settings().free_frame, (Rect{300, 210, 560, 760}));

  // Without Lightroom's window the chat window is not docked, and waits unchanged.
  rig.tracker->next = Snapshot::no_window();
  rig.dock->set_mode(DockMode::Sidecar);
  EXPECT_EQ(rig.window->take(), Strings{});
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::WaitingForLightroom));
}

TEST(DockController, StackingFollowsTheActiveApplicationAndIsAppliedAgainWhenLost) {
  Rig rig;
  rig.dock->set_echo(true);
  TargetWindow t = lightroom();
  rig.show(t);
  rig.step();
  rig.window->take();
  rig.said();

  const struct {
    const char* what;
    bool chat_active, lightroom_active, moving, visible;
    Strings want;
  } steps[] = {
      {"the chat window active: floats", true, false, false, true, {"set_stacking Floating"}},
      {"Lightroom active: still floats", false, true, false, true, {}},
      {"the system undid it", false, true, false, false, {"set_stacking Floating"}},
      {"another application: below Lightroom", false, false, false, true, {"set_stacking Below(7)"}},
      {"lost below too", false, false, false, false, {"set_stacking Below(7)"}},
      {"dragging Lightroom: hidden", true, true, true, false, {"set_stacking Hidden"}},
      {"shown while hidden", true, true, true, true, {"set_stacking Hidden"}},
      {"the drag ends", true, true, false, false, {"set_stacking Floating"}},
  };
  for (const auto& s : steps) {
    rig.window->active = s.chat_active;
    rig.window->visible = s.visible;
    t.active = s.lightroom_active;
    t.moving = s.moving;
    rig.show(t);
    rig.step();
    EXPECT_EQ(rig.window->take(), s.want) << s.what;
  }
  EXPECT_EQ(rig.said(), (Strings{
                            "dock: stacking Floating",
                            "dock: Rect { x: 100.0, y: 25.0, w: 1000.0, h: 900.0 } min false hidden "
                            "false full false on-screen true active true panels 2",
                            "dock: stacking Floating (again: the window had lost it)",
                            "dock: Rect { x: 100.0, y: 25.0, w: 1000.0, h: 900.0 } min false hidden "
                            "false full false on-screen true active false panels 2",
                            "dock: stacking Below(7)",
                            "dock: stacking Below(7) (again: the window had lost it)",
                            "dock: Rect { x: 100.0, y: 25.0, w: 1000.0, h: 900.0 } min false hidden "
                            "false full false on-screen true active true panels 2",
                            "dock: stacking Hidden",
                            "dock: stacking Hidden (again: the window had lost it)",
                            "dock: stacking Floating",
                        }));

  // Over the panels the window goes just above Lightroom's front window.
  rig.window->active = false;
  t.active = false;
  rig.show(t);
  rig.dock->set_mode(DockMode::Overlay);
  EXPECT_EQ(rig.window->take(), (Strings{kOverFrame, "set_stacking Above(9)"}));

  // Brought to the front by hand, it counts as floating without being told again.
  rig.dock->bring_front();
  EXPECT_EQ(rig.window->take(), Strings{"bring_front"});
  EXPECT_EQ(rig.dock->stacking(), Stacking::floating());
  rig.window->active = false;
  rig.step();
  EXPECT_EQ(rig.window->take(), Strings{"set_stacking Above(9)"});
}

TEST(DockController, SavesHalfASecondAfterTheLastChange) {
  TempDir dir;
  Rig rig(dir.path());
  rig.step();  // Lightroom is not running: the free frame is recorded, a save is due at 0.5 s
  EXPECT_EQ(rig.dock->save_at(), rig.clock.now() + 500ms);

  rig.clock.advance(300ms);
  rig.dock->set_side(Side::Left);  // moves the save on to 0.8 s
  rig.step(300ms);
  EXPECT_FALSE(std::filesystem::exists((dir / "dock.json")));
  rig.step(200ms);
  EXPECT_EQ(rig.dock->save_at(), std::nullopt);
  DockSettings saved = DockSettings::load(dir.path());
  EXPECT_EQ(saved.side, Side::Left);
  EXPECT_EQ(saved.free_frame, kFreeFrame);

  // Setting the same mode still clears the notice and schedules a save.
  rig.dock->set_mode(DockMode::Sidecar);
  EXPECT_EQ(rig.dock->save_at(), rig.clock.now() + 500ms);

  // A save that fails is reported and not retried; the settings stay in memory.
  std::filesystem::remove_all(dir.path());
  std::ofstream(dir.path()) << "a file in the folder's place";
  rig.dock->set_width(400);
  rig.step(500ms);
  ASSERT_EQ(rig.diagnostics.size(), 1u);
  EXPECT_EQ(rig.diagnostics[0].rfind("velmo-window: cannot save the dock settings: ", 0), 0u)
      << rig.diagnostics[0];
  EXPECT_EQ(rig.dock->save_at(), std::nullopt);
  EXPECT_EQ(rig.dock->settings().width, 400);
}

TEST(DockController, CollapsesWhenLightroomComesToTheFront) {
  Rig rig;
  rig.dock->set_echo(true);
  TargetWindow t = lightroom();
  t.active = true;
  rig.show(t);
  rig.dock->set_mode(DockMode::Overlay);
  // Lightroom is in front from the start: that is no change, so no collapse.
  EXPECT_EQ(rig.window->take(), (Strings{"set_docked true", kOverFrame, "set_stacking Floating"}));
  EXPECT_FALSE(rig.dock->effectively_collapsed());

  t.active = false;
  rig.show(t);
  rig.step();
  t.active = true;
  rig.show(t);
  rig.said();
  rig.step();
  EXPECT_EQ(rig.window->take(), (Strings{"set_stacking Above(9)", kTabFrame, "set_stacking Floating"}));
  EXPECT_TRUE(rig.dock->effectively_collapsed());
  EXPECT_EQ(rig.said().back(), "dock: Docked { side: Right, inside: true } None collapsed");

  // The tab brings it back; Lightroom staying in front does not collapse it again.
  rig.dock->bring_front();
  EXPECT_EQ(rig.window->take(), (Strings{kOverFrame, "bring_front"}));
  EXPECT_FALSE(rig.dock->collapsed());
  rig.window->active = false;
  rig.step();
  EXPECT_FALSE(rig.dock->collapsed());

  // By hand only: switching Lightroom to the front leaves it open.
  rig.dock->set_auto_collapse(false);
  t.active = false;
  rig.show(t);
  rig.step();
  t.active = true;
  rig.show(t);
  rig.step();
  EXPECT_FALSE(rig.dock->collapsed());

  // Collapsed by hand, then docked beside: beside is never collapsed.
  rig.dock->set_collapsed(true);
  EXPECT_TRUE(rig.dock->effectively_collapsed());
  rig.dock->set_mode(DockMode::Sidecar);
  EXPECT_FALSE(rig.dock->collapsed());
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, false));
}

TEST(DockController, LightroomClosingLeavesTheWindowWaitingWithANotice) {
  Rig rig;
  rig.show(lightroom());
  rig.step();
  rig.window->take();

  rig.tracker->next = Snapshot::not_running();
  rig.step();
  EXPECT_EQ(rig.window->take(), (Strings{"set_docked false", kBackToFree, "set_stacking Normal"}));
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::WaitingForLightroom));
  EXPECT_EQ(rig.dock->notice(), DockNotice::LightroomClosed);
  EXPECT_EQ(rig.dock->target_frame(), std::nullopt);
  EXPECT_EQ(rig.dock->window_frame(), kFreeFrame);

  const int repaints = rig.repaints;
  rig.dock->dismiss_notice();
  EXPECT_EQ(rig.dock->notice(), std::nullopt);
  EXPECT_EQ(rig.repaints, repaints + 1);
  rig.step();  // still closed, but the window was not docked: no notice again
  EXPECT_EQ(rig.dock->notice(), std::nullopt);

  rig.show(lightroom());  // Lightroom opens again: docked once more
  rig.step();
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, false));
  rig.tracker->next = Snapshot::not_running();
  rig.step();
  rig.show(lightroom());
  rig.step();  // the notice goes once Lightroom's window is seen again
  EXPECT_EQ(rig.dock->notice(), std::nullopt);
}

TEST(DockController, AsksForThePermissionAgainUntilGranted) {
  Rig rig;
  rig.tracker->missing_permission = true;
  rig.show(lightroom());
  rig.step();
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::NeedsPermission));
  EXPECT_EQ(rig.tracker->snapshots, 0);
  EXPECT_EQ(rig.window->take(), Strings{"set_stacking Normal"});

  const struct {
    const char* what;
    std::function<void()> act;
    int asked;
  } steps[] = {
      {"1 s later", [&] { rig.step(1000ms); }, 1},
      {"2 s after asking", [&] { rig.step(1000ms); }, 2},
      {"focus back in the window", [&] { rig.dock->focus_changed(true); }, 3},
      {"focus lost", [&] { rig.dock->focus_changed(false); }, 3},
      {"settings page opened", [&] { rig.dock->open_permission_settings(); rig.step(); }, 4},
      {"mode set", [&] { rig.dock->set_mode(DockMode::Sidecar); }, 5},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(rig.tracker->permission_asked, s.asked) << s.what;
  }
  EXPECT_EQ(rig.tracker->settings_opened, 1);

  // Granted while Lightroom is closed: waiting, with the notice; then never asked again.
  rig.tracker->missing_permission = false;
  rig.tracker->next = Snapshot::not_running();
  rig.step(2000ms);
  EXPECT_EQ(rig.tracker->permission_asked, 6);
  EXPECT_EQ(rig.dock->status(), DockStatus::of(DockStatus::Kind::WaitingForLightroom));
  EXPECT_EQ(rig.dock->notice(), DockNotice::LightroomClosed);
  rig.show(lightroom());
  rig.step(5000ms);
  rig.dock->focus_changed(true);
  EXPECT_EQ(rig.tracker->permission_asked, 6);
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, false));
}

TEST(DockController, WidthIsLimitedByTheRoomOnTheSideItDockedTo) {
  Rig rig;
  TargetWindow t = lightroom();
  t.frame = {500, 25, 1100, 900};  // at the display's right edge: 500 points free on the left
  t.children.clear();
  rig.show(t);
  rig.step();
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Left, false));

  rig.dock->set_width(1000);
  EXPECT_EQ(rig.dock->settings().width, 500);
  EXPECT_EQ(rig.window->current, (Rect{0, 117, 500, 687}));

  // Fewer points than the narrowest width: the narrowest.
  rig.window->screens = {{{200.3, 0, 1400, 1000}, {200.3, 0, 1400, 1000}}};
  rig.dock->set_width(1000);
  EXPECT_EQ(rig.dock->settings().width, 320);

  const double widths[][2] = {{100, 320}, {400.5, 401}, {std::nan(""), 340}};
  for (const auto& w : widths) {
    rig.dock->set_mode(DockMode::Free);
    rig.dock->set_width(w[0]);
    EXPECT_EQ(rig.dock->settings().width, w[1]) << w[0];
  }
}

TEST(DockController, WidthOverThePanelsStaysWithinHalfOfLightroomsWindow) {
  // Over the panels without a panel column the window takes the width setting; past half of
  // Lightroom's window it would be hidden, with no way back in the window.
  Rig rig;
  rig.dock->set_mode(DockMode::Overlay);
  TargetWindow t = lightroom();
  t.frame = {100, 25, 901, 900};
  t.children.clear();
  rig.show(t);
  rig.step();
  EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, true));

  const double drags[][2] = {{1000, 450}, {451, 450}, {449.6, 450}, {400, 400}, {100, 320}};
  for (const auto& d : drags) {
    rig.dock->set_width(d[0]);
    EXPECT_EQ(rig.dock->settings().width, d[1]) << d[0];
    EXPECT_EQ(rig.dock->status(), DockStatus::docked(Side::Right, true)) << d[0];
    EXPECT_EQ(rig.window->current, (Rect{1001 - d[1], 117, d[1], 687})) << d[0];
    EXPECT_TRUE(rig.window->visible) << d[0];
  }
}

TEST(DockController, CalibrationEdgesGiveWay) {
  Rig rig;
  rig.dock->set_calibration(Calibration{12.4, -3});  // Lightroom's frame unknown
  EXPECT_EQ(rig.dock->settings().calibration, (Calibration{12, 0}));

  TargetWindow t = lightroom();
  t.frame.h = 500;
  rig.show(t);
  rig.step();
  // From top 50 and bottom 100, in a window 500 high (at most 300 together):
  const struct {
    Calibration set, want;
  } cases[] = {
      {{60, 120}, {60, 120}},
      {{250, 100}, {200, 100}},  // the top moved: it gives way
      {{50, 300}, {50, 250}},    // the bottom moved: it gives way
      {{250, 300}, {0, 300}},    // both moved: the top gives way, to no less than 0
  };
  for (const auto& c : cases) {
    rig.dock->set_calibration(Calibration{50, 100});
    rig.dock->set_calibration(c.set);
    EXPECT_EQ(rig.dock->settings().calibration, c.want) << c.set.top << " " << c.set.bottom;
  }
  rig.dock->set_calibration(std::nullopt);
  EXPECT_EQ(rig.dock->settings().calibration, std::nullopt);

  // Begun by hand: from where the window stands against Lightroom's frame.
  rig.dock->begin_calibration();
  const Rect w = *rig.dock->window_frame();
  EXPECT_EQ(rig.dock->settings().calibration,
            (Calibration{w.y - t.frame.y, t.frame.y + t.frame.h - (w.y + w.h)}));
}

TEST(DockController, GoldenLogAndEcho) {
  TempDir dir;
  Rig rig(dir.path());
  rig.dock->set_echo(true);
  rig.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000500)));
  rig.dock->log_events_to((dir / "dock.log"));
  rig.step();
  rig.show(lightroom());
  rig.step();
  rig.step();
  rig.tracker->next = Snapshot::not_running();
  rig.step();
  rig.dock->event("a line of its own");

  EXPECT_EQ(dir.read("dock.log"),
            "1700000000.500 started\n"
            "1700000000.500 stacking Normal\n"
            "1700000000.500 WaitingForLightroom None\n"
            "1700000000.500 stacking Below(7)\n"
            "1700000000.500 Docked { side: Right, inside: false } None\n"
            "1700000000.500 stacking Normal\n"
            "1700000000.500 WaitingForLightroom Some(LightroomClosed)\n"
            "1700000000.500 a line of its own\n");
  EXPECT_EQ(rig.said(), (Strings{
                            "dock: NotRunning",
                            "dock: stacking Normal",
                            "dock: WaitingForLightroom None",
                            "dock: Rect { x: 100.0, y: 25.0, w: 1000.0, h: 900.0 } min false "
                            "hidden false full false on-screen true active false panels 2",
                            "dock: stacking Below(7)",
                            "dock: Docked { side: Right, inside: false } None",
                            "dock: NotRunning",
                            "dock: stacking Normal",
                            "dock: WaitingForLightroom Some(LightroomClosed)",
                        }));
}

TEST(DockController, ActionsKeepTheirSubCodes) {
  // The sub-codes are the variants' order; the application and its tests rely on them.
  EXPECT_EQ(DockAction{DockAction::OpenDialog{}}.sub_code(), 0);
  EXPECT_EQ(DockAction{DockAction::SetWidth{400}}.sub_code(), 4);
  EXPECT_EQ(DockAction{DockAction::OpenAccessibilitySettings{}}.sub_code(), 9);
  EXPECT_EQ(DockAction{DockAction::SetAutoCollapse{true}}.sub_code(), 13);
}

}  // namespace
}  // namespace velmo_ui::dock::controller
