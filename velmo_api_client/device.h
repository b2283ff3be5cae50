// Device sign-in and sign-out against the web app (a device-code flow in the manner of RFC 8628),
// the records of its requests and answers, the failures the photographer reads about it, and the
// platform pieces it needs: the computer's name and the opener of web pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmo_api_client::device {

// ---- records of the web app's answers (unknown members ignored) ----

// Why an answer did not read as the record: the reader's message and the line of the body at
// which it stopped.
struct ReadError {
  std::string message;
  std::size_t line = 1;
};

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 5;    // seconds

  static velmo::Result<DeviceCode, ReadError> read(std::string_view body);
  bool operator==(const DeviceCode&) const = default;
};

struct TokenDevice {
  std::string id;
  std::string name;
  std::optional<std::string> client;
  bool operator==(const TokenDevice&) const = default;
};

struct TokenUser {
  std::optional<std::string> email;
  bool operator==(const TokenUser&) const = default;
};

struct DeviceToken {
  std::string token;
  std::optional<TokenDevice> device;
  std::optional<TokenUser> user;

  static velmo::Result<DeviceToken, ReadError> read(std::string_view body);
  bool operator==(const DeviceToken&) const = default;
};

// The body of the web app's error answers.
struct OAuthError {
  std::string error;  // empty when absent
  std::optional<std::string> error_description;

  // Never fails: a body that does not read gives an empty error.
  static OAuthError read(std::string_view body);
  // "error (description)", "error", or "HTTP {status}" without an error.
  std::string words(std::uint16_t status) const;
};

// ---- failures ----

class SignInError {
 public:
  enum class Kind { Unreachable, Expired, Denied, Consumed, TooMany, Failed, Cancelled };

  static SignInError unreachable(std::string detail) { return {Kind::Unreachable, std::move(detail), {}}; }
  static SignInError expired() { return {Kind::Expired, {}, {}}; }
  static SignInError denied() { return {Kind::Denied, {}, {}}; }
  static SignInError consumed() { return {Kind::Consumed, {}, {}}; }
  static SignInError too_many(std::optional<std::chrono::milliseconds> wait) {
    return {Kind::TooMany, {}, wait};
  }
  static SignInError failed(std::string detail) { return {Kind::Failed, std::move(detail), {}}; }
  static SignInError cancelled() { return {Kind::Cancelled, {}, {}}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }  // Unreachable and Failed
  std::optional<std::chrono::milliseconds> wait() const { return wait_; }  // TooMany
  // The sentence the photographer reads.
  std::string text() const;
  std::string to_string() const { return text(); }

  bool operator==(const SignInError&) const = default;

 private:
  SignInError(Kind k, std::string detail, std::optional<std::chrono::milliseconds> wait)
      : kind_(k), detail_(std::move(detail)), wait_(wait) {}
  Kind kind_;
  std::string detail_;
  std::optional<std::chrono::milliseconds> wait_;
};

// ---- pages and tokens ----

// "velm_" and 43 letters, digits, "-" or "_": 48 bytes in all.
bool is_device_token(std::string_view text);

// The base trimmed and without trailing "/", one "/", the path without leading "/".
std::string web_page(std::string_view base, std::string_view path);

// True when url is a one-time sign-in link of the web app at base: same scheme, host and port,
// no query or fragment, and the path {base path}/link/{43 token characters}.
bool is_link_to(std::string_view base, std::string_view url);

// ---- the platform ----

// Opens an address; success or the failure's text. The window passes open_in_browser; tests
// pass a recorder.
using Opener = std::function<velmo::Result<void, std::string>(const std::string& url)>;

// Checks the address (https, or http on this computer) and opens it in the default browser with
// xdg-open, the address its only argument (no shell), waiting for the program to end.
velmo::Result<void, std::string> open_in_browser(const std::string& url);
// The program part: runs program with the address as its only argument, output discarded.
// "{program}: {reason}" when it cannot start, "{program} exited with {status}" on failure.
velmo::Result<void, std::string> run_opener(const std::string& program, const std::string& url);

// The computer's name for a new device: the host name, else what /bin/hostname prints.
std::optional<std::string> device_name();
// What a program prints on standard output, trimmed; nothing when it cannot be started, fails,
// prints invalid UTF-8 or only white space. Its standard error is discarded.
std::optional<std::string> unix_device_name(const std::string& program,
                                            const std::vector<std::string>& args);

}  // namespace velmo_api_client::device
