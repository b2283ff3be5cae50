#include "base/channel.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

TEST(Channel, SendFailsOnceReceiverIsGoneAndRecvEndsWithSenders) {
  auto [tx, rx] = Channel<int>::make();
  EXPECT_TRUE(tx.send(1));
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx2.send(2));
  }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  auto [tx3, rx3] = Channel<int>::make();
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));
}

// A receive with a deadline waits on the clock: a value, the deadline reached on virtual time,
// or the last sender gone ends it.
TEST(Channel, RecvUntilWaitsOnTheClock) {
  FakeClock clock(FakeClock::Mode::Held);
  auto channel = Channel<int>::make();
  auto sender = std::make_optional(std::move(channel.first));
  auto& rx = channel.second;
  const auto start = clock.now();
  std::vector<std::optional<int>> got;
  std::thread receiver([&] {
    for (int i = 0; i < 3; ++i) got.push_back(rx.recv_until(clock.now() + 2s, clock));
  });
  ASSERT_TRUE(clock.wait_for_sleep(1));
  sender->send(7);  // at once, on virtual time
  ASSERT_TRUE(clock.wait_for_sleep(2));
  clock.advance(2s);  // the second receive times out
  ASSERT_TRUE(clock.wait_for_sleep(3));
  sender.reset();
  receiver.join();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{7, std::nullopt, std::nullopt}));
  EXPECT_EQ(clock.now() - start, 2s);

  auto [tx2, rx2] = Channel<int>::make();
  tx2.send(1);
  EXPECT_EQ(rx2.recv_until(clock.now(), clock), 1);  // waiting never hides a value
  EXPECT_EQ(rx2.recv_until(clock.now(), clock), std::nullopt);
}

// A value wakes one wait only: the receiver's wake-up is set together with the value, so a
// receiver woken from recv() that takes the value and goes on to wait with a deadline is not
// woken again by that same value. Each round: a value wakes the receiver from recv(), the next
// ends the wait with a deadline that follows, which must be a single wait on the clock.
TEST(Channel, AValueWakesOnlyTheWaitForIt) {
  // Counts the waits begun on a held clock that no one moves on: each ends on a wake-up.
  struct CountingClock : Clock {
    FakeClock held{FakeClock::Mode::Held};
    std::atomic<int> waits{0};
    Instant now() const override { return held.now(); }
    WallTime wall() const override { return held.wall(); }
    Result<void, Cancelled> sleep_until(Instant deadline, const Cancel& cancel) override {
      ++waits;
      return held.sleep_until(deadline, cancel);
    }
  } clock;
  auto channel = Channel<int>::make();
  auto sender = std::make_optional(std::move(channel.first));
  auto& rx = channel.second;
  constexpr int kRounds = 2000;
  const auto deadline = clock.now() + 1h;
  int woken_again = 0;  // rounds whose wait with the deadline began more than once
  std::thread receiver([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (rx.recv() != 1) return;
      const int before = clock.waits;
      if (rx.recv_until(deadline, clock) != 2) return;
      if (clock.waits - before != 1) ++woken_again;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    sender->send(1);
    // The receiver took it and waits with the deadline (one sleep per round, as it should).
    if (!clock.held.wait_for_sleep(round + 1)) break;
    sender->send(2);
  }
  sender.reset();
  receiver.join();
  EXPECT_EQ(woken_again, 0);
}

}  // namespace
}  // namespace velmo
