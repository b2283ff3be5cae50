#include "base/clock.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

TEST(SystemClock, SleepsItOutOrEndsOnTheCancel) {
  EXPECT_TRUE(system_clock().sleep(1ms, Cancel()));
  system_clock().sleep(1ms);  // nothing can end it
  // A wait without a deadline: only the cancel can end it.
  Cancel stop;
  std::thread canceller([&] { stop.cancel(); });
  EXPECT_FALSE(system_clock().sleep_until(Clock::Instant::max(), stop));
  canceller.join();
  const auto wall = system_clock().unix_seconds();
  EXPECT_GT(wall, 1700000000);
}

TEST(FakeClock, ASleepJumpsToItsDeadlineUnlessAlreadyCancelled) {
  FakeClock clock;
  clock.set_wall_seconds(1709664130);
  const auto start = clock.now();
  EXPECT_TRUE(clock.sleep(1500ms, Cancel()));
  EXPECT_EQ(clock.now() - start, 1500ms);
  EXPECT_EQ(clock.unix_seconds(), 1709664131);  // the wall clock moved with it
  Cancel stopped;
  stopped.cancel();
  EXPECT_FALSE(clock.sleep(5s, stopped));
  EXPECT_EQ(clock.now() - start, 1500ms);
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{1500ms});
}

// The waits before resends (1 s, then 2 s) on held virtual time: the first ends when the test
// moves the time on, the second at once on a cancel, with the time left where it was.
TEST(FakeClock, AResendWaitRunsOnVirtualTimeAndEndsAtOnceOnACancel) {
  FakeClock clock(FakeClock::Mode::Held);
  const auto start = clock.now();
  Cancel stop;
  std::optional<int> ended_after;  // the resend whose wait a cancel ended
  std::thread agent([&] {
    for (int resends = 1; resends <= 2; ++resends) {
      if (!clock.sleep(std::chrono::milliseconds(500 << resends), stop)) {
        ended_after = resends;
        return;
      }
    }
  });
  ASSERT_TRUE(clock.wait_for_sleep(1));
  clock.advance(999ms);
  EXPECT_EQ(clock.sleepers(), 1u);  // a millisecond short
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_for_sleep(2));
  stop.cancel();
  agent.join();
  EXPECT_EQ(ended_after, 2);
  EXPECT_EQ(clock.now() - start, 1s);
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{1s, 2s}));
}

// A thread that polls every 2 s until it is stopped: one poll per 2 s of virtual time, and the
// stop ends its pause at once.
TEST(FakeClock, APollPauseRunsOnVirtualTimeAndEndsAtOnceOnACancel) {
  FakeClock clock(FakeClock::Mode::Held);
  Cancel stop;
  std::atomic<int> polls{0};
  std::thread poller([&] {
    do {
      ++polls;
    } while (clock.sleep(2s, stop));
  });
  ASSERT_TRUE(clock.wait_for_sleep(1));
  EXPECT_EQ(polls, 1);
  clock.advance(2s);
  ASSERT_TRUE(clock.wait_for_sleep(2));
  EXPECT_EQ(polls, 2);
  clock.advance(1s);
  stop.cancel();
  poller.join();
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace velmo
