// The stored connection settings (server.json) and the resolution of the service's addresses and
// token from the command line, the environment, that file and the built-in defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "velmo_api_client/client.h"

namespace velmo_api_client {

// VELMO_TOKEN, trimmed; absent when missing, not valid text or blank.
std::optional<std::string> token_from_env();

}  // namespace velmo_api_client

namespace velmo_api_client::settings {

// The stored record. Every field is trimmed on reading; a blank field is absent.
struct ServerSettings {
  std::optional<std::string> server;
  std::optional<std::string> web;
  std::optional<std::string> token;
  std::optional<std::string> signed_in_at;  // RFC 3339 UTC, whole seconds, "Z"

  // Nothing when there is no file; "{path}: {e}" or "{path}: not the expected JSON: {e}".
  static velmo::Result<std::optional<ServerSettings>, std::string> read(const std::string& path);
  // Writes the pretty form through an exclusively created owner-only temporary file, fsync and
  // rename; the folder is created when missing. Error: "{path}: {e}".
  velmo::Result<void, std::string> write(const std::string& path) const;
  // Read, change, write back (or remove the file when server, web and token are all absent).
  static velmo::Result<ServerSettings, std::string> update(
      const std::string& path, const std::function<void(ServerSettings&)>& change);

  // The file's text: two-space indented, present fields only, in field order, no final line feed.
  std::string to_json() const;
  // Reads the file's text (no trimming); the error is the reader's message.
  static velmo::Result<ServerSettings, std::string> from_json(std::string_view text);

  bool operator==(const ServerSettings&) const = default;
};

// Where a value came from.
enum class Source { Flag, Environment, SettingsFile, BuiltIn };
// "--server", "VELMO_SERVER", "server.json", "the default".
std::string_view source_text(Source s);

struct Connection {
  std::string server;
  std::string web;
  std::optional<std::string> token;
  Source server_source = Source::BuiltIn;
  Source web_source = Source::BuiltIn;
  std::optional<Source> token_source;
  std::optional<std::int64_t> signed_in_at;  // seconds since 1970

  // Each value from the first source of its chain that has it. Never fails.
  static Connection resolve(const std::optional<std::string>& server_option,
                            const std::optional<std::string>& env_server,
                            const std::optional<std::string>& env_token,
                            const std::optional<std::string>& env_web,
                            const std::optional<ServerSettings>& stored);

  // Fills the settings to be stored at a sign-in: server, web unless built-in, the token and
  // the time it was stored (now_unix: seconds since 1970) when there is one.
  void store(ServerSettings& settings, const std::optional<std::string>& token) const;
  void store(ServerSettings& settings, const std::optional<std::string>& token,
             std::int64_t now_unix) const;

  // The service client for this connection, with the built-in time-outs and retry limits; a bad
  // server address is refused here.
  velmo::Result<Client, Error> client() const;

  // "{server} (from {source}; with a token)" or "...; no token)", the server address without a
  // user name and password.
  std::string describe() const;

  bool operator==(const Connection&) const = default;
};

// An address as it may be printed: without the user name and password that may stand before
// its host ("https://user:pw@host/x" gives "https://host/x"). Other text is kept as it is.
std::string without_credentials(std::string_view address);

// Reads server.json when a path is given, the environment, and resolves. The error is the
// file's read error.
velmo::Result<Connection, std::string> connect(const std::optional<std::string>& server_option,
                                               const std::optional<std::string>& settings_path);

// Seconds since 1970 by the clock's wall time; 0 before 1970.
std::int64_t unix_now(const velmo::Clock& clock = velmo::system_clock());
// An RFC 3339 time (trimmed, any offset) as seconds since 1970; nothing when it does not parse.
std::optional<std::int64_t> unix_seconds(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970.
std::string rfc3339_utc(std::int64_t unix);
// Surrounding white space removed; blank becomes absent.
std::optional<std::string> trimmed(const std::optional<std::string>& s);

}  // namespace velmo_api_client::settings
