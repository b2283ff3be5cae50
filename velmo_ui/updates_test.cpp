/*
 * Tests the update switch, the checker thread and the dismissed-version file. The checker runs
 * against a FakeWeb serving a manifest, or a closed port, and waits on a held FakeClock, so its
 * delays pass only when the test calls advance. wait_for_sleep(n) blocks until the thread has
 * entered its nth wait, which keeps each advance in step with the thread. Versions are polled in
 * real time because they arrive from the other thread.
 */
#include "velmo_ui/updates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <pthread.h>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"

namespace velmo_ui::updates {
namespace {

using namespace std::chrono_literals;
using velmo::testing::ClosedPort;
using velmo::testing::FakeClock;
using velmo::testing::FakeService;
using velmo::testing::FakeWeb;
using velmo::testing::StderrCapture;
using velmo::testing::TempDir;

// Only "on" and "off" count; blanks, "yes" and "1" fall back to the given default.
TEST(Updates, EnabledBy) {
  struct Case {
    std::optional<std::string_view> value;
    bool enabled;
  } cases[] = {
      {std::nullopt, true}, {"", true},        {"   ", true}, {"yes", true},  {"1", true},
      {"on", true},         {"ON", true},      {"off", false}, {" OFF \t", false}, {"Off", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled_by(c.value, true), c.enabled) << (c.value ? *c.value : "unset");
  EXPECT_FALSE(enabled_by(std::nullopt, false));
  EXPECT_FALSE(enabled_by("maybe", false));
}

// The thread is never joined: its clock lives for the whole run.
FakeClock& lasting_clock() {
  // The clocks are leaked on purpose, since a detached thread may still wait on one after its test
  // ends; the mutex guards the vector.
  static std::mutex m;
  static auto* clocks = new std::vector<FakeClock*>;  // never freed: reachable to the end
  std::lock_guard<std::mutex> lock(m);
  clocks->push_back(new FakeClock(FakeClock::Mode::Held));
  return *clocks->back();
}

// Shared by pointer with the repaint closure, which lives in the thread and may outlive the test.
struct Seen {
  std::mutex m;
  std::vector<std::string> repaint_threads;
};

// Polls each millisecond for up to ten real seconds, and gives none on timeout.
std::optional<std::string> next_version(UpdateChecker& checker) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto v = checker.try_version()) return v;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(Updates, CheckerSendsEachVersionFoundAndWaitsADayAfterIt) {
  StderrCapture err;
  FakeService service;
  FakeWeb web(service);
  web.publish_manifest({R"({"mac": {"version": "1.0.0"}})"});
  FakeClock& clock = lasting_clock();
  auto seen = std::make_shared<Seen>();
  auto checker = UpdateChecker::spawn_with(
      web.url(), nullptr,
      [seen] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(seen->m);
        seen->repaint_threads.push_back(name);
      },
      Delays{}, clock);

  // The thread is in its first wait and has made no request before the first ten seconds.
  ASSERT_TRUE(clock.wait_for_sleep(1));
  EXPECT_TRUE(service.requests().empty());
  clock.advance(10s);
  EXPECT_EQ(next_version(checker), "1.0.0");

  // A day later the manifest names an older version: it is sent all the same (the window
  // withdraws its offer).
  ASSERT_TRUE(clock.wait_for_sleep(2));
  web.publish_manifest({R"({"mac": {"version": "0.9.1"}})"});
  // One second short of the day, so the second request has not been made.
  clock.advance(86399s);
  EXPECT_EQ(service.requests().size(), 1u);
  clock.advance(1s);
  EXPECT_EQ(next_version(checker), "0.9.1");
  ASSERT_TRUE(clock.wait_for_sleep(3));
  // One ten-second first wait, then a day after each success.
  EXPECT_EQ(clock.sleeps(), (std::vector<velmo::Clock::Duration>{10s, 86400s, 86400s}));
  {
    std::lock_guard<std::mutex> lock(seen->m);
    // One repaint per version sent, each on the "updates" thread.
    EXPECT_EQ(seen->repaint_threads, (std::vector<std::string>{"updates", "updates"}));
  }
  EXPECT_EQ(err.text(), "");
}

TEST(Updates, AnUnreachableManifestIsReportedAndTriedAgainAfterAnHour) {
  StderrCapture err;
  ClosedPort closed_port;
  const std::string closed = closed_port.url();
  FakeClock& clock = lasting_clock();
  {
    auto checker = UpdateChecker::spawn_with(closed, nullptr, [] {}, Delays{}, clock);
    ASSERT_TRUE(clock.wait_for_sleep(1));
    clock.advance(10s);
    // The newline marks the end of the whole diagnostic line.
    ASSERT_TRUE(err.wait_for("\n"));
    // rfind at position 0 checks a prefix: the error text begins with the manifest's address.
    EXPECT_EQ(err.text().rfind("velmo-window: update check: " + closed + "/download/latest.json: ", 0), 0u)
        << err.text();
    ASSERT_TRUE(clock.wait_for_sleep(2));
    EXPECT_EQ(clock.sleeps().back(), 3600s);
    EXPECT_FALSE(checker.try_version());
  }
  // Dropping the checker ends the thread in its wait.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (clock.sleepers() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Once the checker is dropped, the thread leaves its wait and the sleeper count falls to zero.
  EXPECT_EQ(clock.sleepers(), 0u);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Updates, DismissedVersionIsKeptInUpdateJson) {
  TempDir dir("velmo-updates");
  // Two missing levels, so save_dismissed must create nested folders.
  const std::string support = dir / "a/b";  // missing: made by the save

  EXPECT_EQ(load_dismissed(support), std::nullopt);
  ASSERT_TRUE(save_dismissed(support, "1.0.0"));
  EXPECT_EQ(slurp(support + "/update.json"), "{\"dismissed\":\"1.0.0\"}\n");
  EXPECT_EQ(load_dismissed(support), "1.0.0");
  ASSERT_TRUE(save_dismissed(support, "1.0.1"));
  EXPECT_EQ(load_dismissed(support), "1.0.1");
  // The atomic writes leave update.json as the only entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(support), {}), 1);  // no temporary left

  // Values not of the form X.Y.Z, non-strings, non-objects and truncated JSON all give none; other
  // members are ignored and spaces inside the value are kept.
  struct Case {
    std::string file;
    std::optional<std::string> dismissed;
  } cases[] = {
      {R"({"dismissed": "1.2"})", std::nullopt},
      {R"({"dismissed": "latest"})", std::nullopt},
      {R"({"dismissed": null})", std::nullopt},
      {R"({"dismissed": 3})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["1.0.0"])", std::nullopt},
      {"{\"dismissed\": ", std::nullopt},
      {R"({"seen": 4, "dismissed": " 1.0.0 ", "by": "me"})", " 1.0.0 "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(velmo::files::write_atomic(support + "/update.json", c.file));
    EXPECT_EQ(load_dismissed(support), c.dismissed) << c.file;
  }

  // A support folder that cannot be made: the error, nothing written.
  ASSERT_TRUE(velmo::files::write_atomic(dir / "file", "x"));
  // The path lies under a regular file, so creating the folder fails and the save reports it.
  EXPECT_FALSE(save_dismissed(dir / "file/sub", "1.0.0"));
}

}  // namespace
}  // namespace velmo_ui::updates
