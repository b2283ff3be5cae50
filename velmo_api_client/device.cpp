/*
 * Reads the web app's JSON answers into the sign-in records and runs the device sign-in over HTTP
 * POST. A failed read becomes a message plus the body line where reading stopped. request_code
 * fetches a code and checks its sign-in page address. poll makes one token request and sorts the
 * answer into a Poll or a SignInError, and wait_for_token repeats poll on a clock until a token,
 * expiry, failure or cancel. revoke signs the token out. Every request goes through post, which
 * builds the address from the web base, sets timeouts and uses the instance's shared connection
 * pool.
 */
#include "velmo_api_client/device.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "velmo_api_client/address.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/defaults.h"

namespace velmo_api_client::device {
namespace {

using velmo::Err;
using Json = nlohmann::json;

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading the web app's records
//-----------------------------------------------------------------------------------------------

std::size_t line_at(std::string_view text, std::size_t offset) {
  // Clamping keeps the scan inside the text. Lines count from 1, so offset 0 gives 1, and in
  // "a\nb" offset 2 gives 2.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// The line of the first "key": in the text (1 when it is not found).
std::size_t line_of_key(std::string_view text, std::string_view key, bool last = false) {
  // A match counts only when the quoted key is followed, after blanks, by a colon, so the same
  // word used as a string value is skipped. With last set, the scan continues and reports the
  // final match, which is where a repeated key sits.
  std::string quoted = "\"" + std::string(key) + "\"";
  std::size_t found = std::string_view::npos;
  for (std::size_t at = text.find(quoted); at != std::string_view::npos;
       at = text.find(quoted, at + 1)) {
    std::size_t after = at + quoted.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' ||
                                   text[after] == '\n' || text[after] == '\r'))
      ++after;
    if (after < text.size() && text[after] == ':') {
      found = at;
      if (!last) break;
    }
  }
  return found == std::string_view::npos ? 1 : line_at(text, found);
}

// Returns the line of the last non-blank character, or of the text's end when it is all blank;
// missing members are reported there.
std::size_t line_of_end(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? line_at(text, text.size()) : line_at(text, end);
}

// Reads one JSON object of the web app and hands out its members; a failure remembers the line.
class Reader {
 public:
  // Only a view is kept, so the body must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Parses the body as an object of the record's known keys; false with the error set otherwise.
  bool object(const char* record, const velmo::json::Record& keys) {
    auto parsed = velmo::json::parse(text_, keys);
    if (!parsed) {
      const std::string& m = parsed.error();
      std::size_t line = 1;
      // The line comes from the parser's message. "at line N" gives N, where 8 is the length of
      // "at line ". A message starting with "duplicate key " (14 characters) carries the key as a
      // JSON string, which is parsed back and found at its last occurrence, the repeat. Any other
      // message, or a line of 0, gives 1.
      if (auto p = m.find("at line "); p != std::string::npos) {
        line = std::strtoul(m.c_str() + p + 8, nullptr, 10);
      } else if (m.rfind("duplicate key ", 0) == 0) {
        auto key = velmo::json::parse(m.substr(14), velmo::json::Repeated::Refuse);
        if (key && key->is_string()) line = line_of_key(text_, key->get<std::string>(), true);
      }
      error_ = ReadError{m, line == 0 ? 1 : line};
      return false;
    }
    root_ = std::move(*parsed);
    // A body that parses to a non-object is reported at the line of its first non-blank character,
    // naming the value's kind and the record.
    if (!root_.is_object()) {
      std::size_t first = text_.find_first_not_of(" \t\r\n");
      error_ = ReadError{"invalid type: " + velmo::json::kind_name(root_) + ", expected struct " + record,
                         line_at(text_, first == std::string_view::npos ? 0 : first)};
      return false;
    }
    return true;
  }

