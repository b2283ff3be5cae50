/*
 * Loads, saves and resolves the settings that say which server the window talks to, with what
 * token, and since when it has been signed in. connect reads the settings file through
 * ServerSettings::read, then Connection::resolve picks each value by precedence from the --server
 * flag, the environment, the file and the built-in defaults. Connection::store copies a resolved
 * connection and a new token back into a ServerSettings, and ServerSettings::update reads, changes
 * and rewrites the file, replacing it whole through a temporary file. kKeys and field share one
 * index order, which every loop over the four values relies on. The time helpers parse and print
 * the RFC 3339 text kept in signed_in_at.
 */
#include "velmo_api_client/settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "velmo_api_client/defaults.h"

namespace velmo_api_client {
namespace {

// Nothing when the variable is unset, is not valid UTF-8, or holds only white space; otherwise its
// value trimmed.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !velmo::text::is_valid_utf8(v)) return std::nullopt;
  return settings::trimmed(std::string(v));
}

}  // namespace

// connect passes this to resolve, where it outranks any token stored in the settings file.
std::optional<std::string> token_from_env() { return env_text("VELMO_TOKEN"); }

}  // namespace velmo_api_client

namespace velmo_api_client::settings {
namespace {

using velmo::Err;
using velmo::json::Json;

// Index i here must match case i in field: to_json, from_json and read walk both in step.
constexpr const char* kKeys[] = {"server", "web", "token", "signed_in_at"};

// Any index past 2 gives signed_in_at, so callers loop over 0 to 3 only.
std::optional<std::string> ServerSettings::*field(int i) {
  switch (i) {
    case 0: return &ServerSettings::server;
    case 1: return &ServerSettings::web;
    case 2: return &ServerSettings::token;
    default: return &ServerSettings::signed_in_at;
  }
}

// "a/b/c.json" gives "a/b", "/c.json" gives "/", and "c.json" gives "", which write takes as the
// current folder and does not create.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "dir/", "." and ".." have no usable name and fall back to "server.json"; the lossy conversion
// keeps the temporary file's name valid UTF-8.
std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "server.json";
  return velmo::text::from_utf8_lossy(name);
}

// Counts years from March, so a leap day is the last day of its year. For 1970-01-01: y becomes
// 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; unix_seconds checks the month before calling this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

// White space only counts as absent, the same as no value.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = velmo::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The name shown in Connection::describe; the line after the switch answers a value outside the
// enumeration.
std::string_view source_text(Source s) {
  switch (s) {
    case Source::Flag: return "--server";
    case Source::Environment: return "VELMO_SERVER";
    case Source::SettingsFile: return "server.json";
    case Source::BuiltIn: return "the default";
  }
  return "the default";
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The file
//-----------------------------------------------------------------------------------------------

std::string ServerSettings::to_json() const {
  // Only values that are set are written, in kKeys order; an absent one is left out rather than
  // written as null.
  velmo::json::Writer w;
  w.begin_object();
  for (int i = 0; i < 4; ++i) {
    const auto& v = this->*field(i);
    if (v) w.member(kKeys[i], *v);
  }
  w.end_object();
  return velmo::json::pretty(w.text());
}

// A repeated key is refused, null counts as absent, and keys other than the four are never looked
// at, so they are ignored.
velmo::Result<ServerSettings, std::string> ServerSettings::from_json(std::string_view text) {
  auto parsed = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!parsed) return Err(parsed.error());
  const Json& v = *parsed;
  if (!v.is_object())
    return Err("invalid type: " + velmo::json::kind_name(v) + ", expected struct ServerSettings");
  ServerSettings s;
  for (int i = 0; i < 4; ++i) {
    auto it = v.find(kKeys[i]);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string())
      return Err("invalid type: " + velmo::json::kind_name(*it) + ", expected a string for \"" +
                 kKeys[i] + "\"");
    s.*field(i) = it->get<std::string>();
  }
  return s;
}

