#include "velmo_ui/dock/start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/recording_fakes.h"

namespace velmo_ui::dock {
namespace {

TEST(SharedController, RefusesABorrowWhileInUseAndNotAfterwards) {
  SharedController shared(std::make_unique<controller::Controller>(
      std::make_unique<testing::RecordingTracker>(), std::make_unique<testing::RecordingWindow>(),
      std::nullopt, [] {}));
  bool nested_ran = false;
  bool outer_ran = shared.with([&](controller::Controller&) {
    // A tracker event arriving during an update of the application's.
    EXPECT_FALSE(shared.with([&](controller::Controller&) { nested_ran = true; }));
  });
  EXPECT_TRUE(outer_ran);
  EXPECT_FALSE(nested_ran);
  EXPECT_FALSE(shared.in_use());
  EXPECT_TRUE(shared.with([](controller::Controller&) {}));
}

// A controller over recording fakes that keeps its settings in the folder, on the clock given.
std::shared_ptr<SharedController> recorded(const std::string& folder, velmo::Clock& clock) {
  return std::make_shared<SharedController>(std::make_unique<controller::Controller>(
      std::make_unique<testing::RecordingTracker>(), std::make_unique<testing::RecordingWindow>(),
      folder, [] {}, clock));
}

TEST(Dock, KeepsTheSettingsWaitingForTheirSaveForTheLastWords) {
  using namespace std::chrono_literals;
  velmo::testing::TempDir dir;
  velmo::testing::FakeClock clock;
  auto shared = recorded(dir.path(), clock);
  Dock dock(shared, std::make_shared<x11::Wakeups>(), dir.path());

  // A new width waits half a second for its save; the display goes meanwhile.
  shared->with([](controller::Controller& c) { c.set_width(400); });
  dock.keep_unsaved();
  dock.save_unsaved();
  EXPECT_EQ(settings::DockSettings::load(dir.path()).width, 400);

  // Saved in its time, nothing waits any more.
  clock.advance(1s);
  shared->with([&](controller::Controller& c) { c.update(clock.now()); });
  ASSERT_TRUE(std::filesystem::remove((dir / "dock.json")));
  dock.keep_unsaved();
  dock.save_unsaved();
  EXPECT_FALSE(std::filesystem::exists((dir / "dock.json")));
}

TEST(Dock, WakesTheLoopForAPendingSaveAndWritesItThen) {
  using namespace std::chrono_literals;
  velmo::testing::TempDir dir;
  velmo::testing::FakeClock clock;
  auto shared = recorded(dir.path(), clock);
  // The tracker's slow timer, every 2 s, updating the controller as the dock's start has it do.
  auto wakeups = std::make_shared<x11::Wakeups>();
  wakeups->start_timer(clock.now() + 2s, 2s);
  wakeups->set_listener([&] { shared->with([&](controller::Controller& c) { c.update(clock.now()); }); });
  Dock dock(shared, wakeups, dir.path());

  shared->with([](controller::Controller& c) { c.set_width(400); });
  ASSERT_TRUE(dock.deadline());
  EXPECT_EQ(*dock.deadline() - clock.now(), 500ms) << "the loop would sleep past the save";
  clock.advance(500ms);
  dock.run(clock.now());
  EXPECT_EQ(settings::DockSettings::load(dir.path()).width, 400) << "not saved at its instant";
  // Nothing waits for a save any more: the timer's instant is the next.
  ASSERT_TRUE(dock.deadline());
  EXPECT_EQ(*dock.deadline() - clock.now(), 1500ms);

  // A second change within the half second moves the save on.
  shared->with([](controller::Controller& c) { c.set_width(420); });
  clock.advance(300ms);
  shared->with([](controller::Controller& c) { c.set_width(440); });
  EXPECT_EQ(*dock.deadline() - clock.now(), 500ms);
  clock.advance(500ms);
  dock.run(clock.now());
  EXPECT_EQ(settings::DockSettings::load(dir.path()).width, 440);
}

}  // namespace
}  // namespace velmo_ui::dock
