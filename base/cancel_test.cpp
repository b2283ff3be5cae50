#include "base/cancel.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"

namespace velmo {
namespace {

TEST(Cancel, CopiesShareTheFlagAndWaitersWake) {
  Cancel a;
  Cancel b = a;
  EXPECT_FALSE(b.is_cancelled());
  EXPECT_TRUE(system_clock().sleep(std::chrono::milliseconds(1), a));  // not set: sleeps it out
  std::thread t([&] { b.cancel(); });
  a.cancelled();  // returns once the other thread cancels
  t.join();
  EXPECT_TRUE(a.is_cancelled());
  a.reset();
  EXPECT_FALSE(b.is_cancelled());
}

// A handle already set ends a wait at once; after a reset, a wait goes on until the next cancel.
TEST(Cancel, SetHandlesReturnAtOnceAndResetOnesWaitAgain) {
  Cancel c;
  c.cancel();
  c.cancelled();  // no wake-up will come: it must see the flag
  EXPECT_FALSE(system_clock().sleep_until(Clock::Instant::max(), c));
  c.reset();
  EXPECT_TRUE(system_clock().sleep(std::chrono::milliseconds(20), c));
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    c.cancelled();
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  c.cancel();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(Cancel, NeverIsNotSetByAnyone) {
  const Cancel& never = Cancel::never();
  int calls = 0;
  auto l = never.on_cancel([&] { ++calls; });
  never.cancel();
  EXPECT_FALSE(never.is_cancelled());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Cancel::never().same_as(never));
}

TEST(Cancel, ListenersRunOnCancelAndStopWhenDropped) {
  Cancel c;
  std::atomic<int> calls{0};
  {
    auto l = c.on_cancel([&] { ++calls; });
    c.cancel();
    EXPECT_EQ(calls, 1);
  }
  c.cancel();
  EXPECT_EQ(calls, 1);
  auto late = c.on_cancel([&] { ++calls; });  // already set: runs at once
  EXPECT_EQ(calls, 2);
}

// The first listener drops the second, which owns its state, in the middle of the cancel: the
// second is never called (touching its freed state would be a use after free under ASan).
TEST(Cancel, AListenerDroppedDuringACancelIsNeverCalledAfterwards) {
  Cancel c;
  auto owned = std::make_unique<std::vector<int>>();
  std::optional<Cancel::Listener> second;
  auto first = c.on_cancel([&] {
    second.reset();
    owned.reset();
  });
  second = c.on_cancel([state = owned.get()] { state->push_back(1); });
  c.cancel();
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(owned, nullptr);
  c.cancel();  // and not on a later cancel either
}

// Dropping a listener on one thread while another thread runs it waits for that call to end.
TEST(Cancel, DroppingAListenerWaitsForItsCallUnderWay) {
  Cancel c;
  std::atomic<bool> in_call{false}, dropping{false}, call_ended{false};
  auto listener = std::make_unique<Cancel::Listener>(c.on_cancel([&] {
    in_call = true;
    while (!dropping) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();  // the drop has begun by now
    call_ended = true;
  }));
  std::thread canceller([&] { c.cancel(); });
  while (!in_call) std::this_thread::yield();
  bool ended_when_dropped = false;
  std::thread dropper([&] {
    dropping = true;
    listener.reset();
    ended_when_dropped = call_ended;
  });
  dropper.join();
  canceller.join();
  EXPECT_TRUE(ended_when_dropped);
}

// A listener assigned over another unregisters the one it replaces; a moved-from one is inert.
TEST(Cancel, MovingListenersKeepsOneRegistrationEach) {
  Cancel c;
  int a = 0, b = 0;
  Cancel::Listener la = c.on_cancel([&] { ++a; });
  Cancel::Listener lb = c.on_cancel([&] { ++b; });
  la = std::move(lb);  // the first listener is gone; the second lives on in la
  Cancel::Listener moved(std::move(la));
  c.cancel();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(Cancelled, OrCancelledHoldsTheErrorOrTheCancel) {
  OrCancelled<std::string> failed(std::string("no route"));
  OrCancelled<std::string> stopped(Cancelled{});
  EXPECT_FALSE(failed.is_cancelled());
  EXPECT_EQ(failed.error(), "no route");
  EXPECT_TRUE(stopped.is_cancelled());
  EXPECT_TRUE(Cancelled{}.is_cancelled());
}

}  // namespace
}  // namespace velmo
