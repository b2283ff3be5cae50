#include "velmo_api_client/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "testing/fake_service.h"
#include "testing/held_launcher.h"
#include "testing/temp_dir.h"
#include "velmo_api_client/client.h"

namespace velmo_api_client::device {
namespace {

TEST(PlatformTest, ProgramsRunWithoutAShell) {
  // Waiting for the launcher's end, however long it takes.
  const auto to_the_end = std::nullopt;
  auto ended = run_opener("/bin/true", "https://w.example/a b;rm -rf /", to_the_end);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->still_running);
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

// A launched program gets its standard streams and nothing else of this process: not the
// network runtime's wake-ups, nor the connection to the service that is kept for the next call,
// which a browser left running would otherwise hold open after the window has closed.
TEST(PlatformTest, ALaunchedProgramGetsItsStandardStreamsAndNothingElse) {
  velmo::testing::FakeService service;
  service.script("GET", "/v1/me", velmo::testing::Reply::json(200, {{"ok", true}}));
  auto client = Client::create(service.url(), std::nullopt, {});
  ASSERT_TRUE(client);
  auto answered = client->send("/v1/me", "velmo-window/0.9.2", std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(answered) << answered.error().to_string();

  // The launcher lists the descriptors that `ls` holds as it runs in the launcher's place: its
  // own, the listing it reads, among them.
  velmo::testing::TempDir dir("velmo-launcher");
  const std::string launcher = dir / "launcher";
  const std::string listing = dir / "descriptors";
  std::ofstream(launcher) << "#!/bin/sh\nexec /bin/ls -l /proc/self/fd > \"" << listing << "\"\n";
  ::chmod(launcher.c_str(), 0755);
  ASSERT_TRUE(run_opener(launcher, "https://w.example", std::nullopt));

  std::ifstream in(listing);
  std::string line;
  std::vector<std::string> inherited;
  std::size_t seen = 0;
  while (std::getline(in, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++seen;
    const std::string target = line.substr(arrow + 4);
    const std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    if (std::stoi(fd) > 2 && target.rfind("/proc/", 0) != 0) inherited.push_back(fd + " -> " + target);
  }
  EXPECT_GE(seen, 3u) << "the launcher listed nothing";
  EXPECT_EQ(inherited, std::vector<std::string>{});
}

// Whether the process is gone for good: ended and reaped (a zombie keeps its entry).
bool reaped(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

// Polls (real time, at most a minute) until the condition holds; whether it did.
template <class F>
bool within_a_minute(F holds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(PlatformTest, ALauncherThatOutlivesTheWaitCountsAsOpenedAndTellsHowItEnded) {
  // A launcher that stays in the foreground, as xdg-open does with a browser that has no desktop
  // handler, and ends when the test lets it: well, as when that browser is closed, or with the
  // failure xdg-open gives some seconds later when it finds no browser at all.
  struct Case {
    const char* name;
    int exit_status;
    bool fails;
  } cases[] = {{"a browser that runs on, then is closed", 0, false},
               {"no browser to hand the page to", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo::testing::HeldLauncher launcher(c.exit_status);
    auto opened = run_opener(launcher.path(), "https://w.example", std::chrono::milliseconds(0));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->still_running);

    std::mutex m;
    std::vector<Running::End> ends;
    auto watch = opened->still_running->when_ended([&](const Running::End& end) {
      std::lock_guard<std::mutex> lock(m);
      ends.push_back(end);
    });
    ASSERT_TRUE(within_a_minute([&] { return launcher.pid() != 0; })) << "the launcher never ran";
    const pid_t pid = launcher.pid();
    EXPECT_FALSE(reaped(pid));
    {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_TRUE(ends.empty());
    }

    // Once it ends it is reaped without anyone waiting for it, and its end is told once.
    launcher.release();
    EXPECT_TRUE(within_a_minute([&] { return reaped(pid); })) << "the launcher was left a zombie";
    ASSERT_TRUE(within_a_minute([&] {
      std::lock_guard<std::mutex> lock(m);
      return !ends.empty();
    }));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(ends.size(), 1u);
    if (c.fails) {
      ASSERT_FALSE(ends[0]);
      EXPECT_EQ(ends[0].error(), launcher.path() + " exited with exit status: 3");
    } else {
      EXPECT_TRUE(ends[0]);
    }
  }
}

}  // namespace
}  // namespace velmo_api_client::device
