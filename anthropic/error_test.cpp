/*
 * Pins ApiError's reading of failed answer bodies, its fallback to "http_error", its retry rule
 * and the exact text of each Error kind. Each test builds records directly or through from_body
 * and compares fields or whole strings, so any change to a rendered text shows up here.
 */
#include "anthropic/error.h"

#include <gtest/gtest.h>

#include "testing/small_stack.h"

namespace anthropic::error {
namespace {

using std::chrono::milliseconds;

TEST(ApiError, FromBodyReadsTheServiceForm) {
  auto e = ApiError::from_body(
      529, R"({"error":{"type":"overloaded_error","message":"Overloaded"},"request_id":"req_1"})",
      std::nullopt, std::nullopt);
  EXPECT_EQ(e.kind, "overloaded_error");
  EXPECT_EQ(e.request_id, "req_1");
  // 529 is at least 500, so a status answer like this is retryable whatever its kind.
  EXPECT_TRUE(e.is_retryable());
  EXPECT_EQ(e.to_string(), "HTTP 529 overloaded_error: Overloaded [request-id req_1]");

  auto header = ApiError::from_body(
      529, R"({"error":{"type":"overloaded_error","message":"Overloaded"},"request_id":"req_1"})",
      "req_h", std::nullopt);
  // The same body with an id from the caller: "req_h" replaces the body's "req_1".
  EXPECT_EQ(header.request_id, "req_h");

  auto details = ApiError::from_body(
      402, R"({"error":{"type":"insufficient_credits","message":"m","buy":"https://x","n":1}})",
      std::nullopt, std::nullopt);
  EXPECT_EQ(details.details.dump(), R"({"buy":"https://x","n":1})");
}

TEST(ApiError, BodiesOutsideTheFormFallBackToHttpError) {
  // 613 characters in all, so the fallback message must stop at the first 500.
  std::string html = "<html>" + std::string(600, 'x') + "</html>";
  auto e = ApiError::from_body(502, html, std::nullopt, std::nullopt);
  EXPECT_EQ(e.kind, "http_error");
  EXPECT_EQ(e.message, html.substr(0, 500));
  // The fallback keeps the status, and 502 makes it retryable.
  EXPECT_TRUE(e.is_retryable());
  // Each body misses the form in one way: empty, not an object, no type, a numeric message, a
  // non-object error, a numeric request_id, and text after the JSON.
  for (const char* body : {"", "[]", R"({"error":{"message":"no type"}})",
                           R"({"error":{"type":"t","message":5}})", R"({"error":"x"})",
                           R"({"error":{"type":"t"},"request_id":7})", R"({"error":{"type":"t"}} x)"}) {
    EXPECT_EQ(ApiError::from_body(400, body, std::nullopt, std::nullopt).kind, "http_error") << body;
  }
  // A missing message leaves nothing after the colon.
  EXPECT_EQ(ApiError::from_body(400, R"({"error":{"type":"unsupported_client"}})", {}, {}).to_string(),
            "HTTP 400 unsupported_client: ");
}

// The form's own members may come once; other members of the error object are details read as
// any JSON value. Nesting too deep for the reader falls back like any other body.
TEST(ApiError, RepeatedKeysAndDeepBodies) {
  auto details = ApiError::from_body(
      402, R"({"error":{"type":"insufficient_credits","message":"m","n":1,"n":2},"x":1,"x":2})",
      std::nullopt, std::nullopt);
  EXPECT_EQ(details.kind, "insufficient_credits");
  // The repeated detail "n" keeps its last value, 2, and the repeated unknown top-level "x" does
  // not refuse the body.
  EXPECT_EQ(details.details.dump(), R"({"n":2})");
  // Repeating "type", "error" or "message" refuses the form, so each becomes "http_error".
  for (const char* body : {R"({"error":{"type":"a","type":"b"}})",
                           R"({"error":{"type":"a"},"error":{"type":"b"}})",
                           R"({"error":{"type":"a","message":"m","message":"n"}})"}) {
    EXPECT_EQ(ApiError::from_body(400, body, std::nullopt, std::nullopt).kind, "http_error") << body;
  }
  // 100000 nested brackets exceed what the reader accepts, so even inside a valid-looking error
  // the body falls back and its message is its first 500 characters.
  velmo::testing::on_small_stack([] {
    std::string deep = R"({"error":{"type":"t","more":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}}";
    auto e = ApiError::from_body(500, deep, std::nullopt, std::nullopt);
    EXPECT_EQ(e.kind, "http_error");
    EXPECT_EQ(e.message, deep.substr(0, 500));
  });
}

TEST(ApiError, IsRetryable) {
  // Rows: status (none for mid-stream), kind, whether a retry delay is set, expected answer. Rows
  // 400 and 500 with "api_error" show the status overriding the kind list.
  struct Case {
    std::optional<std::uint16_t> status;
    const char* kind;
    bool retry_after;
    bool retryable;
  } cases[] = {
      {429, "rate_limit_error", false, false}, {429, "rate_limit_error", true, true},
      {408, "timeout", false, false},          {500, "api_error", false, true},
      {400, "api_error", false, false},        {{}, "invalid_request_error", false, false},
      {{}, "api_error", false, true},          {{}, "timeout_error", false, true},
      {{}, "overloaded_error", false, true},   {{}, "rate_limit_error", false, true},
  };
  for (const auto& c : cases) {
    ApiError e;
    e.kind = c.kind;
    e.status = c.status;
    // Only the presence of a delay counts; its length is not examined.
    if (c.retry_after) e.retry_after = milliseconds(1000);
    EXPECT_EQ(e.is_retryable(), c.retryable) << c.kind << " " << c.status.value_or(0);
  }
}

TEST(Error, Texts) {
  ApiError mid;
  mid.kind = "overloaded_error";
  mid.message = "Overloaded";
  mid.request_id = "r";
  // The row with mid has no status, so it takes the mid-stream form; the Timeout rows show 2400 ms
  // shown as "2 s".
  struct Case {
    Error error;
    const char* text;
  } cases[] = {
      {BadUrl{"ftp://x\"", "unsupported scheme"}, R"(server URL "ftp://x\"": unsupported scheme)"},
      {Unreachable{"connection refused"}, "Velmo's server could not be reached (connection refused)"},
      {mid, "overloaded_error (mid-stream): Overloaded [request-id r]"},
      {Http{"reset", std::nullopt}, "connection error: reset"},
      {Http{"reset", "r"}, "connection error: reset [request-id r]"},
      {Timeout{"stream data", milliseconds(100000), std::nullopt}, "no stream data within 100 s"},
      {Timeout{"stream data", milliseconds(2400), "r"}, "no stream data within 2 s [request-id r]"},
      {Unexpected{"bad", "r"}, "unexpected response: bad [request-id r]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace anthropic::error
