/*
 * Tests the one-window support: where the support folder is, the window lock with its pid file,
 * and the open-request file taken from that folder. Each test works in its own TempDir, writes
 * files with write, reads them back with read, and checks the folder's whole listing with
 * names_in, so a leftover claim file shows up as a failure. The take_request tests follow a
 * request through its claim, read and delete. The claim tests age files by their status-change
 * time, as remove_abandoned_claims does.
 */
#include "velmo_ui/instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/spawn.h"
#include "testing/temp_dir.h"

namespace velmo_ui::instance {
namespace {

namespace fs = std::filesystem;
using velmo::testing::TempDir;

// Binary, so the text reaches the file byte for byte, including bytes that are not UTF-8; a
// failure to write is silent.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The whole file as bytes; empty when it cannot be opened.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted, since directory order is unspecified and every comparison with an expected list depends
// on a fixed order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SupportDir, IsTheFolderOfTheGivenPortFile) {
  struct Case {
    std::string port_file;
    std::optional<std::string> folder;
  };
  // Trailing and repeated slashes and a trailing "." are dropped before the last component is cut;
  // a bare name gives the empty path for the working folder, and the root or an empty path gives
  // none.
  const Case cases[] = {
      {"/tmp/t/bridge.json", "/tmp/t"},
      {"/bridge.json", "/"},
      {"bridge.json", ""},  // the working folder
      {"a/b/", "a"},
      {"a//b", "a"},
      {"a/b/.", "a"},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support_dir(c.port_file), c.folder) << c.port_file;
}

TEST(SupportDir, WithoutAPortFileIsTheDefaultPortFilesFolder) {
  TempDir home;
  const char* saved_home = std::getenv("HOME");
  // HOME is process-wide, so it is put back at the end for the tests that run later.
  const std::string restore = saved_home ? saved_home : "";
  ::unsetenv("VELMO_PORT_FILE");
  ::setenv("HOME", home.path().c_str(), 1);
  // With no override, the default port file lies under HOME.
  EXPECT_EQ(support_dir(std::nullopt), home.path() + "/Library/Application Support/Velmo");
  ::setenv("VELMO_PORT_FILE", "/elsewhere/ports/bridge.json", 1);
  // VELMO_PORT_FILE takes precedence over HOME.
  EXPECT_EQ(support_dir(std::nullopt), "/elsewhere/ports");
  ::unsetenv("VELMO_PORT_FILE");
  ::unsetenv("HOME");
  // With neither set there is no default port file, so there is no folder either.
  EXPECT_EQ(support_dir(std::nullopt), std::nullopt);
  if (saved_home) ::setenv("HOME", restore.c_str(), 1);
}

TEST(Acquire, TakesTheLockOnceAndRecordsTheProcessId) {
  TempDir dir;
  // Two levels that do not exist yet, so acquire has to make the parents.
  const std::string folder = dir / "a/b";  // made with its parents
  auto first = acquire(folder);
  ASSERT_TRUE(std::holds_alternative<Lock>(first));
  EXPECT_EQ(read(folder + "/window.pid"), std::to_string(::getpid()) + "\n");
  // Only the lock file and the pid file are made.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"window.lock", "window.pid"}));

  // The lock belongs to the open file: a second opening, even in this process, finds it held.
  EXPECT_TRUE(std::holds_alternative<Held>(acquire(folder)));
  // Replacing the Lock alternative destroys it, which closes the descriptor and releases the flock
  // with it.
  first = Held{};  // closes the file
  EXPECT_TRUE(std::holds_alternative<Lock>(acquire(folder)));
}

TEST(Acquire, ReusesALockFileLeftBehindWithItsContent) {
  TempDir dir;
  write(dir / "window.lock", "left by an earlier run");
  write(dir / "window.pid", "1\n");
  auto lock = acquire(dir.path());
  ASSERT_TRUE(std::holds_alternative<Lock>(lock));
  // The lock file is opened without truncation, so its old content survives; only window.pid is
  // rewritten.
  EXPECT_EQ(read(dir / "window.lock"), "left by an earlier run");
  EXPECT_EQ(read(dir / "window.pid"), std::to_string(::getpid()) + "\n");
}

TEST(Acquire, AFolderThatCannotBeMadeIsTheSystemsError) {
  TempDir dir;
  write(dir / "file", "");
  // A path under a regular file: mkdir fails with ENOTDIR, and the check expects the C library's
  // text for that errno.
  auto failed = acquire(dir / "file/support");
  ASSERT_TRUE(std::holds_alternative<LockError>(failed));
  EXPECT_EQ(std::get<LockError>(failed).message, "Not a directory");
}

TEST(Acquire, AProgramStartedMeanwhileDoesNotKeepTheLock) {
  TempDir dir;
  auto lock = acquire(dir.path());
  ASSERT_TRUE(std::holds_alternative<Lock>(lock));
  // A browser opened from the window inherits what is not closed on exec.
  const velmo::testing::Spawned child =
      velmo::testing::spawn({"/bin/sleep", "30"}, {}, velmo::testing::ErrorOutput::inherit);
  ASSERT_GT(child.pid, 0);
  // The child started after acquire did not inherit the descriptor, since it is close-on-exec, so
  // dropping the Lock frees the flock while the child still runs.
  lock = Held{};  // the window ends; the browser stays
  EXPECT_TRUE(std::holds_alternative<Lock>(acquire(dir.path())));
  ::kill(child.pid, SIGKILL);
  // The child would outlive the test otherwise: it is killed and reaped, and its output pipe is
  // closed.
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
}

TEST(ParseRequest, ReadsTheObjectAndTheArrayForms) {
  struct Case {
    std::string text;
    std::optional<OpenRequest> request;
  };
  // The em space is trimmed along with ASCII white space. A repeated unknown key is allowed, but a
  // repeated photoId or requestedAt refuses the text. 42.0 is refused because a photo id must be
  // an integer, and 9223372036854775808 because it is one past the int64 maximum.
  const Case cases[] = {
      {R"({"photoId": 42, "requestedAt": 1700000000.25})", OpenRequest{42, 1700000000.25}},
      {" \n\t{\"photoId\":42}\u2003\n", OpenRequest{42, 0}},  // trimmed; no time: 0
      {R"({"requestedAt": 5, "photoId": -7, "other": [1, {"x": 2}], "other": 3})",
       OpenRequest{-7, 5}},
      {R"([42, 1700000000])", OpenRequest{42, 1700000000}},
      {R"([42])", OpenRequest{42, 0}},
      {R"({"photoId": 9223372036854775807})", OpenRequest{INT64_MAX, 0}},
      // Refused, each for its own reason.
      {R"({"photoId": 42.0})", std::nullopt},
      {R"({"photoId": "42"})", std::nullopt},
      {R"({"photoId": 9223372036854775808})", std::nullopt},
      {R"({"photoId": 42, "photoId": 43})", std::nullopt},
      {R"({"photoId": 42, "requestedAt": 1, "requestedAt": 2})", std::nullopt},
      {R"({"photoId": 42, "requestedAt": null})", std::nullopt},
      {R"({"photoId": 42, "requestedAt": "now"})", std::nullopt},
      {R"({"requestedAt": 1})", std::nullopt},
      {R"([42, 1, 2])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"photoId": 42} trailing)", std::nullopt},
      {R"(42)", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_request(c.text), c.request) << c.text;
}

TEST(TakeRequest, ReadsAndDeletesTheFileLeavingNothingBehind) {
  TempDir dir;
  write(dir / "open-request.json", R"({"photoId": 42, "requestedAt": 12.5})");
  EXPECT_EQ(take_request(dir.path()), (OpenRequest{42, 12.5}));
  // The claim file was deleted as well, so the folder is empty.
  EXPECT_TRUE(names_in(dir.path()).empty());
  // With no file the claiming rename fails, and none is returned.
  EXPECT_EQ(take_request(dir.path()), std::nullopt);  // nothing there
}

// The claim is unlinked before parse_request runs, so an unparsable request is consumed all the
// same.
TEST(TakeRequest, AFileThatDoesNotParseIsDeletedAllTheSame) {
  for (const std::string text : {R"({"photoId": 42.0})", R"({"photoId": "42"})", "{",
                                 R"({"photoId": 1, "photoId": 2})"}) {
    TempDir dir;
    write(dir / "open-request.json", text);
    EXPECT_EQ(take_request(dir.path()), std::nullopt) << text;
    EXPECT_TRUE(names_in(dir.path()).empty()) << text;
  }
}

TEST(TakeRequest, AFileThatCannotBeReadStaysInPlace) {
  TempDir dir;
  const std::string path = dir / "open-request.json";
  // Not UTF-8.
  write(path, "{\"photoId\": 42, \"x\": \"\xff\"}");
  EXPECT_EQ(take_request(dir.path()), std::nullopt);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"open-request.json"});
  fs::remove(path);
  // A pipe in its place is not waited for.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(take_request(dir.path()), std::nullopt);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"open-request.json"});
  fs::remove(path);
  // A folder.
  fs::create_directory(path);
  EXPECT_EQ(take_request(dir.path()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"open-request.json"});
}

