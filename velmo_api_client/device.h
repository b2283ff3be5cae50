// Device sign-in and sign-out against the web app (a device-code flow in the manner of RFC 8628),
// the records of its requests and answers and the failures the photographer reads about it. The
// platform pieces it needs (the computer's name, the opener of web pages) are in platform.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include <nlohmann/json.hpp>

#include "anthropic/error.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"
#include "velmo_api_client/platform.h"
#include "velmo_api_client/transport.h"
#include "velmo_protocol/protocol.h"

namespace velmo_api_client::device {

//-----------------------------------------------------------------------------------------------
// [SECTION] Records of the web app's answers (unknown members ignored)
//-----------------------------------------------------------------------------------------------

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

//-----------------------------------------------------------------------------------------------
// [SECTION] Failures
//-----------------------------------------------------------------------------------------------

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

//-----------------------------------------------------------------------------------------------
// [SECTION] The sign-in client
//-----------------------------------------------------------------------------------------------

// What one token poll learned when it did not fail.
struct Poll {
  enum class Kind { Pending, SlowDown, Throttled, Token } kind = Kind::Pending;
  std::optional<std::chrono::milliseconds> wait;  // Throttled: the answer's Retry-After
  std::optional<DeviceToken> token;               // Token
};

// One answer of the web app, whatever its status.
struct Answer {
  std::uint16_t status = 0;
  std::optional<std::chrono::milliseconds> retry_after;
  std::string body;  // decoded as UTF-8, invalid sequences replaced
};

// Signs one device in (a code, then polls for the token) or out (revocation) on the web app.
// Every call blocks the calling thread on the network runtime; a cancel handle, where given,
// ends it at once with SignInError::cancelled().
class DeviceAuth {
 public:
  static velmo::Result<DeviceAuth, anthropic::error::Error> create(std::string_view web,
                                                                   velmo_protocol::ClientInfo client);

  // The pauses between polls run on this clock (the system's by default).
  DeviceAuth& with_clock(velmo::Clock& clock) {
    clock_ = &clock;
    return *this;
  }
  // Requests run on this runtime instead of the process's.
  DeviceAuth& with_runtime(std::shared_ptr<transport::Runtime> runtime) {
    runtime_ = std::move(runtime);
    return *this;
  }

  std::chrono::nanoseconds slow_down_step = std::chrono::seconds(5);
  std::chrono::nanoseconds min_interval = std::chrono::seconds(1);

  const std::string& web() const { return web_; }
  const velmo_protocol::ClientInfo& client() const { return client_; }

  // {web}/{path}, for pages such as "/account/devices".
  std::string page(std::string_view path) const;
  // The same, as a checked address; Failed with the parser's message.
  velmo::Result<std::string, SignInError> url(std::string_view path) const;
  // {"name": ..., "version": ...}
  nlohmann::json client_object() const;

  // One POST; the token, when given, goes as the bearer token.
  velmo::Result<Answer, SignInError> post(std::string_view path, const std::optional<nlohmann::json>& body,
                                          const std::optional<std::string>& token,
                                          const velmo::Cancel& cancel = velmo::Cancel::never()) const;

  velmo::Result<DeviceCode, SignInError> request_code(const velmo::Cancel& cancel = velmo::Cancel::never()) const;
  // One token poll.
  velmo::Result<Poll, SignInError> poll(const DeviceCode& code, std::string_view device_name,
                                        const velmo::Cancel& cancel = velmo::Cancel::never()) const;
  // Polls until the token comes, the code expires, the sign-in fails or the handle is set.
  velmo::Result<DeviceToken, SignInError> wait_for_token(const DeviceCode& code,
                                                         std::string_view device_name,
                                                         const velmo::Cancel& cancel) const;
  // True when the web app no longer knew the token (401), false when it revoked it (2xx).
  velmo::Result<bool, SignInError> revoke(const std::string& token,
                                          const velmo::Cancel& cancel = velmo::Cancel::never()) const;

 private:
  DeviceAuth() = default;
  std::string web_;
  velmo_protocol::ClientInfo client_;
  std::shared_ptr<transport::Pool> pool_;
  std::shared_ptr<transport::Runtime> runtime_;  // none: the process's
  velmo::Clock* clock_ = nullptr;
};

// A transport failure as the photographer reads it.
SignInError transport(const transport::Failure& failure);

//-----------------------------------------------------------------------------------------------
// [SECTION] Pages and tokens
//-----------------------------------------------------------------------------------------------

// "velm_" and 43 letters, digits, "-" or "_": 48 bytes in all.
bool is_device_token(std::string_view text);

// The base trimmed and without trailing "/", one "/", the path without leading "/".
std::string web_page(std::string_view base, std::string_view path);

// True when url is a one-time sign-in link of the web app at base: same scheme, host and port,
// no query or fragment, and the path {base path}/link/{43 token characters}.
bool is_link_to(std::string_view base, std::string_view url);

}  // namespace velmo_api_client::device
