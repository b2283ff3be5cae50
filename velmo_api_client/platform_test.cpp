#include "velmo_api_client/platform.h"

#include <gtest/gtest.h>

namespace velmo_api_client::device {
namespace {

TEST(PlatformTest, ProgramsRunWithoutAShell) {
  EXPECT_TRUE(run_opener("/bin/true", "https://w.example/a b;rm -rf /"));
  auto failed = run_opener("/bin/false", "https://w.example");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "/bin/false exited with exit status: 1");
  auto missing = run_opener("/nonexistent/opener", "https://w.example");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/opener: No such file or directory");

  // The address reaches the program as one argument, exactly as given.
  EXPECT_EQ(unix_device_name("/bin/echo", {"  a b;$(x)  "}), "a b;$(x)");
  EXPECT_FALSE(unix_device_name("/bin/echo", {"   "}));
  EXPECT_FALSE(unix_device_name("/bin/false", {}));
  EXPECT_FALSE(unix_device_name("/nonexistent/program", {}));
  EXPECT_FALSE(unix_device_name("/usr/bin/printf", {"\\377"}));  // not UTF-8

  auto name = device_name();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, unix_device_name("/bin/hostname", {}));
}

// A killed program, and output captured beyond what is kept.
TEST(PlatformTest, HowProgramsEnd) {
  auto killed = platform::run("/bin/sh", {"-c", "kill -9 $$"}, platform::Output::Discard);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->ok());
  EXPECT_EQ(killed->describe(), "signal: 9");
  auto large = platform::run("/usr/bin/head", {"-c", "3000000", "/dev/zero"}, platform::Output::Capture);
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->ok());
  EXPECT_EQ(large->output.size(), std::size_t(1) << 20);
}

}  // namespace
}  // namespace velmo_api_client::device