velmo::Result<std::optional<ServerSettings>, std::string> ServerSettings::read(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a part of the path that is not a folder, means nothing is stored yet
    // rather than a failure.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ServerSettings>{};
    return Err(path + ": " + std::strerror(errno));
  }
  // A settings file is a few hundred bytes; anything past 1 MiB is not one.
  auto read = velmo::files::read_all(fd, std::size_t(1) << 20);
  ::close(fd);
  // An EFBIG from read_all is reported as the size limit; any other errno is reported as it is.
  if (!read && read.error() == EFBIG) return Err(path + ": the file is larger than 1 MiB");
  if (!read) return Err(path + ": " + std::strerror(read.error()));
  std::string text = std::move(*read);
  if (!velmo::text::is_valid_utf8(text))
    return Err(path + ": stream did not contain valid UTF-8");
  auto s = from_json(text);
  if (!s) return Err(path + ": not the expected JSON: " + s.error());
  // A value of only white space becomes absent here, so a blank token in the file counts as no
  // token.
  for (int i = 0; i < 4; ++i) (*s).*field(i) = trimmed((*s).*field(i));
  return std::optional<ServerSettings>(std::move(*s));
}

// Writes a temporary file in the same folder, flushes it to disk, then renames it over the path,
// so the path holds either the old file or the new one whole.
velmo::Result<void, std::string> ServerSettings::write(const std::string& path) const {
  std::string folder = parent_of(path);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err(path + ": " + ec.message());
  }
  // The temporary file is named after the process, so a crash leaves one known name behind,
  // which the next write under the same identifier clears away.
  std::string tmp = (folder.empty() ? "" : folder == "/" ? "/" : folder + "/") + "." +
                    name_of(path) + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(tmp.c_str());
  const std::string content = to_json() + "\n";
  // With O_EXCL the open fails if anything, a link included, has come to exist at the temporary
  // name since the unlink above.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(path + ": " + std::strerror(errno));
  // Removes the temporary file so that a failure leaves only the old file; each caller closes the
  // descriptor first.
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return velmo::Result<void, std::string>(Err(path + ": " + std::strerror(err)));
  };
  // The umask may have taken bits away; the token file is owner-only, never more.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  // Loops over short writes and EINTR; a write of zero bytes is reported as EIO, since looping on
  // it could last forever.
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The content reaches the disk before the rename, so the renamed file is never left empty or
  // partial.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

velmo::Result<ServerSettings, std::string> ServerSettings::update(
    const std::string& path, const std::function<void(ServerSettings&)>& change) {
  // A missing file gives change an empty ServerSettings to fill.
  auto current = read(path);
  if (!current) return Err(current.error());
  ServerSettings s = current->value_or(ServerSettings{});
  change(s);
  // A sign-in time without a token means nothing, so removing the token removes it too.
  if (!s.token) s.signed_in_at.reset();
  // With nothing left to keep, the file is deleted instead of rewritten; a file already gone
  // counts as done.
  if (!s.server && !s.web && !s.token) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Err(path + ": " + std::strerror(errno));
    return s;
  }
  auto written = s.write(path);
  if (!written) return Err(written.error());
  return s;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The connection
//-----------------------------------------------------------------------------------------------

Connection Connection::resolve(const std::optional<std::string>& server_option,
                               const std::optional<std::string>& env_server,
                               const std::optional<std::string>& env_token,
                               const std::optional<std::string>& env_web,
                               const std::optional<ServerSettings>& stored) {
  // The server comes from the flag, the environment, the file, then the default, in that order;
  // the token from the environment, then the file, else there is none.
  Connection c;
  if (server_option) {
    c.server = *server_option;
    c.server_source = Source::Flag;
  } else if (env_server) {
    c.server = *env_server;
    c.server_source = Source::Environment;
  } else if (stored && stored->server) {
    c.server = *stored->server;
    c.server_source = Source::SettingsFile;
  } else {
    c.server = std::string(defaults::SERVER);
    c.server_source = Source::BuiltIn;
  }

  if (env_token) {
    c.token = *env_token;
    c.token_source = Source::Environment;
  } else if (stored && stored->token) {
    c.token = *stored->token;
    c.token_source = Source::SettingsFile;
    // The time is taken only with the stored token it belongs to; text that unix_seconds cannot
    // parse leaves it unset.
    if (stored->signed_in_at) c.signed_in_at = unix_seconds(*stored->signed_in_at);
  }

  if (env_web) {
    c.web = *env_web;
    c.web_source = Source::Environment;
  } else if (stored && stored->web) {
    c.web = *stored->web;
    c.web_source = Source::SettingsFile;
  } else {
    c.web = std::string(defaults::WEB);
    c.web_source = Source::BuiltIn;
  }
  return c;
}

void Connection::store(ServerSettings& settings, const std::optional<std::string>& token) const {
  store(settings, token, unix_now());
}

