/*
 * Turns the service's failure answers and in-stream error events into ApiError records, decides
 * which of them may be retried, and renders every kind of Error as text. from_body first reads the
 * body against the envelope schema and hands its "error" member to from_error_object, which stream
 * error events use directly; any body that does not match falls back to a plain "http_error"
 * record. The HTTP status and retry delay are set on both paths, and every text that can carry a
 * request id gets it appended the same way.
 */
#include "anthropic/error.h"

#include "base/json.h"
#include "base/numbers.h"
#include "base/quote.h"
#include "base/text.h"

namespace anthropic::error {
namespace {

// Appends the id only when present, e.g. "connection error: reset" with id "r" gives "connection
// error: reset [request-id r]".
std::string with_request_id(std::string text, const std::optional<std::string>& id) {
  if (id) text += " [request-id " + *id + "]";
  return text;
}

// The service's error form: its known members may come once; the error object's other members
// are details, read as any JSON value.
const velmo::json::Record error_object{{{"type"}, {"message"}}};
// "error" is read against error_object, and "request_id" is also a known member, so repeating
// either at the top level makes the body fall back.
const velmo::json::Record envelope{{{"error", &error_object}, {"request_id"}}};

}  // namespace

std::optional<ApiError> ApiError::from_error_object(const nlohmann::json& object,
                                                    std::optional<std::string> request_id) {
  // Absence of "message" is allowed and leaves it empty; only a present non-text message refuses
  // the object.
  if (!object.is_object()) return std::nullopt;
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  ApiError e;
  e.kind = type->get<std::string>();
  if (auto m = object.find("message"); m != object.end()) {
    if (!m->is_string()) return std::nullopt;
    e.message = m->get<std::string>();
  }
  // Every member besides "type" and "message" is kept whole, e.g. "buy" and "n" in an
  // insufficient_credits error.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.key() != "type" && it.key() != "message") e.details[it.key()] = it.value();
  e.request_id = std::move(request_id);
  return e;
}

ApiError ApiError::from_body(std::uint16_t status, std::string_view body,
                             std::optional<std::string> request_id,
                             std::optional<std::chrono::milliseconds> retry_after) {
  std::optional<ApiError> parsed;
  auto value = velmo::json::parse(body, envelope);
  if (value && value->is_object()) {
    const auto& env = *value;
    auto err = env.find("error");
    auto rid = env.find("request_id");
    // A "request_id" that is absent, null or text is accepted; any other type, such as 7, sends
    // the whole body to the fallback.
    bool rid_ok = rid == env.end() || rid->is_null() || rid->is_string();
    if (err != env.end() && err->is_object() && rid_ok) {
      // An id passed in by the caller wins, and the body's id is used only when none was given.
      std::optional<std::string> id = request_id;
      if (!id && rid != env.end() && rid->is_string()) id = rid->get<std::string>();
      parsed = from_error_object(*err, id);
    }
  }
  if (!parsed) {
    ApiError e;
    e.kind = "http_error";
    e.message = std::string(velmo::text::take_chars(body, 500));
    if (!velmo::text::is_valid_utf8(e.message)) e.message = velmo::text::from_utf8_lossy(e.message);
    e.request_id = std::move(request_id);
    parsed = std::move(e);
  }
  parsed->status = status;
  parsed->retry_after = retry_after;
  return std::move(*parsed);
}

bool ApiError::is_retryable() const {
  if (status) {
    // 429 is retried only with a retry delay; any other status counts from 500 up, e.g. 529 yes,
    // 408 no. Without a status, as in stream events, the kind alone decides.
    if (*status == 429) return retry_after.has_value();
    return *status >= 500;
  }
  return kind == "api_error" || kind == "timeout_error" || kind == "overloaded_error" ||
         kind == "rate_limit_error";
}

std::string ApiError::to_string() const {
  std::string text = status ? "HTTP " + std::to_string(*status) + " " + kind + ": " + message
                            : kind + " (mid-stream): " + message;
  return with_request_id(std::move(text), request_id);
}

std::string Error::to_string() const {
  struct Visitor {
    std::string operator()(const BadUrl& e) const {
      return "server URL " + velmo::quote::debug(e.url) + ": " + e.reason;
    }
    std::string operator()(const Unreachable& e) const {
      return "Velmo's server could not be reached (" + e.detail + ")";
    }
    std::string operator()(const ApiError& e) const { return e.to_string(); }
    std::string operator()(const Http& e) const {
      return with_request_id("connection error: " + e.detail, e.request_id);
    }
    std::string operator()(const Timeout& e) const {
      // Milliseconds shown as whole seconds: 2400 gives "2", 100000 gives "100".
      auto seconds = velmo::numbers::fixed(static_cast<double>(e.after.count()) / 1000.0, 0);
      return with_request_id("no " + e.what + " within " + seconds + " s", e.request_id);
    }
    std::string operator()(const Unexpected& e) const {
      return with_request_id("unexpected response: " + e.detail, e.request_id);
    }
  };
  return std::visit(Visitor{}, kind_);
}

}  // namespace anthropic::error
