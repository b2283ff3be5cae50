// The one error record of model and service calls. Its texts are an interface: the window and
// the service client recognise failures by pieces of them, so they are kept byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace anthropic::error {

// A failure that the service reported: an HTTP answer that was no success, or an "error" event
// inside an answer stream (then without status).
struct ApiError {
  std::string kind;
  std::string message;
  std::optional<std::string> request_id;
  std::optional<std::uint16_t> status;
  std::optional<std::chrono::milliseconds> retry_after;
  nlohmann::json details = nlohmann::json::object();  // other members of the error object

  // Reads the service's error form from a failed answer's body; any body gives an error (the
  // first 500 characters of it, as "http_error", when it is not in that form). Never fails.
  static ApiError from_body(std::uint16_t status, std::string_view body,
                            std::optional<std::string> request_id,
                            std::optional<std::chrono::milliseconds> retry_after);
  // Builds one from an error object ({"type", "message", ...}) as a stream's error event holds
  // it; nothing when the object has no text "type" or a "message" that is not a text.
  static std::optional<ApiError> from_error_object(const nlohmann::json& object,
                                                   std::optional<std::string> request_id);

  bool is_retryable() const;
  std::string to_string() const;
};

struct BadUrl {
  std::string url;
  std::string reason;
};
struct Unreachable {
  std::string detail;
};
struct Http {
  std::string detail;
  std::optional<std::string> request_id;
};
struct Timeout {
  std::string what;  // what was awaited, such as "stream data"
  std::chrono::milliseconds after{0};
  std::optional<std::string> request_id;
};
struct Unexpected {
  std::string detail;
  std::optional<std::string> request_id;
};

class Error {
 public:
  using Kind = std::variant<BadUrl, Unreachable, ApiError, Http, Timeout, Unexpected>;

  Error(BadUrl e) : kind_(std::move(e)) {}
  Error(Unreachable e) : kind_(std::move(e)) {}
  Error(ApiError e) : kind_(std::move(e)) {}
  Error(Http e) : kind_(std::move(e)) {}
  Error(Timeout e) : kind_(std::move(e)) {}
  Error(Unexpected e) : kind_(std::move(e)) {}

  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }
  // The ApiError when the service reported this failure.
  const ApiError* api() const { return std::get_if<ApiError>(&kind_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind_);
  }

  std::string to_string() const;

 private:
  Kind kind_;
};

}  // namespace anthropic::error
