/*
 * Tests the stored settings file and the resolution of a connection from its sources. They cover
 * reading with trimming, the refused file shapes, the owner-only write through a temporary file,
 * update and removal of the file, the order of the flag, environment, file and built-in chains,
 * the printing of addresses without credentials, client creation, `connect` with the real
 * environment, and the RFC 3339 conversions. Tests that set VELMO_ variables unset them again so
 * later tests see a clean environment.
 */
#include "velmo_api_client/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/defaults.h"

namespace velmo_api_client::settings {
namespace {

namespace fs = std::filesystem;

using velmo::testing::TempDir;

// Returns the whole file as one string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates or overwrites the file with exactly this text; failures are not checked, so a bad path
// shows up later as a failed read.
void put(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

using O = std::optional<std::string>;

TEST(ServerSettingsTest, ReadsTrimsAndRefusesBadFiles) {
  TempDir dir;
  std::string path = (dir / "server.json");

  // A missing file is a success holding nothing, not an error.
  auto none = ServerSettings::read(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A blank server and a null web both end up absent, the token loses its spaces, and the unknown
  // key "other" is ignored rather than refused.
  put(path, R"({"server": "   ", "web": null, "token": " velm_x ", "other": 5})");
  auto read = ServerSettings::read(path);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((**read), (ServerSettings{O{}, O{}, O{"velm_x"}, O{}}));

  // Each bad text with the start its error must have: the path, then the reader's reason.
  struct Bad {
    const char* text;
    const char* piece;
  } bad[] = {
      {"not json", ": not the expected JSON: "},
      {R"({"token": "a", "token": "b"})", ": not the expected JSON: duplicate key \"token\""},
      {R"({"server": 5})", ": not the expected JSON: invalid type: an integer"},
      {"[]", ": not the expected JSON: invalid type: an array, expected struct ServerSettings"},
  };
  for (const auto& b : bad) {
    put(path, b.text);
    auto r = ServerSettings::read(path);
    ASSERT_FALSE(r) << b.text;
    // `rfind(prefix, 0) == 0` is a starts-with test, so only the leading part of the message is
    // pinned and the rest of the parser's wording may vary.
    EXPECT_EQ(r.error().rfind(path + b.piece, 0), 0u) << r.error();
  }

  // A folder where the file should be cannot be read: the path and the system's reason.
  fs::remove(path);
  // The path now names a directory, so opening it fails with the system's own message after the
  // path.
  fs::create_directory(path);
  auto dir_read = ServerSettings::read(path);
  ASSERT_FALSE(dir_read);
  EXPECT_EQ(dir_read.error(), path + ": Is a directory");
}

TEST(ServerSettingsTest, WritesThePrettyFormOwnerOnly) {
  TempDir dir;
  std::string path = (dir / "nested/folder/server.json");
  // A leftover of a crashed process with this identifier is cleared away.
  fs::create_directories((dir / "nested/folder"));
  // The temporary name a write from this process uses; a stale file there must not stop the write.
  std::string leftover = (dir / "nested/folder/.server.json." + std::to_string(::getpid()) + ".tmp");
  put(leftover, "old");

  // Web is absent, so it must not appear in the written text.
  ServerSettings s{O{"https://api.example"}, O{}, O{"velm_token"}, O{"2025-05-15T09:30:00Z"}};
  ASSERT_TRUE(s.write(path));
  // The written file ends with a line feed, although `to_json` itself has none; the fields come in
  // declaration order with web left out.
  EXPECT_EQ(slurp(path),
            "{\n  \"server\": \"https://api.example\",\n  \"token\": \"velm_token\",\n"
            "  \"signed_in_at\": \"2025-05-15T09:30:00Z\"\n}\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(leftover));
  // Exactly one entry is left in the folder, so the temporary file was renamed away and not left
  // beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator((dir / "nested/folder")),
                          fs::directory_iterator()),
            1);

  // With every field absent the text is an empty object.
  EXPECT_EQ(ServerSettings{}.to_json(), "{}");

  // A folder that cannot be made: the settings path and the system's reason.
  put((dir / "plain"), "x");
  // "plain" is a regular file, so the folder "plain" cannot be created and the write fails with
  // the target path in front of the reason.
  auto failed = s.write((dir / "plain/server.json"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (dir / "plain/server.json") + ": Not a directory");

  // The temporary file has the one name ".server.json.{pid}.tmp": when that name is taken by
  // something a write may not remove, the write fails and the old file stays as it was.
  std::string blocked = (dir / "blocked/server.json");
  // A non-empty directory sits at the temporary name; the exclusive create fails on it and the
  // write must not remove it.
  fs::create_directories((dir / "blocked/.server.json." + std::to_string(::getpid()) + ".tmp/x"));
  put(blocked, "old");
  auto refused = s.write(blocked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), blocked + ": File exists");
  // A refused write leaves the earlier file untouched.
  EXPECT_EQ(slurp(blocked), "old");

  // A rename that fails leaves no temporary file behind.
  fs::create_directories((dir / "over/server.json/x"));
  // The target is a non-empty directory, so the final rename fails after the temporary file was
  // written.
  auto not_renamed = s.write((dir / "over/server.json"));
  ASSERT_FALSE(not_renamed);
  // Only the "server.json" directory remains in "over"; the temporary file was removed after the
  // failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator((dir / "over")), fs::directory_iterator()), 1);
}

TEST(ServerSettingsTest, SignInThenForgetTheToken) {
  TempDir dir;
  std::string path = (dir / "server.json");
  // Only a flag is given, so the web address is the built-in one and `store` must leave it out.
  auto c = Connection::resolve(O{"https://api.example"}, O{}, O{}, O{}, std::nullopt);
  ASSERT_EQ(c.web_source, Source::BuiltIn);

  auto stored = ServerSettings::update(path, [&](ServerSettings& s) {
    // A fixed time is passed so the stored signed_in_at is known: `rfc3339_utc(1747301400)` is the
    // text expected below.
    c.store(s, O{"velm_abc"}, 1747301400);
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored,
            (ServerSettings{O{"https://api.example"}, O{}, O{"velm_abc"}, O{"2025-05-15T09:30:00Z"}}));

  auto forget = [](ServerSettings& s) {
    s.token.reset();
    s.signed_in_at.reset();
  };
  // Dropping the token and its time leaves the server, so the file is rewritten rather than
  // removed.
  auto left = ServerSettings::update(path, forget);
  ASSERT_TRUE(left);
  EXPECT_EQ(slurp(path), "{\n  \"server\": \"https://api.example\"\n}\n");

  // With nothing else in it the file goes; again with no file succeeds.
  ASSERT_TRUE(ServerSettings::update(path, [](ServerSettings& s) { s = {}; }));
  EXPECT_FALSE(fs::exists(path));
  // With no file and nothing to store, update succeeds and creates no file.
  ASSERT_TRUE(ServerSettings::update(path, forget));
  EXPECT_FALSE(fs::exists(path));

  // A damaged file is left alone.
  put(path, "{");
  // Unparsable text stops the update before the change runs, and the file is not overwritten.
  auto refused = ServerSettings::update(path, forget);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(": not the expected JSON: "), std::string::npos);
  EXPECT_EQ(slurp(path), "{");

  // A web address that is not the default is stored; a token-less store has no time.
  auto custom = Connection::resolve(O{}, O{}, O{}, O{"https://web.example"}, std::nullopt);
  ServerSettings s;
  // Without a token, `store` writes no signed_in_at.
  custom.store(s, O{});
  EXPECT_EQ(s, (ServerSettings{O{std::string(defaults::SERVER)}, O{"https://web.example"}, O{}, O{}}));
}

TEST(ConnectionTest, ChainsAndDescriptions) {
  const std::string def_server(defaults::SERVER);
  const std::string def_web(defaults::WEB);
  ServerSettings file{O{"https://file.example"}, O{"https://webfile.example"}, O{"velm_file"},
                      O{"2025-05-15T09:30:00Z"}};
  ServerSettings bad_time = file;
  bad_time.signed_in_at = "yesterday";
  ServerSettings empty;

  // Each case gives the five inputs of `resolve` and every expected field of the result, including
  // its description.
  struct Case {
    O flag, env_server, env_token, env_web;
    std::optional<ServerSettings> stored;
    std::string server;
    Source server_source;
    std::string web;
    Source web_source;
    O token;
    std::optional<Source> token_source;
    std::optional<std::int64_t> signed_in_at;
    std::string describe;
  } cases[] = {
      {O{}, O{}, O{}, O{}, std::nullopt, def_server, Source::BuiltIn, def_web, Source::BuiltIn, O{},
       std::nullopt, std::nullopt, def_server + " (from the default; no token)"},
      {O{}, O{}, O{}, O{}, empty, def_server, Source::BuiltIn, def_web, Source::BuiltIn, O{},
       std::nullopt, std::nullopt, def_server + " (from the default; no token)"},
      {O{}, O{}, O{}, O{}, file, "https://file.example", Source::SettingsFile,
       "https://webfile.example", Source::SettingsFile, O{"velm_file"}, Source::SettingsFile,
       1747301400, "https://file.example (from server.json; with a token)"},
      {O{}, O{"https://env.example"}, O{"velm_env"}, O{"https://webenv.example"}, file,
       "https://env.example", Source::Environment, "https://webenv.example", Source::Environment,
       O{"velm_env"}, Source::Environment, std::nullopt,
       "https://env.example (from VELMO_SERVER; with a token)"},
      {O{"https://flag.example"}, O{"https://env.example"}, O{}, O{}, file, "https://flag.example",
       Source::Flag, "https://webfile.example", Source::SettingsFile, O{"velm_file"},
       Source::SettingsFile, 1747301400, "https://flag.example (from --server; with a token)"},
      {O{""}, O{}, O{}, O{}, bad_time, "", Source::Flag, "https://webfile.example",
       Source::SettingsFile, O{"velm_file"}, Source::SettingsFile, std::nullopt,
       " (from --server; with a token)"},
  };
  // The cases, in order: nothing given; an empty stored record (the same as none); the file alone,
  // with its time parsed; the environment winning all three chains, with no time because the token
  // is not the file's; the flag winning only the server while web and token still come from the
  // file; and an empty flag still counting as the flag while a bad stored time gives no time.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    auto c = Connection::resolve(k.flag, k.env_server, k.env_token, k.env_web, k.stored);
    EXPECT_EQ(c.server, k.server) << i;
    EXPECT_EQ(c.server_source, k.server_source) << i;
    EXPECT_EQ(c.web, k.web) << i;
    EXPECT_EQ(c.web_source, k.web_source) << i;
    EXPECT_EQ(c.token, k.token) << i;
    EXPECT_EQ(c.token_source, k.token_source) << i;
    EXPECT_EQ(c.signed_in_at, k.signed_in_at) << i;
    EXPECT_EQ(c.describe(), k.describe) << i;
  }
}

// Credentials are cut only between the scheme and the last @ before the host; an @ in the path,
// query or fragment and text that is no address are kept.
TEST(ConnectionTest, TheDescriptionLeavesOutAUserNameAndPassword) {
  struct Case {
    std::string given, shown;
  } cases[] = {
      {"http://user:pw@localhost:8787", "http://localhost:8787"},
      {"https://token@api.example/v2", "https://api.example/v2"},
      {"https://a:b@c@api.example:8443/x", "https://api.example:8443/x"},  // up to the last @
      {"https://api.example/mail@home?to=a@b#c@d", "https://api.example/mail@home?to=a@b#c@d"},
      {"https://api.example", "https://api.example"},
      {"not an address @ all", "not an address @ all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_credentials(c.given), c.shown) << c.given;
    // Passing the address as the flag checks that `describe` uses the same stripping.
    const auto connection = Connection::resolve(O{c.given}, O{}, O{}, O{}, std::nullopt);
    EXPECT_EQ(connection.describe(), c.shown + " (from --server; no token)") << c.given;
  }
}

TEST(ConnectionTest, ClientRefusesABadServer) {
  // The token comes from the environment argument and the client uses the built-in 90-second
  // account time-out.
  auto ok = Connection::resolve(std::nullopt, O{}, O{"velm_t"}, O{}, std::nullopt).client();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token(), O{"velm_t"});
  EXPECT_EQ(ok->timeouts().account, std::chrono::seconds(90));
  // An empty address, plain http to a host that is not this computer, and a scheme other than http
  // are each refused when the client is made.
  for (const char* bad : {"", "http://example.com", "ftp://x"})
    EXPECT_FALSE(Connection::resolve(O{bad}, O{}, O{}, O{}, std::nullopt).client()) << bad;
}

// With no option, no environment and no file, the built-in servers. As shipped they are Velmo's
// own, over https; a development build given addresses of its own (VELMO_DEFAULT_SERVER and
// VELMO_DEFAULT_WEB) reaches those, plain http only on this computer.
TEST(ConnectionTest, WithNothingGivenTheBuiltInServersAreUsed) {
  // Clears the variables `connect` reads, so only the built-in values remain.
  for (const char* name : {"VELMO_SERVER", "VELMO_TOKEN", "VELMO_WEB"}) ::unsetenv(name);
  auto c = connect(std::nullopt, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server_source, Source::BuiltIn);
  EXPECT_EQ(c->web_source, Source::BuiltIn);
  EXPECT_EQ(c->describe(), c->server + " (from the default; no token)");
  EXPECT_TRUE(c->client());
  // A shipped build pins the exact addresses; a build with defaults of its own only has to pass
  // `check_url`.
  if (VELMO_SHIPPED_DEFAULTS) {
    EXPECT_EQ(c->server, "https://api.velmo.app");
    EXPECT_EQ(c->web, "https://velmo.app");
  } else {
    EXPECT_TRUE(check_url(c->server)) << c->server;
    EXPECT_TRUE(check_url(c->web)) << c->web;
  }
}

TEST(ConnectionTest, ConnectReadsTheEnvironmentAndTheFile) {
  TempDir dir;
  std::string path = (dir / "server.json");
  put(path, R"({"server": "https://file.example", "token": "velm_file"})");
  ::setenv("VELMO_SERVER", "  \t ", 1);  // blank counts as absent
  ::setenv("VELMO_TOKEN", " velm_env ", 1);
  ::unsetenv("VELMO_WEB");
  // The blank VELMO_SERVER is skipped, so the server comes from the file, while the trimmed
  // VELMO_TOKEN wins over the file's token.
  auto c = connect(std::nullopt, path);
  ::unsetenv("VELMO_SERVER");
  ::unsetenv("VELMO_TOKEN");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server, "https://file.example");
  EXPECT_EQ(c->server_source, Source::SettingsFile);
  EXPECT_EQ(c->token, O{"velm_env"});
  EXPECT_EQ(c->token_source, Source::Environment);

  // Without a path the file is not read; a damaged file stops the connection.
  auto no_file = connect(O{" https://flag.example "}, std::nullopt);
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->server, " https://flag.example ");  // the flag is taken as given
  // Once the file is unparsable, `connect` fails instead of falling back to the defaults.
  put(path, "{,}");
  EXPECT_FALSE(connect(std::nullopt, path));
}

TEST(TimeTest, Rfc3339) {
  // The same instant written with an offset and in UTC gives the same seconds.
  EXPECT_EQ(unix_seconds("2025-05-15T11:30:00+02:00"), unix_seconds("2025-05-15T09:30:00Z"));
  EXPECT_EQ(unix_seconds(" 2025-05-15T09:30:00Z "), 1747301400);
  // Fractions are floored: half a second before 1970 gives -1, not 0.
  EXPECT_EQ(unix_seconds("1969-12-31T23:59:59.5Z"), -1);
  // A negative offset adds its minutes to the local time, and a leap day is accepted.
  EXPECT_EQ(unix_seconds("2024-02-29T00:00:00-00:30"), 1709166600);
  // A time without a date or offset, a day or month out of range, trailing text and hour 24 are
  // all refused.
  for (const char* bad : {"yesterday", "", "2025-05-15", "2025-05-15T09:30:00", "2023-02-29T00:00:00Z",
                          "2025-13-01T00:00:00Z", "2025-05-15T09:30:00Zx", "2025-05-15T24:00:00Z"})
    EXPECT_FALSE(unix_seconds(bad)) << bad;
  EXPECT_EQ(rfc3339_utc(1747301400), "2025-05-15T09:30:00Z");
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  auto now = unix_now();
  // Formatting and parsing are inverse for whole seconds, so the current time survives the round
  // trip.
  EXPECT_EQ(unix_seconds(rfc3339_utc(now)), now);
}

}  // namespace
}  // namespace velmo_api_client::settings