void Connection::store(ServerSettings& settings, const std::optional<std::string>& token,
                       std::int64_t now_unix) const {
  // The server is always written, even the built-in one, while a built-in web address is not; a
  // web value already in settings is then left as it was.
  settings.server = server;
  if (web_source != Source::BuiltIn) settings.web = web;
  // Each stored token gets the current time, and storing no token clears the time as well.
  settings.signed_in_at = token ? std::optional<std::string>(rfc3339_utc(now_unix)) : std::nullopt;
  settings.token = token;
}

velmo::Result<Client, Error> Connection::client() const {
  return Client::create(server, token, ClientTimeouts{});
}

std::string without_credentials(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t host_start = scheme_end + 3;
  // The authority ends where the path, the query or the fragment begins; the user name and
  // password end at its last "@", so that nothing of them is left whatever they hold.
  const std::size_t authority_end =
      std::min(address.find_first_of("/?#", host_start), address.size());
  const auto at = address.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(address);
  return std::string(address.substr(0, host_start)) + std::string(address.substr(at + 1));
}

std::string Connection::describe() const {
  return without_credentials(server) + " (from " + std::string(source_text(server_source)) + "; " +
         (token ? "with a token" : "no token") + ")";
}

// Without a settings path the file is never read; with one, a read error stops the connection
// before anything is resolved.
velmo::Result<Connection, std::string> connect(const std::optional<std::string>& server_option,
                                               const std::optional<std::string>& settings_path) {
  std::optional<ServerSettings> stored;
  if (settings_path) {
    auto read = ServerSettings::read(*settings_path);
    if (!read) return Err(read.error());
    stored = std::move(*read);
  }
  return Connection::resolve(server_option, env_text("VELMO_SERVER"), token_from_env(),
                             env_text("VELMO_WEB"), stored);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Time
//-----------------------------------------------------------------------------------------------

std::int64_t unix_now(const velmo::Clock& clock) { return std::max<std::int64_t>(clock.unix_seconds(), 0); }

// Strict RFC 3339: "1970-01-02T00:00:00+01:00" is day 1, so 86400 - 3600 = 82800. Any other text,
// or surrounding text left after trimming, gives nothing.
std::optional<std::int64_t> unix_seconds(std::string_view text) {
  std::string_view t = velmo::text::trim(text);
  std::size_t i = 0;
  // Takes exactly n ASCII digits and moves i past them; fewer digits or any other character fails.
  auto digits = [&](std::size_t n) -> std::optional<unsigned> {
    if (i + n > t.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = t[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    return v;
  };
  auto expect = [&](auto pred) {
    if (i >= t.size() || !pred(t[i])) return false;
    ++i;
    return true;
  };
  auto year = digits(4);
  if (!year || !expect([](char c) { return c == '-'; })) return std::nullopt;
  auto month = digits(2);
  if (!month || !expect([](char c) { return c == '-'; })) return std::nullopt;
  auto day = digits(2);
  if (!day || !expect([](char c) { return c == 'T' || c == 't' || c == ' '; }))
    return std::nullopt;
  auto hour = digits(2);
  if (!hour || !expect([](char c) { return c == ':'; })) return std::nullopt;
  auto minute = digits(2);
  if (!minute || !expect([](char c) { return c == ':'; })) return std::nullopt;
  auto second = digits(2);
  if (!second) return std::nullopt;
  // A fraction of a second must have at least one digit and is then dropped.
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  // The offset is required: "Z", or a sign with hh:mm up to 23:59.
  if (expect([](char c) { return c == 'Z' || c == 'z'; })) {
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int sign = t[i] == '-' ? -1 : 1;
    ++i;
    auto oh = digits(2);
    if (!oh || !expect([](char c) { return c == ':'; })) return std::nullopt;
    auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // Ranges are checked only once the whole text has parsed; the day is checked against its own
  // month, so "2023-02-29" fails and "2024-02-29" passes.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::int64_t days = days_from_civil(*year, *month, *day);
  // A leap second (":60") counts as the last second of its minute.
  unsigned sec = *second == 60 ? 59 : *second;
  return days * 86400 + *hour * 3600 + *minute * 60 + sec - offset;
}

std::string rfc3339_utc(std::int64_t unix) {
  // Division truncates toward zero, so a negative time is moved back one day: -1 gives day -1 with
  // 86399 seconds, "1969-12-31T23:59:59Z".
  std::int64_t days = unix / 86400;
  std::int64_t rem = unix % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  char buf[64];
  // The year is padded to at least four digits, and a year past 9999 prints in full.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                static_cast<long long>(rem % 3600 / 60), static_cast<long long>(rem % 60));
  return buf;
}

}  // namespace velmo_api_client::settings
