#include "velmo_api_client/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace velmo_api_client::device {
namespace {

TEST(PlatformTest, ProgramsRunWithoutAShell) {
  // Waiting for the launcher's end, however long it takes.
  const auto to_the_end = std::nullopt;
  EXPECT_TRUE(run_opener("/bin/true", "https://w.example/a b;rm -rf /", to_the_end));
  auto failed = run_opener("/bin/false", "https://w.example", to_the_end);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "/bin/false exited with exit status: 1");
  auto missing = run_opener("/nonexistent/opener", "https://w.example", to_the_end);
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

// Whether the process is gone for good: ended and reaped (a zombie keeps its entry).
bool reaped(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

TEST(PlatformTest, ALauncherThatStaysCountsAsOpenedAndIsReapedOnceItEnds) {
  // A launcher that stays in the foreground, as xdg-open does with a browser that has no
  // desktop handler: it opens a pipe that only this test holds open for writing, writes its
  // process id, and reads the pipe to its end.
  velmo::testing::TempDir dir;
  const std::string pipe = dir / "hold";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int held = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string launcher = dir / "launcher";
  std::ofstream(launcher) << "#!/bin/sh\nexec 3< \"" << pipe
                          << "\"\necho $$ > \"$1\"\nexec cat <&3 > /dev/null\n";
  ::chmod(launcher.c_str(), 0755);
  const std::string pid_file = dir / "pid";

  EXPECT_TRUE(run_opener(launcher, pid_file, std::chrono::milliseconds(0)));

  // The launcher runs on; once it ends it is reaped without anyone waiting for it.
  auto pid_of = [&]() -> pid_t {
    std::ifstream in(pid_file);
    long pid = 0;
    return (in >> pid) ? pid_t(pid) : 0;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid_of() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t pid = pid_of();
  ASSERT_GT(pid, 0) << "the launcher never ran";
  EXPECT_FALSE(reaped(pid));
  ::close(held);
  while (!reaped(pid) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(reaped(pid)) << "the launcher was left a zombie";
}

}  // namespace
}  // namespace velmo_api_client::device
