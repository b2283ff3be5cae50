#include "velmo_ui/dock/start.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmo_ui::dock
