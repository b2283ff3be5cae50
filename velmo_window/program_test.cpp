// The built program run as a child with a home folder of the test's own and no display: what it
// writes, how it ends and which files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge_client/portfile.h"
#include "testing/temp_dir.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/defaults.h"
#include "velmo_ui/instance.h"
#include "velmo_window/command_line.h"
#include "velmo_window/startup.h"
#include "velmo_window/test_support.h"

namespace velmo_window {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::Outcome;

const std::string kNoDisplay = "velmo-window: X11: The DISPLAY environment variable is missing\n";

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string server_line(const std::string& description, const std::string& web) {
  return "velmo-window: server " + description + "; sign-in at " + web + "\n";
}

class Program : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args) { return run(args, env_); }
  Outcome run(const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv{testing::program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(argv, env);
  }

  velmo::testing::TempDir home_{"velmo-home"};
  Environment env_ = testing::clean_environment(home_.path());
  const std::string support_ = home_ / "Library/Application Support/Velmo";
  const std::string legacy_ = home_ / "Library/Application Support/Tarnell";
};

TEST_F(Program, HelpAnywhereWritesTheUsageAndDoesNothingElse) {
  write(legacy_ + "/server.json", "{}");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--model", "-h"}, {"stray", "--effort", "fast", "--help"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, usage() + "\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(fs::exists(legacy_ + "/server.json"));  // not moved
  EXPECT_FALSE(fs::exists(support_));                 // no lock taken
}

TEST_F(Program, ABadCommandLineEndsWithItsErrorAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--model"}, "--model needs a value"},
      {{"--model", "--effort", "high"}, "unexpected argument high"},
      {{"--model", "a", "--model", "b"}, "unexpected argument --model"},
      {{"--effort", "fast"}, "unknown effort \"fast\" (low, medium, high, xhigh, max)"},
      {{"--server", "https://s.example", "--port-file"}, "--port-file needs a value"},
      {{"/tmp/x/open-request.json", "stray"}, "unexpected argument stray"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.error;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "velmo-window: " + c.error + "\n\n" + usage() + "\n");
  }
  EXPECT_FALSE(fs::exists(support_));

  // No home folder and no --data-dir: the default data folder cannot be found.
  Environment homeless = testing::clean_environment("");
  const Outcome o = run({}, homeless);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.err, "velmo-window: " + bridge_client::portfile::PortFileError::no_home().to_string() +
                       "\n\n" + usage() + "\n");
}

