#include "base/cancel.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/channel.h"
#include "base/files.h"
#include "base/uuid.h"

namespace velmo {
namespace {

TEST(Cancel, CopiesShareTheFlagAndWaitersWake) {
  Cancel a;
  Cancel b = a;
  EXPECT_FALSE(b.is_cancelled());
  EXPECT_FALSE(a.wait_for(std::chrono::milliseconds(1)));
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
  EXPECT_TRUE(c.wait_until(std::chrono::steady_clock::time_point::max()));
  c.reset();
  EXPECT_FALSE(c.wait_for(std::chrono::milliseconds(20)));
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

TEST(Base64, RoundTripAndRefusals) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::decode("+/8="), "\xfb\xff");
  EXPECT_EQ(base64::decode("Zg"), std::nullopt);
  EXPECT_EQ(base64::decode("Z=g="), std::nullopt);
}

TEST(Uuid, SeededSourceIsDeterministicVersion4) {
  uuid::SeededSource a(7), b(7);
  auto s = uuid::format(a.next());
  EXPECT_EQ(s, uuid::format(b.next()));
  EXPECT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(uuid::new_v4(), uuid::new_v4());
}

TEST(Files, AtomicWriteAppendAndRead) {
  char tmpl[] = "/tmp/velmo-files-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/sub/a.json";
  ASSERT_TRUE(files::create_dirs(dir + "/sub").has_value());
  ASSERT_TRUE(files::write_atomic(path, "one", 0600).has_value());
  ASSERT_TRUE(files::write_atomic(path, "two", 0600).has_value());
  EXPECT_EQ(files::read(path).value(), "two");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(files::append_line(dir + "/log", "x").has_value());
  ASSERT_TRUE(files::append_line(dir + "/log", "y").has_value());
  EXPECT_EQ(files::read(dir + "/log").value(), "x\ny\n");
  EXPECT_FALSE(files::read(dir + "/sub").has_value());   // a folder
  EXPECT_FALSE(files::read(dir + "/log", 2).has_value());  // too large
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace velmo