TEST(RemoveAbandonedClaims, RemovesRequestsClaimedByAWindowThatCrashedOnceStale) {
  TempDir dir;
  // Names in the claim form: process id, dash, count, then ".taken".
  const std::vector<std::string> claims{"open-request.json.4242-0.taken",
                                        "open-request.json.7-12.taken"};
  // Near misses that is_claim rejects (a pid that is not a number, an empty count, an extra
  // suffix, another prefix) and the request itself; none of them may be removed.
  const std::vector<std::string> others{"open-request.json", "open-request.json.bak",
                                        "open-request.json.x-1.taken", "open-request.json.1-.taken",
                                        "open-request.json.1-2.taken.tmp", "other.1-2.taken"};
  for (const auto& name : claims) write(dir / name, R"({"photoId": 42})");
  for (const auto& name : others) write(dir / name, "");
  // A claim's age counts from the claim: the rename that gave it its name.
  double claimed = 0;
  for (const auto& name : claims) {
    struct stat st;
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    claimed = std::max(claimed, double(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9);
  }
  std::vector<std::string> all = claims;
  all.insert(all.end(), others.begin(), others.end());
  std::sort(all.begin(), all.end());

  // 119 s is under the 120 s limit, so nothing goes; at 121 s both claims go and every other name
  // stays.
  remove_abandoned_claims(dir.path(), claimed + 119);  // a window may still be reading them
  EXPECT_EQ(names_in(dir.path()), all);
  remove_abandoned_claims(dir.path(), claimed + 121);
  std::vector<std::string> left = others;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(dir.path()), left);
}