TEST_F(Program, UnusableSettingsOrServerAddressEndWithStatusTwo) {
  const std::string bad_address = "ftp://example.com";
  const std::string plain_remote = "http://example.com";
  auto text_of = [](const std::string& address) {
    return velmo_api_client::check_url(address).error().to_string();
  };
  struct Case {
    std::vector<std::string> args;
    std::string server_json;  // empty: none
    std::string err_start;
  };
  const Case cases[] = {
      {{}, "{\"server\": ", "velmo-window: " + support_ + "/server.json: not the expected JSON: "},
      {{}, R"({"server": "https://a.example", "server": "https://b.example"})",
       "velmo-window: " + support_ + "/server.json: not the expected JSON: "},
      {{"--server", bad_address}, "", "velmo-window: " + text_of(bad_address) + "\n"},
      {{"--server", plain_remote}, "", "velmo-window: " + text_of(plain_remote) + "\n"},
      {{}, R"({"server": "ftp://example.com"})", "velmo-window: " + text_of(bad_address) + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(support_);
    if (!c.server_json.empty()) write(support_ + "/server.json", c.server_json);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.err_start;
    EXPECT_EQ(o.err.rfind(c.err_start, 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;  // no usage, no server line
  }
}

TEST_F(Program, SaysWhichServerItUsesAndWhereEachAddressCameFrom) {
  const std::string server = velmo_api_client::defaults::SERVER;
  const std::string web = velmo_api_client::defaults::WEB;
  struct Case {
    std::vector<std::string> args;
    Environment env;
    std::string server_json;
    std::string line;
  };
  const Case cases[] = {
      {{}, {}, "", server_line(server + " (from the default; no token)", web)},
      {{"--server", "https://flag.example"},
       {{"VELMO_SERVER", "https://env.example"}},
       R"({"server": "https://file.example"})",
       server_line("https://flag.example (from --server; no token)", web)},
      {{},
       {{"VELMO_SERVER", "https://env.example"}, {"VELMO_TOKEN", "t"}, {"VELMO_WEB", "https://w.example"}},
       R"({"server": "https://file.example", "web": "https://web.example"})",
       server_line("https://env.example (from VELMO_SERVER; with a token)", "https://w.example")},
      {{},
       {{"VELMO_SERVER", "  "}},  // blank counts as absent
       R"({"server": "https://file.example", "web": "https://web.example", "token": "x"})",
       server_line("https://file.example (from server.json; with a token)", "https://web.example")},
      {{"--server", "http://localhost:9000"}, {}, "", server_line("http://localhost:9000 (from --server; no token)", web)},
      // A user name and password in an address are not printed.
      {{"--server", "http://user:secret@localhost:9000/v"},
       {{"VELMO_WEB", "https://me:secret@w.example"}},
       "",
       server_line("http://localhost:9000/v (from --server; no token)", "https://w.example")},
  };
  for (const auto& c : cases) {
    fs::remove_all(support_);
    if (!c.server_json.empty()) write(support_ + "/server.json", c.server_json);
    Environment env = env_;
    env.insert(c.env.begin(), c.env.end());
    const Outcome o = run(c.args, env);
    // Without a display the window cannot open: the start-up got that far.
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, c.line + kNoDisplay);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Program, ASecondWindowEndsBeforeItReadsAnything) {
  fs::create_directories(support_);
  auto first = velmo_ui::instance::acquire(support_);  // another process's window
  ASSERT_TRUE(std::holds_alternative<velmo_ui::instance::Lock>(first));
  write(support_ + "/server.json", "not even JSON");
  write(support_ + "/open-request.json", R"({"photoId": 42})");
  const Outcome o = run({"--model", "m"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "velmo-window: Velmo is already open\n");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::exists(support_ + "/open-request.json"));  // for the running window's thread
}

TEST_F(Program, TakesAnOpenRequestAtStartWhetherFreshOrStale) {
  const double now = velmo_ui::instance::now_seconds();
  char fresh[96];
  std::snprintf(fresh, sizeof fresh, R"({"photoId": 42, "requestedAt": %.3f})", now - 1);
  for (const std::string& request : std::vector<std::string>{fresh, R"({"photoId": 42})", "not JSON", R"({"photoId": 42.0})",
        R"({"photoId": "42"})", R"({"photoId": 1, "photoId": 2})"}) {
    fs::remove_all(support_);
    write(support_ + "/open-request.json", request);
    const Outcome o = run({});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(names_in(support_), (std::vector<std::string>{"window.lock", "window.pid"})) << request;
  }
  // One that cannot be read stays for the next look.
  fs::remove_all(support_);
  write(support_ + "/open-request.json", "{\"photoId\": 42, \"n\": \"\xc3\"}");
  const Outcome unreadable = run({});
  EXPECT_EQ(unreadable.status, 1) << unreadable.err;
  EXPECT_EQ(names_in(support_),
            (std::vector<std::string>{"open-request.json", "window.lock", "window.pid"}));
}

TEST(TakeFreshRequest, OpensThePhotoOfARequestLessThanTwoMinutesOld) {
  velmo::testing::TempDir dir;
  const double now = 1'700'000'000;
  struct Case {
    std::string request;
    std::optional<std::int64_t> photo;
  };
  const Case cases[] = {
      {R"({"photoId": 42, "requestedAt": 1699999880.1})", 42},   // 119.9 s old
      {R"({"photoId": 42, "requestedAt": 1699999880})", std::nullopt},  // 120 s old
      {R"({"photoId": 42, "requestedAt": 1700000100})", 42},     // from the future
      {R"({"photoId": 42})", std::nullopt},                       // no time: stale
      {R"([7, 1699999990])", 7},
  };
  for (const auto& c : cases) {
    write(dir / "open-request.json", c.request);
    EXPECT_EQ(take_fresh_request(dir.path(), now), c.photo) << c.request;
    EXPECT_FALSE(fs::exists(dir / "open-request.json"));
  }
}

TEST_F(Program, MovesTheSettingsFolderFromTheEarlierNameAndUsesIt) {
  write(legacy_ + "/server.json", R"({"server": "https://old.example", "web": "https://w.example"})");
  const Outcome o = run({});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "velmo-window: moved the settings folder to " + support_ + "\n" +
                       server_line("https://old.example (from server.json; no token)",
                                   "https://w.example") +
                       kNoDisplay);
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(names_in(support_), (std::vector<std::string>{"server.json", "window.lock", "window.pid"}));
}

TEST_F(Program, APortFileOptionAnywhereKeepsTheEarlierFolderWhereItIs) {
  write(legacy_ + "/server.json", "{}");
  const Outcome o = run({"--model", "--port-file"});  // even as another option's value
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err.find("moved"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::exists(legacy_ + "/server.json"));
}

TEST_F(Program, APortFileElsewhereMovesTheLockButNotTheChats) {
  velmo::testing::TempDir elsewhere;
  const Outcome o = run({"--port-file", elsewhere / "t/bridge.json"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(names_in(elsewhere / "t"), (std::vector<std::string>{"window.lock", "window.pid"}));
  EXPECT_FALSE(fs::exists(support_));
}

TEST_F(Program, GoesOnWithoutALockWhenItCannotBeTaken) {
  write(home_ / "file", "");
  const Outcome o = run({"--port-file", home_ / "file/bridge.json"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "velmo-window: cannot take the instance lock: Not a directory\n" +
                       server_line(std::string(velmo_api_client::defaults::SERVER) +
                                       " (from the default; no token)",
                                   velmo_api_client::defaults::WEB) +
                       kNoDisplay);
}

TEST_F(Program, WithoutAHomeFolderButWithADataFolderTheBridgeCannotBeSetUp) {
  velmo::testing::TempDir data;
  const Outcome o = run({"--data-dir", data.path()}, testing::clean_environment(""));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, server_line(std::string(velmo_api_client::defaults::SERVER) +
                                   " (from the default; no token)",
                               velmo_api_client::defaults::WEB) +
                       "velmo-window: " +
                       bridge_client::portfile::PortFileError::no_home().to_string() + "\n");
  EXPECT_TRUE(names_in(data.path()).empty());
}

}  // namespace
}  // namespace velmo_window
