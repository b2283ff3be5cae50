// The client of the Velmo service's API server: its address, the device's token and the
// time-outs and retry limits, with the two layers every call is made of: one attempt (one HTTP
// exchange bounded by a deadline) and the send loop that repeats attempts under a fixed policy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "anthropic/body.h"
#include "anthropic/error.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "base/uuid.h"
#include "velmo_api_client/transport.h"

namespace anthropic::stream {
class MessageStream;
}
namespace velmo_protocol {
struct AgentMessagesRequest;
struct ClientInfo;
struct MeResponse;
struct WebLinkResponse;
}

namespace velmo_api_client {

using anthropic::error::Error;
using Duration = std::chrono::nanoseconds;
// A request body: written once, shared by every attempt without copying.
using Bytes = std::shared_ptr<const std::string>;

// The most of an error answer's body that is read; the rest is dropped with the connection.
inline constexpr std::size_t kMaxErrorBody = std::size_t(1) << 20;

struct ClientTimeouts {
  Duration retry_delay = std::chrono::milliseconds(500);
  Duration max_retry_after = std::chrono::seconds(30);
  Duration connect = std::chrono::seconds(10);
  Duration pool_idle = std::chrono::seconds(20);
  Duration response = std::chrono::seconds(90);
  Duration stream_idle = std::chrono::seconds(100);
  Duration account = std::chrono::seconds(90);
  Duration busy_limit = std::chrono::seconds(900);
  Duration busy_floor = std::chrono::seconds(15);
  std::uint32_t retries = 1;
  std::uint32_t timeout_retries = 2;
};

// A parsed address that passed check_url.
class Url {
 public:
  const std::string& text() const { return text_; }  // the parser's form
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }

 private:
  friend velmo::Result<Url, Error> parse_url(std::string_view text);
  std::string text_, scheme_, host_;
};

// Parses an absolute address (the scheme lower-cased); the bad-URL error with the parser's
// message otherwise.
velmo::Result<Url, Error> parse_url(std::string_view text);
// https with a host; plain http only for a server on this computer.
velmo::Result<Url, Error> check_url(std::string_view text);

// What a call raced against a cancel handle gives when it fails: the error, or Cancelled.
using CallError = velmo::OrCancelled<Error>;

// A failed attempt: the error and, for a transport failure, what kind it was (the classifiers
// need it; the error record keeps only the text).
struct AttemptError {
  Error error;
  std::optional<transport::Failure::Kind> transport;
  bool connecting = false;  // a time-out before the connection was made
};

bool should_retry(const AttemptError& e);
bool is_timeout(const AttemptError& e);
bool is_call_in_progress(const Error& e);
// A failure to connect, to send or to get the response becomes the unreachable error.
Error unreachable(AttemptError e);

// The two response headers the client relies on.
std::optional<std::string> request_id(const transport::Headers& headers);
std::optional<std::chrono::milliseconds> retry_after(const transport::Headers& headers);

// A 2xx answer with its body still unread.
class Response {
 public:
  Response(std::unique_ptr<transport::Transfer> transfer);
  std::uint16_t status() const { return transfer_->head().status; }
  const transport::Headers& headers() const { return transfer_->head().headers; }
  transport::Transfer& transfer() { return *transfer_; }
  // The body as the answer stream reads it; a failure while reading becomes the connection
  // error carrying the request id.
  std::unique_ptr<anthropic::stream::Body> into_body(std::optional<std::string> request_id) &&;

 private:
  std::unique_ptr<transport::Transfer> transfer_;
};

// Writes a request record as compact JSON; the record type provides
// `void write_json(velmo::json::Writer&, const R&)`.
template <class R>
velmo::Result<Bytes, Error> json(const R& record) {
  try {
    velmo::json::Writer w;
    write_json(w, record);
    return Bytes(std::make_shared<const std::string>(w.take()));
  } catch (const std::exception& e) {
    return velmo::Err(Error(anthropic::error::Unexpected{e.what(), std::nullopt}));
  }
}

class Client {
 public:
  // check_url on the base address; a token that is blank is dropped, any other kept as given.
  static velmo::Result<Client, Error> create(std::string_view base, std::optional<std::string> token,
                                             ClientTimeouts timeouts);

  // Waits (resend pauses, busy waits) run on this clock; the system's by default.
  Client with_clock(velmo::Clock& clock) const;
  // Calls run on this loop instead of the process's.
  Client with_runtime(std::shared_ptr<transport::Runtime> runtime) const;

  const Url& base() const { return base_; }
  const std::optional<std::string>& token() const { return token_; }
  const ClientTimeouts& timeouts() const { return timeouts_; }

  velmo::Result<Url, Error> endpoint(std::string_view path) const;
  bool has_device_token() const;

  // One HTTP exchange: a 2xx response with its body unread, or the failure.
  velmo::Result<Response, velmo::OrCancelled<AttemptError>> attempt(
      const Url& url, const std::optional<std::string>& client_header,
      const std::optional<std::string>& call_id, std::optional<Duration> timeout, const Bytes& body,
      const velmo::Cancel& cancel = velmo::Cancel::never()) const;

  // The send loop. The call identifier goes out as the UUID's lower-case hyphenated text.
  velmo::Result<Response, Error> send(std::string_view path, const std::string& client_header,
                                      const std::optional<velmo::uuid::Uuid>& call_id,
                                      std::optional<Duration> timeout, const Bytes& body) const;
  // The same, raced against the cancel handle: an attempt in flight or a wait ends at once.
  velmo::Result<Response, CallError> send(std::string_view path, const std::string& client_header,
                                          const std::optional<velmo::uuid::Uuid>& call_id,
                                          std::optional<Duration> timeout, const Bytes& body,
                                          const velmo::Cancel& cancel) const;

  // One model call (include velmo_api_client/agent.h): the request posted through the send loop
  // under its call identifier, and on a 2xx answer its body as a message stream with the
  // answer's request id and the stream idle limit.
  velmo::Result<anthropic::stream::MessageStream, Error> agent_messages(
      const velmo_protocol::AgentMessagesRequest& request) const;
  // The same, raced against the cancel handle up to the making of the stream.
  velmo::Result<anthropic::stream::MessageStream, CallError> agent_messages(
      const velmo_protocol::AgentMessagesRequest& request, const velmo::Cancel& cancel) const;

  // What the signed-in account holds (include velmo_api_client/account.h): GET /v1/me through the
  // send loop, each attempt bounded by the `account` time-out.
  velmo::Result<velmo_protocol::MeResponse, CallError> me(const velmo_protocol::ClientInfo& identity,
                                                          const velmo::Cancel& cancel) const;
  velmo::Result<velmo_protocol::MeResponse, Error> me(const velmo_protocol::ClientInfo& identity) const;
  // A one-time signed-in link to a page of the web app: one POST of /v1/web-link (no retry),
  // bounded by 5 s.
  velmo::Result<velmo_protocol::WebLinkResponse, Error> web_link(const velmo_protocol::ClientInfo& identity,
                                                                 std::string_view path) const;

 private:
  Client() = default;
  Url base_;
  std::optional<std::string> token_;
  ClientTimeouts timeouts_;
  std::shared_ptr<transport::Pool> pool_;  // the HTTP client's pool, shared by copies
  velmo::Clock* clock_ = nullptr;
  std::shared_ptr<transport::Runtime> runtime_;
};

}  // namespace velmo_api_client
