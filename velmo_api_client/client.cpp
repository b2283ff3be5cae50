/*
 * Implements the service client: addresses are parsed and checked with libcurl's URL parser, and
 * each call goes through send, which repeats attempt under a fixed policy until a 2xx response, a
 * final error or a cancel. attempt builds one request, starts it on the client's runtime or the
 * current one, and waits for the response head against a real-time deadline. It then either hands
 * back the 2xx transfer unread or reads a capped error body into an API error. The classifiers and
 * header readers turn a failed attempt into send's choice to wait and retry or to stop. Copies
 * made by with_clock and with_runtime share one HTTP pool.
 */
#include "velmo_api_client/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/numbers.h"
#include "base/text.h"

namespace velmo_api_client {

using anthropic::error::ApiError;
namespace err = anthropic::error;

namespace {

bool is_loopback_host(std::string host) {
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  if (!host.empty() && host.back() == ']') host.pop_back();
  if (velmo::text::ascii_iequals(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

// Tab and the visible ASCII bytes only.
bool is_plain_value(std::string_view v) {
  // An empty value passes, since all_of over nothing is true.
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::chrono::milliseconds to_ms(Duration d) {
  // duration_cast truncates, so 1.9 ms becomes 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// The body of an answer, read from its transfer.
class TransferBody : public anthropic::stream::Body {
 public:
  TransferBody(std::unique_ptr<transport::Transfer> t, std::optional<std::string> request_id)
      : transfer_(std::move(t)), request_id_(std::move(request_id)) {}

  velmo::Result<Item, velmo::Cancelled> next(Deadline deadline, const velmo::Cancel& cancel) override {
    auto piece = transfer_->next(deadline, cancel);
    // An empty piece means the cancel handle fired. Failed carries the connection error with the
    // request id, while a time-out carries no error.
    if (!piece) return velmo::Err(velmo::Cancelled{});
    using K = transport::Transfer::Piece::Kind;
    switch (piece->kind) {
      case K::Chunk:
        return Item{Item::Kind::Chunk, std::move(piece->bytes), {}};
      case K::End:
        return Item{Item::Kind::End, {}, {}};
      case K::Failed:
        return Item{Item::Kind::Failed, {}, Error(err::Http{transfer_->failure().message, request_id_})};
      case K::TimedOut:
        return Item{Item::Kind::TimedOut, {}, {}};
    }
    return Item{};
  }

 private:
  std::unique_ptr<transport::Transfer> transfer_;
  std::optional<std::string> request_id_;
};

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Addresses
//-----------------------------------------------------------------------------------------------

velmo::Result<Url, Error> parse_url(std::string_view text) {
  std::string owned(text);
  CURLU* u = curl_url();
  if (!u) return velmo::Err(Error(err::BadUrl{owned, "out of memory"}));
  // The guard frees the parser handle on every return below, the error returns included.
  struct Guard {
    CURLU* u;
    ~Guard() { curl_url_cleanup(u); }
  } guard{u};
  // A part the parser cannot give comes back as an empty string, so a host-less address gets an
  // empty host_ and check_url decides.
  auto get = [&](CURLUPart part) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(u, part, &p, 0) == CURLUE_OK && p) out = p;
    if (p) curl_free(p);
    return out;
  };
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return velmo::Err(Error(err::BadUrl{owned, curl_url_strerror(rc)}));
  Url url;
  // text_ is the parser's rebuilt form of the address, which can differ from the caller's text,
  // for example by a '/' added after a bare host.
  url.text_ = get(CURLUPART_URL);
  url.scheme_ = get(CURLUPART_SCHEME);
  url.host_ = get(CURLUPART_HOST);
  // Only the scheme is lower-cased here; the host stays as the parser gave it.
  url.scheme_ = velmo::text::ascii_lower(std::move(url.scheme_));
  return url;
}

velmo::Result<Url, Error> check_url(std::string_view text) {
  auto bad = [&](const char* reason) {
    return velmo::Result<Url, Error>(velmo::Err(Error(err::BadUrl{std::string(text), reason})));
  };
  auto url = parse_url(text);
  if (!url) {
    // An address written without its scheme ("localhost:8787", "api.velmo.app") is told what it
    // lacks rather than how the parser stumbled over it.
    auto starts = [&](std::string_view scheme) {
      return text.size() >= scheme.size() && velmo::text::ascii_iequals(text.substr(0, scheme.size()), scheme);
    };
    if (!starts("http://") && !starts("https://")) return bad("the server URL must start with https://");
    return url;
  }
  if (url->scheme() == "https") {
    if (url->host().empty()) return bad("no host");
    return url;
  }
  if (url->scheme() == "http") {
    if (!is_loopback_host(url->host())) {
      return bad("plain http is only for a server on this computer; use https://");
    }
    if (url->host().empty()) return bad("no host");
    return url;
  }
  // Any other scheme, such as ftp, gets the same message as an address with no scheme.
  return bad("the server URL must start with https://");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Classifiers and header readers
//-----------------------------------------------------------------------------------------------

bool should_retry(const AttemptError& e) {
  // A transport failure is retried only for a failed connect or exchange, or a time-out while
  // still connecting. A time-out after connecting is final here.
  if (e.error.is<err::Http>()) {
    return e.transport == transport::Failure::Kind::Connect ||
           e.transport == transport::Failure::Kind::Exchange || e.connecting;
  }
  // 504 is left out because is_timeout counts it as a time-out, which send retries only for calls
  // carrying a call identifier.
  if (const ApiError* api = e.error.api()) return api->is_retryable() && api->status != 504;
  return false;
}

bool is_timeout(const AttemptError& e) {
  if (e.error.is<err::Timeout>()) return true;
  if (e.error.is<err::Http>()) return e.transport == transport::Failure::Kind::Timeout;
  if (const ApiError* api = e.error.api()) return api->status == 504;
  return false;
}

bool is_call_in_progress(const Error& e) {
  const ApiError* api = e.api();
  // Both the 409 status and the call_in_progress kind must match; any other 409 is an ordinary API
  // error.
  return api && api->status == 409 && api->kind == "call_in_progress";
}

Error unreachable(AttemptError e) {
  // This is the same condition as should_retry's transport branch. Those failures become the
  // unreachable error with the transport's detail, and everything else passes through unchanged.
  if (const auto* http = std::get_if<err::Http>(&e.error.kind())) {
    if (e.transport == transport::Failure::Kind::Connect ||
        e.transport == transport::Failure::Kind::Exchange || e.connecting) {
      return Error(err::Unreachable{http->detail});
    }
  }
  return std::move(e.error);
}

std::optional<std::string> request_id(const transport::Headers& headers) {
  const std::string* v = transport::find_header(headers, "request-id");
  // A header holding control or non-ASCII bytes is dropped rather than carried into error records.
  if (!v || !is_plain_value(*v)) return std::nullopt;
  return *v;
}

std::optional<std::chrono::milliseconds> retry_after(const transport::Headers& headers) {
  const std::string* v = transport::find_header(headers, "retry-after");
  if (!v || !is_plain_value(*v)) return std::nullopt;
  // Only a number of seconds is read; a date form fails to parse and gives nothing.
  auto n = velmo::numbers::parse_double(velmo::text::trim(*v));
  if (!n || std::isnan(*n) || std::isinf(*n) || *n < 0) return std::nullopt;
  // The value is capped at one day and rounded to milliseconds: "1.5" gives 1500 ms and "100000"
  // gives 86400000 ms. The ternary turns -0, which passes the < 0 test, into 0.
  double seconds = std::min(*n == 0 ? 0.0 : *n, 86400.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Response
//-----------------------------------------------------------------------------------------------

Response::Response(std::unique_ptr<transport::Transfer> transfer) : transfer_(std::move(transfer)) {}

std::unique_ptr<anthropic::stream::Body> Response::into_body(std::optional<std::string> id) && {
  // This moves the transfer out, so the Response must not be used afterwards: status() and
  // headers() would read through the emptied pointer.
  return std::make_unique<TransferBody>(std::move(transfer_), std::move(id));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Client
//-----------------------------------------------------------------------------------------------

velmo::Result<Client, Error> Client::create(std::string_view base, std::optional<std::string> token,
                                            ClientTimeouts timeouts) {
  auto url = check_url(base);
  if (!url) return velmo::Err(std::move(url).error());
  Client c;
  c.base_ = std::move(*url);
  // A blank token is dropped, so no authorization header is sent and has_device_token returns
  // false.
  if (token && !velmo::text::is_blank(*token)) c.token_ = std::move(token);
  c.timeouts_ = timeouts;
  c.pool_ = std::make_shared<transport::Pool>();
  if (!c.pool_->handle()) {
    return velmo::Err(Error(err::Http{"the HTTP client could not be made", std::nullopt}));
  }
  c.clock_ = &velmo::system_clock();
  return c;
}

Client Client::with_clock(velmo::Clock& clock) const {
  Client c = *this;
  // Only a pointer is kept, so the given clock must outlive this copy; the pool stays shared with
  // the original.
  c.clock_ = &clock;
  return c;
}

Client Client::with_runtime(std::shared_ptr<transport::Runtime> runtime) const {
  Client c = *this;
  c.runtime_ = std::move(runtime);
  return c;
}

velmo::Result<Url, Error> Client::endpoint(std::string_view path) const {
  // Trailing slashes of the base are dropped before the path, which starts with '/', is appended.
  // A base ending in "/" and "/v1/me" therefore join with one slash, and a base path such as
  // "/api/" stays in front.
  std::string joined = base_.text();
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += path;
  return parse_url(joined);
}

bool Client::has_device_token() const {
  // The token must be 48 characters: "velm_", then 43 letters, digits, '-' or '_'. Any other token
  // is still sent as a bearer token but does not count as a device token.
  if (!token_ || token_->size() != 48 || token_->compare(0, 5, "velm_") != 0) return false;
  return std::all_of(token_->begin() + 5, token_->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

velmo::Result<Response, velmo::OrCancelled<AttemptError>> Client::attempt(
    const Url& url, const std::optional<std::string>& client_header,
    const std::optional<std::string>& call_id, std::optional<Duration> timeout, const Bytes& body,
    const velmo::Cancel& cancel) const {
  using transport::is_valid_header_value;
  transport::Request req;
  req.url = url.text();
  // A value that may not go into a header leaves its header out; the call goes on without it.
  if (client_header && is_valid_header_value(*client_header)) {
    req.headers.emplace_back("x-velmo-client", *client_header);
  }
  if (call_id && is_valid_header_value(*call_id)) req.headers.emplace_back("x-velmo-call-id", *call_id);
  if (token_) {
    std::string value = "Bearer " + *token_;
    if (is_valid_header_value(value)) req.headers.emplace_back("authorization", std::move(value));
  }
  // Only a request with a body becomes a POST with a JSON content type; otherwise the method is
  // left as the request's default.
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("content-type", "application/json");
    req.body = body;
  }
  // With no caller time-out, as for the agent call, the deadline uses the response time-out and
  // the transfer gets no overall time-out. Only the wait for the head is bounded.
  const Duration deadline_after = timeout ? *timeout : timeouts_.response;
  if (timeout) req.overall_timeout = to_ms(*timeout);
  req.connect_timeout = to_ms(timeouts_.connect);
  req.pool_idle = std::chrono::duration_cast<std::chrono::seconds>(timeouts_.pool_idle);
  req.pool = pool_;

  auto runtime = runtime_ ? runtime_ : transport::Runtime::current();
  // Having no runtime is a transport failure of kind Other, which should_retry does not retry.
  if (!runtime) {
    return velmo::Err(AttemptError{Error(err::Http{"the network runtime is not running", std::nullopt}),
                                   transport::Failure::Kind::Other});
  }
  // The answer is awaited in real time, whatever clock the client's pauses run on. The deadline
  // starts before the transfer does, so that the transfer's overall time-out (the same length,
  // when the caller gave one) never passes before it.
  const auto deadline = velmo::system_clock().now() +
                        std::chrono::duration_cast<velmo::Clock::Duration>(deadline_after);
  auto transfer = runtime->begin(std::move(req));
  auto timed_out = [&] {
    return velmo::Err(AttemptError{
        Error(err::Timeout{"response from Velmo's server", to_ms(deadline_after), std::nullopt}), std::nullopt});
  };
  auto waited = transfer->wait_head(deadline, cancel);
  if (!waited) return velmo::Err(velmo::Cancelled{});
  switch (*waited) {
    // This time-out carries no transport kind: should_retry never retries it, and is_timeout
    // matches it by its error kind.
    case transport::Wait::TimedOut:
      return timed_out();
    case transport::Wait::Failed: {
      // At or past the deadline the attempt has timed out, whichever noticed first: the wait, or
      // the transfer's own time-out (which reports it as a transport failure).
      if (velmo::system_clock().now() >= deadline) return timed_out();
      auto f = transfer->failure();
      return velmo::Err(AttemptError{Error(err::Http{f.message, std::nullopt}), f.kind, f.connecting});
    }
    case transport::Wait::Ready:
      break;
  }
  const auto status = transfer->head().status;
  // A 2xx response is returned with its body unread; the caller owns the transfer from here.
  if (status >= 200 && status <= 299) return Response(std::move(transfer));

  auto id = request_id(transfer->head().headers);
  auto delay = retry_after(transfer->head().headers);
  // The error text uses only the body's beginning: keep at most kMaxErrorBody bytes, and give up
  // on a body that falls silent for as long as an answer stream may (the agent call has no
  // overall time-out that would end it otherwise).
  std::string text;
  const auto idle = std::chrono::duration_cast<velmo::Clock::Duration>(timeouts_.stream_idle);
  for (bool reading = true; reading;) {
    // The idle deadline is renewed for each piece, so a body that keeps trickling is read until
    // kMaxErrorBody or its end.
    auto piece = transfer->next(velmo::system_clock().now() + idle, cancel);
    if (!piece) return velmo::Err(velmo::Cancelled{});
    using K = transport::Transfer::Piece::Kind;
    switch (piece->kind) {
      case K::Chunk:
        // Only what fits under the cap is appended: with 10 bytes left and a 100-byte chunk, 10
        // are kept and reading stops.
        text.append(piece->bytes, 0, std::min(piece->bytes.size(), kMaxErrorBody - text.size()));
        reading = text.size() < kMaxErrorBody;
        break;
      case K::End:
        reading = false;
        break;
      case K::Failed:
      case K::TimedOut:
        text.clear();  // a body that cannot be read counts as empty
        reading = false;
        break;
    }
  }
  // The API error keeps the status, the body text, the request id and any Retry-After delay, which
  // send's loop reads back.
  return velmo::Err(AttemptError{
      Error(ApiError::from_body(status, velmo::text::from_utf8_lossy(text), std::move(id), delay)),
      std::nullopt});
}

velmo::Result<Response, Error> Client::send(std::string_view path, const std::string& client_header,
                                            const std::optional<velmo::uuid::Uuid>& call_id,
                                            std::optional<Duration> timeout, const Bytes& body) const {
  auto r = send(path, client_header, call_id, timeout, body, velmo::Cancel::never());
  if (r) return std::move(*r);
  return velmo::Err(std::move(r).error().error());
}

velmo::Result<Response, CallError> Client::send(std::string_view path, const std::string& client_header,
                                                const std::optional<velmo::uuid::Uuid>& call_id,
                                                std::optional<Duration> timeout, const Bytes& body,
                                                const velmo::Cancel& cancel) const {
  auto url = endpoint(path);
  if (!url) return velmo::Err(std::move(url).error());
  const std::optional<std::string> header = client_header;
  std::optional<std::string> call_text;
  if (call_id) call_text = call_id->to_string();

  // The busy start and the three counters belong to this one send call, so each call starts with
  // fresh budgets.
  std::optional<velmo::Clock::Instant> first_busy;
  std::uint32_t busy_waits = 0, timeout_retries = 0, general_retries = 0;
  while (true) {
    if (cancel.is_cancelled()) return velmo::Err(velmo::Cancelled{});
    auto r = attempt(*url, header, call_text, timeout, body, cancel);
    if (r) return std::move(*r);
    if (r.error().is_cancelled()) return velmo::Err(velmo::Cancelled{});
    AttemptError e = std::move(r).error().error();

    std::optional<Duration> wait;
    const ApiError* api = e.error.api();
    // A busy answer is waited out for up to busy_limit, measured on the client's clock from the
    // first busy answer. These waits use neither retry budget.
    if (is_call_in_progress(e.error)) {
      const auto now = clock_->now();
      if (!first_busy) first_busy = now;
      if (now - *first_busy < timeouts_.busy_limit) {
        // The server's Retry-After is capped at max_retry_after; without one, retry_delay is used.
        Duration w = api->retry_after ? std::min<Duration>(*api->retry_after, timeouts_.max_retry_after)
                                      : timeouts_.retry_delay;
        // From the sixteenth busy wait on, each wait is at least busy_floor, so with the defaults
        // a 2 s Retry-After becomes 15 s.
        if (busy_waits >= 15) w = std::max(w, timeouts_.busy_floor);
        ++busy_waits;
        wait = w;
      }
    } else if (call_id && is_timeout(e)) {
      if (timeout_retries < timeouts_.timeout_retries) {
        ++timeout_retries;
        wait = timeouts_.retry_delay;
      }
    } else if (general_retries < timeouts_.retries && should_retry(e)) {
      std::optional<Duration> asked;
      if (api && api->retry_after) asked = *api->retry_after;
      if (!asked || *asked <= timeouts_.max_retry_after) {
        ++general_retries;
        wait = asked ? *asked : timeouts_.retry_delay;
      }
    }
    // With no wait chosen the error is final, and connect, exchange or connecting failures become
    // the unreachable error.
    if (!wait) return velmo::Err(unreachable(std::move(e)));
    // A sleep ended by the cancel handle ends the call as Cancelled.
    if (!clock_->sleep(std::chrono::duration_cast<velmo::Clock::Duration>(*wait), cancel)) {
      return velmo::Err(velmo::Cancelled{});
    }
  }
}

}  // namespace velmo_api_client