  // Moves into a member object; absent (false) when missing or null.
  const Json* member(const Json& in, const char* key) {
    auto it = in.find(key);
    // Null counts as absent, so a null nested record is skipped and a null required string is
    // reported as missing rather than of the wrong type.
    if (it == in.end() || it->is_null()) return nullptr;
    return &*it;
  }

  bool text(const Json& in, const char* key, std::string& out) {
    const Json* v = member(in, key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong(*v, key, "a string");
    out = v->get<std::string>();
    return true;
  }
  // Absent or null leaves out unset; only a present non-string value fails.
  bool text(const Json& in, const char* key, std::optional<std::string>& out) {
    const Json* v = member(in, key);
    if (!v) return true;
    if (!v->is_string()) return wrong(*v, key, "a string");
    out = v->get<std::string>();
    return true;
  }
  // An unsigned number; absent_ok leaves out untouched when the key is missing (null is never
  // accepted).
  bool unsigned64(const Json& in, const char* key, std::uint64_t& out, bool absent_ok) {
    // This looks the key up directly, so null is a present value of the wrong type here. A
    // non-negative signed integer is accepted too, while a negative or fractional number fails as
    // "u64".
    auto it = in.find(key);
    if (it == in.end()) return absent_ok ? true : missing(key);
    if (!it->is_number_unsigned() &&
        !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      return wrong(*it, key, "u64");
    out = it->get<std::uint64_t>();
    return true;
  }
  // Checks that a nested member is an object; otherwise it is reported at its key's line.
  bool record(const Json& v, const char* key, const char* name) {
    if (v.is_object()) return true;
    return wrong(v, key, (std::string("struct ") + name).c_str());
  }

  const Json& root() const { return root_; }
  ReadError error() const { return error_; }

 private:
  bool missing(const char* key) {
    // Reported at the body's last non-blank line, because an absent member has no line of its own.
    error_ = ReadError{std::string("missing field `") + key + "`", line_of_end(text_)};
    return false;
  }
  bool wrong(const Json& v, const char* key, const char* expected) {
    // Reported at the first `key`: in the whole body, found by text search rather than within the
    // nested object.
    error_ = ReadError{"invalid type: " + velmo::json::kind_name(v) + ", expected " + expected,
                       line_of_key(text_, key)};
    return false;
  }

  std::string_view text_;
  Json root_;
  // Overwritten by each failing call, so error() must be read right after the false it explains.
  ReadError error_;
};

// ASCII letters, digits, '-' and '_' only; any other byte, including non-ASCII, fails.
bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Records
//-----------------------------------------------------------------------------------------------

namespace {

// The known keys of each record: each may come only once.
const velmo::json::Record device_code_keys{{{"device_code"},
                                            {"user_code"},
                                            {"verification_uri"},
                                            {"verification_uri_complete"},
                                            {"expires_in"},
                                            {"interval"}}};
// device_token_keys nests the device and user keys, so a known key repeated inside those objects
// is refused as well.
const velmo::json::Record token_device_keys{{{"id"}, {"name"}, {"client"}}};
const velmo::json::Record token_user_keys{{{"email"}}};
const velmo::json::Record device_token_keys{
    {{"token"}, {"device", &token_device_keys}, {"user", &token_user_keys}}};
const velmo::json::Record oauth_error_keys{{{"error"}, {"error_description"}}};

}  // namespace

// Members are checked in the listed order and the first failure stops reading, so the error names
// that member. interval keeps its default of 5 when absent, but expires_in is required.
velmo::Result<DeviceCode, ReadError> DeviceCode::read(std::string_view body) {
  Reader r(body);
  if (!r.object("DeviceCode", device_code_keys)) return Err(r.error());
  const Json& o = r.root();
  DeviceCode c;
  if (!r.text(o, "device_code", c.device_code) || !r.text(o, "user_code", c.user_code) ||
      !r.text(o, "verification_uri", c.verification_uri) ||
      !r.text(o, "verification_uri_complete", c.verification_uri_complete) ||
      !r.unsigned64(o, "expires_in", c.expires_in, false) ||
      !r.unsigned64(o, "interval", c.interval, true))
    return Err(r.error());
  return c;
}

// token is required. device and user may be absent or null; when present they must be objects,
// device needing id and name.
velmo::Result<DeviceToken, ReadError> DeviceToken::read(std::string_view body) {
  Reader r(body);
  if (!r.object("DeviceToken", device_token_keys)) return Err(r.error());
  const Json& o = r.root();
  DeviceToken t;
  if (!r.text(o, "token", t.token)) return Err(r.error());
  if (const Json* d = r.member(o, "device")) {
    TokenDevice device;
    if (!r.record(*d, "device", "TokenDevice") || !r.text(*d, "id", device.id) ||
        !r.text(*d, "name", device.name) || !r.text(*d, "client", device.client))
      return Err(r.error());
    t.device = std::move(device);
  }
  if (const Json* u = r.member(o, "user")) {
    TokenUser user;
    if (!r.record(*u, "user", "TokenUser") || !r.text(*u, "email", user.email))
      return Err(r.error());
    t.user = std::move(user);
  }
  return t;
}

// Any failure gives an empty OAuthError, dropping a partly read value. For example, a string error
// with a non-string description gives an empty error.
OAuthError OAuthError::read(std::string_view body) {
  Reader r(body);
  OAuthError e;
  if (!r.object("OAuthError", oauth_error_keys)) return e;
  std::optional<std::string> error;
  std::optional<std::string> description;
  // Both members are read into locals before either is stored, so the result is all or nothing.
  if (!r.text(r.root(), "error", error) || !r.text(r.root(), "error_description", description))
    return e;
  e.error = error.value_or("");
  e.error_description = std::move(description);
  return e;
}

std::string OAuthError::words(std::uint16_t status) const {
  // For example, status 502 with no error gives "HTTP 502", and error "x" with description "y"
  // gives "x (y)".
  if (error.empty()) return "HTTP " + std::to_string(status);
  if (!error_description) return error;
  return error + " (" + *error_description + ")";
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Failures
//-----------------------------------------------------------------------------------------------

std::string SignInError::text() const {
  switch (kind_) {
    case Kind::Unreachable:
      return std::string(defaults::web_host()) + " could not be reached (" + detail_ + ")";
    case Kind::Expired:
      return "The code expired before it was approved.";
    case Kind::Denied:
      return "The sign-in was denied on the page.";
    case Kind::Consumed:
      return "The code is no longer valid (already used, or expired).";
    case Kind::TooMany: {
      std::string lead = "Too many sign-in codes were asked for from this address; try again ";
      if (!wait_) return lead + "later.";
      // duration_cast truncates to whole seconds, then minutes round up with a floor of 1. 61s
      // gives (61+59)/60 = 2, 120900ms becomes 120s and gives 179/60 = 2, and 0s gives 1.
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(*wait_).count();
      long long minutes = std::max<long long>(1, (secs + 59) / 60);
      return lead + "in " + std::to_string(minutes) + " minutes.";
    }
    case Kind::Failed:
      return "The sign-in failed: " + detail_;
    case Kind::Cancelled:
      return "The sign-in was cancelled.";
  }
  // Reached only for a kind outside the enumerators.
  return {};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Pages and tokens
//-----------------------------------------------------------------------------------------------

bool is_device_token(std::string_view text) {
  // 48 is the 5-byte "velm_" prefix plus 43 token characters.
  if (text.size() != 48 || text.substr(0, 5) != "velm_") return false;
  for (char c : text.substr(5))
    if (!token_char(c)) return false;
  return true;
}

std::string web_page(std::string_view base, std::string_view path) {
  // Only the base is trimmed, so a trailing space in the path is kept: "//pricing " gives
  // ".../pricing ".
  std::string_view b = velmo::text::trim(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(b);
  out += '/';
  out += path;
  return out;
}

bool is_link_to(std::string_view base, std::string_view url) {
  // The base is trimmed but the url is not. Origin equality is left to same_origin of the parsed
  // parts.
  auto b = address_parts(velmo::text::trim(base));
  auto u = address_parts(url);
  if (!b || !u || !b->same_origin(*u)) return false;
  if (u->query || u->fragment) return false;
  std::string_view base_path = b->path;
  while (!base_path.empty() && base_path.back() == '/') base_path.remove_suffix(1);
  std::string prefix = std::string(base_path) + "/link/";
  std::string_view path = u->path;
  if (path.substr(0, prefix.size()) != prefix) return false;
  std::string_view token = path.substr(prefix.size());
  // The rest of the path must be exactly 43 token characters, so a trailing "/" (44 characters)
  // fails.
  if (token.size() != 43) return false;
  for (char c : token)
    if (!token_char(c)) return false;
  return true;
}

}  // namespace velmo_api_client::device

//-----------------------------------------------------------------------------------------------
// [SECTION] The sign-in client
//-----------------------------------------------------------------------------------------------

namespace velmo_api_client::device {
namespace {

using namespace std::chrono_literals;

// Every post allows 10 seconds to connect and 30 seconds for the whole exchange.
constexpr auto kConnectTimeout = 10s;
constexpr auto kRequestTimeout = 30s;

// C0 controls other than tab, plus DEL; such a byte in the authorization value makes post refuse
// the request.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

// Every transport failure becomes Unreachable. Timeout and connect failures get fixed wording, and
// the rest carry the transport's own message.
SignInError transport(const transport::Failure& failure) {
  switch (failure.kind) {
    case transport::Failure::Kind::Timeout:
      return SignInError::unreachable("no answer in time");
    case transport::Failure::Kind::Connect:
      return SignInError::unreachable("no connection");
    default:
      return SignInError::unreachable(failure.message);
  }
}

velmo::Result<DeviceAuth, anthropic::error::Error> DeviceAuth::create(std::string_view web,
                                                                      velmo_protocol::ClientInfo client) {
  // The web base is checked before any instance exists. Copies of an instance share pool_ through
  // the shared_ptr.
  auto checked = check_url(web);
  if (!checked) return Err(checked.error());
  DeviceAuth auth;
  auth.web_ = std::string(web);
  auth.client_ = std::move(client);
  auth.pool_ = std::make_shared<transport::Pool>();
  return auth;
}

std::string DeviceAuth::page(std::string_view path) const { return web_page(web_, path); }

velmo::Result<std::string, SignInError> DeviceAuth::url(std::string_view path) const {
  auto parsed = parse_url(page(path));
  if (!parsed) {
    // The reason of a BadUrl error is used when that is the error's kind; otherwise the error's
    // full text is used.
    const auto* bad = std::get_if<anthropic::error::BadUrl>(&parsed.error().kind());
    return Err(SignInError::failed(bad ? bad->reason : parsed.error().to_string()));
  }
  return parsed->text();
}

nlohmann::json DeviceAuth::client_object() const {
  return nlohmann::json{{"name", client_.name}, {"version", client_.version}};
}

velmo::Result<Answer, SignInError> DeviceAuth::post(std::string_view path,
                                                    const std::optional<nlohmann::json>& body,
                                                    const std::optional<std::string>& token,
                                                    const velmo::Cancel& cancel) const {
  auto address = url(path);
  if (!address) return Err(address.error());
  transport::Request req;
  req.method = "POST";
  req.url = *address;
  // Without a body, an empty body is sent and no content-type header is set.
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = std::make_shared<const std::string>(velmo::json::dump(*body));
  } else {
    req.body = std::make_shared<const std::string>();
  }
  if (token) {
    std::string value = "Bearer " + *token;
    // Every byte of the full "Bearer " value is checked.
    for (unsigned char c : value)
      if (is_control(c)) return Err(SignInError::failed("the token is not a header value"));
    req.headers.emplace_back("authorization", std::move(value));
  }
  req.connect_timeout = kConnectTimeout;
  req.overall_timeout = kRequestTimeout;
  req.pool = pool_;

  // The instance's runtime wins over the process's; with neither, the request fails as Unreachable
  // before anything is sent.
  auto runtime = runtime_ ? runtime_ : transport::Runtime::current();
  if (!runtime) return Err(SignInError::unreachable("the network runtime is not running"));
  std::unique_ptr<transport::Transfer> transfer;
  // What a wait that did not end ready means for the sign-in.
  auto failed = [&](const velmo::Result<transport::Wait, velmo::Cancelled>& w) -> SignInError {
    if (!w) return SignInError::cancelled();
    if (*w == transport::Wait::TimedOut) return SignInError::unreachable("no answer in time");
    return transport(transfer->failure());
  };
  if (auto w = runtime->open(std::move(req), nullptr, std::nullopt, cancel, transfer);
      !w || *w != transport::Wait::Ready)
    return Err(failed(w));
  Answer answer;
  // Status and Retry-After come from the head before the body is read. Any status is returned as
  // an answer, leaving callers to sort it.
  answer.status = transfer->head().status;
  answer.retry_after = retry_after(transfer->head().headers);
  std::string raw;
  if (auto w = transfer->read_all(raw, std::nullopt, cancel); !w || *w != transport::Wait::Ready)
    return Err(failed(w));
  answer.body = velmo::text::from_utf8_lossy(raw);
  return answer;
}

velmo::Result<DeviceCode, SignInError> DeviceAuth::request_code(const velmo::Cancel& cancel) const {
  auto answer = post("/api/device/code", nlohmann::json{{"client", client_object()}}, std::nullopt, cancel);
  if (!answer) return Err(answer.error());
  if (answer->status >= 200 && answer->status <= 299) {
    // A 2xx body that does not read is reported with its line only, not the reader's message.
    auto code = DeviceCode::read(answer->body);
    if (!code)
      return Err(SignInError::failed("an answer of another shape (line " +
                                     std::to_string(code.error().line) + ")"));
    // The complete address is checked when given, else the plain one, so a bad address fails here
    // before it is shown.
    const std::string& page = code->verification_uri_complete ? *code->verification_uri_complete
                                                               : code->verification_uri;
    auto checked = check_url(page);
    if (!checked) return Err(SignInError::failed("the sign-in page: " + checked.error().to_string()));
    return std::move(*code);
  }
  // 429 becomes TooMany with the answer's Retry-After; other statuses become Failed, worded from
  // the error body.
  if (answer->status == 429) return Err(SignInError::too_many(answer->retry_after));
  return Err(SignInError::failed(OAuthError::read(answer->body).words(answer->status)));
}

velmo::Result<Poll, SignInError> DeviceAuth::poll(const DeviceCode& code, std::string_view device_name,
                                                  const velmo::Cancel& cancel) const {
  nlohmann::json body{{"device_code", code.device_code}, {"client", client_object()}};
  std::string_view name = velmo::text::trim(device_name);
  // The name is trimmed and sent only when something is left.
  if (!name.empty()) body["device_name"] = std::string(name);
  auto answer = post("/api/device/token", body, std::nullopt, cancel);
  if (!answer) return Err(answer.error());
  if (answer->status >= 200 && answer->status <= 299) {
    auto token = DeviceToken::read(answer->body);
    if (!token)
      return Err(SignInError::failed("an answer of another shape (line " +
                                     std::to_string(token.error().line) + ")"));
    // A body that reads but carries a token not matching is_device_token fails as well.
    if (!is_device_token(token->token))
      return Err(SignInError::failed("the token it sent is not of the expected shape"));
    return Poll{Poll::Kind::Token, std::nullopt, std::move(*token)};
  }
  // Here 429 is not a failure but a Throttled poll carrying Retry-After for wait_for_token.
  if (answer->status == 429) return Poll{Poll::Kind::Throttled, answer->retry_after, std::nullopt};
  auto error = OAuthError::read(answer->body);
  // Pending and SlowDown keep the loop going; expired, denied and used codes end it with their own
  // kinds, and any other error text becomes Failed.
  if (error.error == "authorization_pending") return Poll{Poll::Kind::Pending, std::nullopt, std::nullopt};
  if (error.error == "slow_down") return Poll{Poll::Kind::SlowDown, std::nullopt, std::nullopt};
  if (error.error == "expired_token") return Err(SignInError::expired());
  if (error.error == "access_denied") return Err(SignInError::denied());
  if (error.error == "invalid_grant") return Err(SignInError::consumed());
  return Err(SignInError::failed(error.words(answer->status)));
}

velmo::Result<DeviceToken, SignInError> DeviceAuth::wait_for_token(const DeviceCode& code,
                                                                   std::string_view device_name,
                                                                   const velmo::Cancel& cancel) const {
  velmo::Clock& clock = clock_ ? *clock_ : velmo::system_clock();
  using Dur = velmo::Clock::Duration;
  const auto deadline =
      clock.now() + std::chrono::duration_cast<Dur>(std::chrono::seconds(std::min<std::uint64_t>(code.expires_in, 86400)));
  Dur interval = std::chrono::duration_cast<Dur>(std::chrono::seconds(std::min<std::uint64_t>(code.interval, 3600)));
  interval = std::max(interval, std::chrono::duration_cast<Dur>(min_interval));
  const Dur step = std::chrono::duration_cast<Dur>(slow_down_step);
  Dur next_pause = Dur::zero();  // a longer pause after a throttled answer
  int unreachable = 0;
  for (;;) {
    // Gives up before sleeping when the next poll would not land before the deadline, so no
    // request is sent after the code's lifetime.
    if (!(clock.now() + interval < deadline)) return Err(SignInError::expired());
    // A throttled wait longer than the interval is used for one pause only and then reset.
    Dur pause = std::max(interval, next_pause);
    next_pause = Dur::zero();
    if (!clock.sleep(pause, cancel)) return Err(SignInError::cancelled());
    auto outcome = poll(code, device_name, cancel);
    // Checked after the poll so that a cancel during the request wins over its outcome.
    if (cancel.is_cancelled()) return Err(SignInError::cancelled());
    if (!outcome) {
      // Up to two Unreachable polls in a row are retried after the usual pause; the third is
      // returned. Any poll that does not fail resets the count.
      if (outcome.error().kind() == SignInError::Kind::Unreachable && ++unreachable <= 2) continue;
      return Err(outcome.error());
    }
    unreachable = 0;
    switch (outcome->kind) {
      case Poll::Kind::Token:
        return std::move(*outcome->token);
      case Poll::Kind::Pending:
        break;
      case Poll::Kind::SlowDown:
        // Each SlowDown lengthens every later pause by slow_down_step, 5 seconds by default.
        interval += step;
        break;
      case Poll::Kind::Throttled:
        // A throttled answer without Retry-After leaves the next pause at the interval.
        if (outcome->wait) next_pause = std::chrono::duration_cast<Dur>(*outcome->wait);
        break;
    }
  }
}

velmo::Result<bool, SignInError> DeviceAuth::revoke(const std::string& token,
                                                    const velmo::Cancel& cancel) const {
  // Sends no body, with the token as the bearer; 2xx gives false, 401 gives true and any other
  // status gives Failed.
  auto answer = post("/api/device/revoke", std::nullopt, token, cancel);
  if (!answer) return Err(answer.error());
  if (answer->status >= 200 && answer->status <= 299) return false;
  if (answer->status == 401) return true;
  return Err(SignInError::failed(OAuthError::read(answer->body).words(answer->status)));
}

}  // namespace velmo_api_client::device
