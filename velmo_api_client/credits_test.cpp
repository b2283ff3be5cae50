/*
 * Tests the out-of-credits reader against hand-built API error bodies, and the text tests against
 * sample error strings. Each refusal is parsed from JSON. The cases cover valid, out-of-range,
 * mistyped and absent balance and link values, then errors of another status, kind or variant.
 */
#include "velmo_api_client/credits.h"

#include <gtest/gtest.h>

#include "velmo_api_client/defaults.h"

namespace velmo_api_client {
namespace {

using anthropic::error::ApiError;
using anthropic::error::Error;

// Splices the extra details after the message inside the "error" object; with empty details the
// body holds only type and message.
Error refusal(std::uint16_t status, const std::string& kind, const std::string& details) {
  std::string body = R"({"error":{"type":")" + kind + R"(","message":"no credits")" +
                     (details.empty() ? "" : "," + details) + "}}";
  return Error(ApiError::from_body(status, body, std::nullopt, std::nullopt));
}

TEST(InsufficientCredits, ReadsBalanceLinkAndOtherDetails) {
  const std::string fallback = std::string(defaults::WEB) + "/account";
  struct Case {
    std::string details;
    std::int64_t balance;
    std::string url;
  } cases[] = {
      {R"("balance_micro_credits":-250000,"top_up_url":"https://pay.example/x","plan":"pro")", -250000,
       "https://pay.example/x"},
      {R"("balance_micro_credits":7,"top_up_url":"http://localhost/top")", 7, "http://localhost/top"},
      {R"("balance_micro_credits":2.5,"top_up_url":"ftp://x")", 0, fallback},
      {R"("balance_micro_credits":10000000000000000000,"top_up_url":42)", 0, fallback},
      {R"("balance_micro_credits":"5","top_up_url":"HTTPS://x")", 0, fallback},
      {"", 0, fallback},
  };
  // Every case, valid or not, must still be recognised: bad fields give a zero balance and the
  // account page, and both read fields stay out of details.
  for (const auto& c : cases) {
    auto r = insufficient_credits(refusal(402, "insufficient_credits", c.details));
    ASSERT_TRUE(r.has_value()) << c.details;
    EXPECT_EQ(r->balance_micro_credits, c.balance) << c.details;
    EXPECT_EQ(r->top_up_url, c.url) << c.details;
    EXPECT_FALSE(r->details.contains("balance_micro_credits"));
    EXPECT_FALSE(r->details.contains("top_up_url"));
  }
  // Only the first case carries a field beyond the two that are read, so it checks that the rest
  // of the details survive.
  auto first = insufficient_credits(refusal(402, "insufficient_credits", cases[0].details));
  EXPECT_EQ(first->details, nlohmann::json({{"plan", "pro"}}));

  // Status and kind must both match, and a non-API error yields nothing.
  EXPECT_FALSE(insufficient_credits(refusal(402, "payment_required", "")).has_value());
  EXPECT_FALSE(insufficient_credits(refusal(403, "insufficient_credits", "")).has_value());
  EXPECT_FALSE(insufficient_credits(Error(anthropic::error::Unreachable{"x"})).has_value());
}

TEST(ErrorTexts, SaysTests) {
  EXPECT_TRUE(says_unauthorized("sign-in failed: HTTP 401 unauthorized: bad token"));
  EXPECT_FALSE(says_unauthorized("HTTP 4010 x"));
  EXPECT_TRUE(says_insufficient_credits("HTTP 402 insufficient_credits: empty [request-id r]"));
  // The match is case-sensitive.
  EXPECT_FALSE(says_insufficient_credits("HTTP 402 Insufficient_credits: empty"));
  EXPECT_TRUE(says_unsupported_client("HTTP 400 unsupported_client: update Velmo"));
  EXPECT_FALSE(says_unsupported_client("HTTP 400 unsupported_client_version: x"));
  EXPECT_FALSE(says_unsupported_client("HTTP 400 unsupported_client"));
}

}  // namespace
}  // namespace velmo_api_client
