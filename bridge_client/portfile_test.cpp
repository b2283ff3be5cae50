#include "bridge_client/portfile.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bridge_client::portfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kWhole =
    R"({"commandPort":5000,"replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i","startedAt":"t"})";

// A temporary HOME with the environment put back afterwards.
class TempHome : public ::testing::Test {
 protected:
  TempHome() {
    for (const char* name : {"HOME", "VELMO_PORT_FILE"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
    char pattern[] = "/tmp/test_images_home.XXXXXX";
    home_ = ::mkdtemp(pattern);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("VELMO_PORT_FILE");
    support_ = home_ + "/Library/Application Support";
    fs::create_directories(support_);
  }
  ~TempHome() override {
    std::error_code ec;
    fs::permissions(home_, fs::perms::owner_all, ec);
    fs::remove_all(home_, ec);
    for (const char* name : {"HOME", "VELMO_PORT_FILE"}) {
      if (saved_.count(name))
        ::setenv(name, saved_[name].c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  LegacyDir adopt() {
    return adopt_legacy_support_dir(LegacyProbe{&clock_, [] { return false; }});
  }

  std::map<std::string, std::string> saved_;
  std::string home_, support_;
  velmo::testing::FakeClock clock_;
};

TEST(PortFile, Parse) {
  auto pf = parse(R"({"commandPort":5000,"replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i","startedAt":"t","pid":7})");
  ASSERT_TRUE(pf) << pf.error();
  EXPECT_EQ(pf->command_port, 5000);
  EXPECT_EQ(pf->reply_port, 5001);
  EXPECT_EQ(parse(" \n\t").error(), "the file is empty");
  EXPECT_EQ(parse(R"({"commandPort":0,"replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i","startedAt":"t"})").error(),
            "port 0 is not a listening port");
  EXPECT_FALSE(parse(R"({"commandPort":70000,"replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i","startedAt":"t"})"));
  EXPECT_FALSE(parse(R"({"commandPort":5000,"replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i"})"));
  EXPECT_FALSE(parse(R"({"commandPort":"5000","replyPort":5001,"pluginVersion":"1.0","protocolVersion":1,"instanceId":"i","startedAt":"t"})"));
}

TEST_F(TempHome, PathsAndReading) {
  EXPECT_EQ(*default_path(), support_ + "/Velmo/bridge.json");
  ::setenv("VELMO_PORT_FILE", "", 1);
  EXPECT_EQ(*default_path(), "");
  ::unsetenv("VELMO_PORT_FILE");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(default_path().error().to_string(),
            "no home folder (HOME is not set); set VELMO_PORT_FILE to the port file");
  ::setenv("HOME", home_.c_str(), 1);

  const std::string path = home_ + "/bridge.json";
  EXPECT_EQ(read(path).error().to_string(),
            "no port file at " + path + ": is Lightroom Classic running with the Velmo plug-in enabled?");
  fs::create_directory(path);
  EXPECT_EQ(read(path).error().to_string(), "cannot read the port file " + path + ": Is a directory");
  auto deadline = clock_.now() + 5s;
  EXPECT_EQ(wait_for(path, deadline, clock_).error().kind, PortFileError::Kind::Unreadable);
  EXPECT_TRUE(clock_.sleeps().empty());
  fs::remove(path);
  std::ofstream(path) << "{\"commandPort\": \"\xFF\"}";
  EXPECT_EQ(read(path).error().to_string(),
            "cannot read the port file " + path + ": stream did not contain valid UTF-8");
  std::ofstream(path) << "{\"commandPort\": 5000";
  EXPECT_EQ(read(path).error().kind, PortFileError::Kind::Invalid);
}

TEST_F(TempHome, FifoIsUnreadableAtOnce) {
  const std::string path = home_ + "/bridge.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Run where a blocked open cannot hold the test: it fails after its wait instead.
  auto result = std::make_shared<std::promise<velmo::Result<PortFile, PortFileError>>>();
  auto future = result->get_future();
  std::thread([result, path, this] {
    result->set_value(wait_for(path, clock_.now() + 5s, clock_));
  }).detach();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "reading a FIFO blocks";
  auto r = future.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cannot read the port file " + path + ": not a regular file");
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(TempHome, WaitForReadsEvery50ms) {
  const std::string path = home_ + "/bridge.json";
  EXPECT_EQ(wait_for(path, clock_.now(), clock_).error().kind, PortFileError::Kind::Missing);
  EXPECT_TRUE(clock_.sleeps().empty());
  auto deadline = clock_.now() + 5s;
  EXPECT_EQ(wait_for(path, deadline, clock_).error().kind, PortFileError::Kind::Missing);
  EXPECT_EQ(clock_.sleeps().size(), 100u);
  EXPECT_EQ(clock_.sleeps().front(), std::chrono::milliseconds(50));
  std::ofstream(path) << kWhole;
  EXPECT_TRUE(wait_for(path, clock_.now() + 5s, clock_));
}

TEST_F(TempHome, LegacyLayouts) {
  const std::string old_dir = support_ + "/Tarnell", new_dir = support_ + "/Velmo";
  // Nothing to do.
  EXPECT_EQ(adopt().kind, LegacyDir::Kind::Nothing);

  // Old present, new absent: moved.
  fs::create_directory(old_dir);
  std::ofstream(old_dir + "/server.json") << "{}";
  auto moved = adopt();
  EXPECT_EQ(moved.kind, LegacyDir::Kind::Moved);
  EXPECT_EQ(legacy_line(moved, "velmo-window"), "velmo-window: moved the settings folder to " + new_dir + "\n");
  EXPECT_TRUE(fs::exists(new_dir + "/server.json"));
  EXPECT_FALSE(fs::exists(old_dir));

  // Both present, new not empty: kept, without a probe.
  fs::create_directory(old_dir);
  const auto sleeps = clock_.sleeps().size();
  auto kept = adopt();
  EXPECT_EQ(kept.kind, LegacyDir::Kind::Kept);
  EXPECT_EQ(clock_.sleeps().size(), sleeps);
  EXPECT_EQ(legacy_line(kept, "velmo-window"),
            "velmo-window: using " + new_dir + "; the old settings folder " + old_dir +
                " is still there (move anything you miss across by hand)\n");

  // New an empty folder: the rename replaces it.
  fs::remove_all(new_dir);
  fs::create_directory(new_dir);
  std::ofstream(old_dir + "/a") << "a";
  EXPECT_EQ(adopt().kind, LegacyDir::Kind::Moved);
  EXPECT_TRUE(fs::exists(new_dir + "/a"));

  // A partial folder wins over everything.
  fs::create_directory(old_dir);
  fs::create_directory(new_dir + ".partial");
  auto halfway = adopt();
  EXPECT_EQ(halfway.kind, LegacyDir::Kind::Halfway);
  EXPECT_EQ(legacy_line(halfway, "velmo-window"),
            "velmo-window: the Lightroom plug-in's move of the settings folder stopped halfway (" + new_dir +
                ".partial is still there); restart Lightroom to finish it\n");
  fs::remove(new_dir + ".partial");

  // With VELMO_PORT_FILE set nothing is done.
  fs::remove_all(new_dir);
  ::setenv("VELMO_PORT_FILE", "/nowhere/bridge.json", 1);
  EXPECT_EQ(adopt().kind, LegacyDir::Kind::Nothing);
  EXPECT_TRUE(fs::exists(old_dir));
  ::unsetenv("VELMO_PORT_FILE");

  // The rename fails while the old folder stays: Failed with the system's text.
  fs::permissions(support_, fs::perms::owner_read | fs::perms::owner_exec);
  auto failed = adopt();
  fs::permissions(support_, fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_EQ(failed.kind, LegacyDir::Kind::Failed);
    EXPECT_EQ(legacy_line(failed, "velmo-window"),
              "velmo-window: the old settings folder could not be moved: Permission denied\n");
  }
  EXPECT_EQ(legacy_line(LegacyDir{}, "velmo-window"), "");
}

TEST_F(TempHome, ProbeWaitsForAPortFileWhileLightroomRuns) {
  fs::create_directories(support_ + "/Tarnell");
  // Lightroom runs but no old plug-in answers: about one second of probing, then moved.
  auto out = adopt_legacy_support_dir(LegacyProbe{&clock_, [] { return true; }});
  EXPECT_EQ(out.kind, LegacyDir::Kind::Moved);
  EXPECT_GE(clock_.sleeps().size(), 19u);
  EXPECT_LE(clock_.sleeps().size(), 21u);
}

// A stand-in for a program: `program` run from `file` (a link to it) with the arguments `args`,
// the first being its argv[0], and reading a pipe that no one writes to; killed and reaped when it
// goes out of scope.
class StandIn {
 public:
  StandIn(const std::string& program, const std::string& file, std::vector<std::string> args) {
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    fs::create_symlink(program, file, ec);
    int fds[2];
    if (::pipe(fds) != 0) return;
    input_ = fds[1];
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (::posix_spawn(&pid_, file.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // posix_spawn returns as the child starts the program, which sets out its command line a
    // moment later: until then /proc shows none.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && first_argument() != args[0] && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) ::close(input_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  // Whether it runs the program with its command line in place.
  bool started() const { return pid_ > 0 && !first_argument().empty(); }
  // Whether it still runs (has not ended of itself).
  bool running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  // Its command line's first argument as /proc shows it.
  std::string first_argument() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
    std::string arg;
    std::getline(in, arg, '\0');
    return arg;
  }

  pid_t pid_ = -1;
  int input_ = -1;
};

// Lightroom Classic runs under Wine: its process's command line starts with the path it was
// started by (a Windows path, a Unix path or the bare name, in whichever case it was written), and
// only that first word names the program; a program that names Lightroom.exe among its arguments
// is another program.
TEST(LegacyLightroom, RunningIsAProgramNamedLightroomExe) {
  velmo::testing::TempDir temp("lightroom-running");
  const std::string windows = "C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\";
  struct Case {
    const char* program;
    std::string file;               // the link to it, in the temporary folder
    std::vector<std::string> args;  // argv[0] first
    bool running;
  };
  // sleep waits on its time; grep on its input.
  const char* sleep = "/bin/sleep";
  const char* grep = "/bin/grep";
  const Case cases[] = {
      {sleep, "Lightroom.exe", {windows + "Lightroom.exe", "1000"}, true},
      {sleep, "lightroom.exe", {temp / "lightroom.exe", "1000"}, true},
      {sleep, "LIGHTROOM.EXE", {"LIGHTROOM.EXE", "1000"}, true},
      {sleep, "drive_c/Program Files/Adobe/Lightroom.exe", {temp / "drive_c/Program Files/Adobe/Lightroom.exe", "1000"},
       true},
      {sleep, "LightroomHelper.exe", {windows + "LightroomHelper.exe", "1000"}, false},
      {sleep, "Lightroom.exe.old", {temp / "Lightroom.exe.old", "1000"}, false},
      {sleep, "NotLightroom.exe", {windows + "NotLightroom.exe", "1000"}, false},
      // Programs that only name it: a search, and Wine's starter given the program to start.
      {grep, "grep", {"grep", "lightroom.exe"}, false},
      {grep, "wine", {"wine", windows + "Lightroom.exe"}, false},
  };
  EXPECT_FALSE(lightroom_running());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    {
      StandIn program(c.program, temp / c.file, c.args);
      ASSERT_TRUE(program.started());
      EXPECT_EQ(lightroom_running(), c.running);
      EXPECT_TRUE(program.running());
    }
    EXPECT_FALSE(lightroom_running());
  }
}

TEST(LegacyContents, HasContents) {
  velmo::testing::TempDir temp("legacy-contents");
  const std::string& dir = temp.path();
  EXPECT_FALSE(has_contents(dir + "/absent"));
  EXPECT_FALSE(has_contents(dir));
  std::ofstream(dir + "/f") << "x";
  EXPECT_TRUE(has_contents(dir));
  EXPECT_TRUE(has_contents(dir + "/f"));
}

}  // namespace
}  // namespace bridge_client::portfile