TEST(SupportFile, IsTheNameInTheSupportFolder) {
  // An empty folder gives the bare name, and a trailing slash is not doubled.
  EXPECT_EQ(support_file("", "dock.json"), "dock.json");  // the working folder
  EXPECT_EQ(support_file("/", "dock.json"), "/dock.json");
  EXPECT_EQ(support_file("/a/Velmo", "dock.json"), "/a/Velmo/dock.json");
  EXPECT_EQ(support_file("a/", "dock.json"), "a/dock.json");
}

TEST(IsRequestArgument, IsTheFileNameInAnyLetterCase) {
  for (const char* yes : {"open-request.json", "/a/b/OPEN-REQUEST.JSON", "C:\\x\\open-request.json",
                          "/tmp/x/Open-Request.JSON"})
    EXPECT_TRUE(is_request_argument(yes)) << yes;
  // A trailing slash leaves an empty name. A name longer or shorter than the request file's fails
  // the length check before any letter is compared.
  for (const char* no : {"open-request.json.bak", "my-open-request.json", "/a/open-request.json/",
                         "open-request.jso", ""})
    EXPECT_FALSE(is_request_argument(no)) << no;
}

TEST(IsFresh, CountsRequestsLessThanTwoMinutesOld) {
  const double now = 1'700'000'000;
  // The limit is strict: 119.9 s counts and exactly 120 s does not. A future time gives a negative
  // age and counts, and a time of 0 is far in the past.
  EXPECT_TRUE(is_fresh({1, now - 119.9}, now));
  EXPECT_FALSE(is_fresh({1, now - 120}, now));
  EXPECT_TRUE(is_fresh({1, now + 3600}, now));  // from the future
  EXPECT_FALSE(is_fresh({1, 0}, now));          // no time given
}

}  // namespace
}  // namespace velmo_ui::instance
