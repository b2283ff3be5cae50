/*
 * Tests check the record readers against good bodies and against bad ones with the line each
 * failure is reported at. They also check the OAuthError wording, every SignInError sentence
 * including the minute rounding, and the token, page and link shape checks.
 */
#include "velmo_api_client/device.h"

#include <gtest/gtest.h>

#include "velmo_api_client/defaults.h"

namespace velmo_api_client::device {
namespace {

using namespace std::chrono_literals;

// Exactly 43 characters from the token alphabet, including '-' and '_', so "velm_" plus this is a
// valid 48-byte token.
const std::string kToken43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";

TEST(DeviceRecordsTest, DeviceCode) {
  // The unknown key "extra" may repeat, and an "interval" nested inside it is not the record's, so
  // interval keeps its default of 5.
  auto code = DeviceCode::read(
      R"({"user_code": "ABCD-EFGH", "device_code": "dc", "verification_uri": "https://w/device",)"
      R"( "expires_in": 600, "extra": [1], "extra": {"interval": 1, "interval": 2}})");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->interval, 5u);
  EXPECT_FALSE(code->verification_uri_complete);

  // The expected lines follow the reader's rules. A missing member is reported at the last
  // non-blank line (1 and 5), a null number at its key (6), a wrongly typed value at its key (2),
  // and a repeated key at its second occurrence (3). A parse error uses the parser's line (3), and
  // non-JSON gives 1.
  struct {
    const char* body;
    std::size_t line;
  } bad[] = {
      {R"({"device_code": "dc", "verification_uri": "u", "expires_in": 1})", 1},
      {"{\n  \"device_code\": \"dc\",\n  \"user_code\": \"u\",\n  \"verification_uri\": \"v\",\n"
       "  \"expires_in\": 1,\n  \"interval\": null\n}", 6},
      {"{\n  \"device_code\": \"dc\",\n  \"user_code\": \"u\",\n  \"verification_uri\": \"v\"\n}", 5},
      {"{\n  \"device_code\": 7\n}", 2},
      {"{\n  \"device_code\": \"a\",\n  \"device_code\": \"b\"\n}", 3},
      {"{\n\n  oops", 3},
      {"<html>", 1},
  };
  for (const auto& b : bad) {
    auto r = DeviceCode::read(b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error().line, b.line) << b.body << " -> " << r.error().message;
  }
}

TEST(DeviceRecordsTest, DeviceTokenAndOAuthError) {
  // An unknown "os" inside device and a null email are accepted; the missing client reads as
  // nullopt.
  auto t = DeviceToken::read(R"({"token": "velm_x", "device": {"id": "d", "name": "Mac", "os": 1},)"
                             R"( "user": {"email": null}, "more": true})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->device, (TokenDevice{"d", "Mac", std::nullopt}));
  EXPECT_EQ(t->user, TokenUser{});
  // A device without name and a user that is an array both fail.
  EXPECT_FALSE(DeviceToken::read(R"({"token": "velm_x", "device": {"id": "d"}})"));
  EXPECT_FALSE(DeviceToken::read(R"({"token": "velm_x", "user": []})"));
  // A known key repeated fails, in the token or in a record within it; unknown ones may repeat.
  EXPECT_FALSE(DeviceToken::read(R"({"token": "a", "token": "b"})"));
  EXPECT_FALSE(DeviceToken::read(R"({"token": "a", "device": {"id": "d", "name": "n", "name": "m"}})"));
  EXPECT_FALSE(DeviceToken::read(R"({"token": "a", "user": {"email": "e", "email": null}})"));
  EXPECT_TRUE(DeviceToken::read(R"({"token": "a", "user": {"x": 1, "x": 1}, "more": 1, "more": 2})"));

  // Each body goes through OAuthError::read and then words. A non-string error and a repeated
  // error key both fall back to "HTTP status", while a repeated unknown key does not.
  struct {
    const char* body;
    std::uint16_t status;
    const char* words;
  } cases[] = {
      {R"({"error": "bad_thing", "error_description": "it broke"})", 400, "bad_thing (it broke)"},
      {R"({"error": "bad_thing", "ignored": 1})", 400, "bad_thing"},
      {R"({"error_description": "only this"})", 400, "HTTP 400"},
      {"<html>Bad gateway</html>", 502, "HTTP 502"},
      {R"({"error": 5})", 500, "HTTP 500"},
      {R"({"error": "a", "error": "b"})", 400, "HTTP 400"},
      {R"({"error": "a", "hint": 1, "hint": 2})", 400, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(OAuthError::read(c.body).words(c.status), c.words) << c.body;
}

TEST(SignInErrorTest, Texts) {
  const std::string host(defaults::web_host());
  struct {
    SignInError error;
    std::string text;
  } cases[] = {
      {SignInError::unreachable("no connection"), host + " could not be reached (no connection)"},
      {SignInError::expired(), "The code expired before it was approved."},
      {SignInError::denied(), "The sign-in was denied on the page."},
      {SignInError::consumed(), "The code is no longer valid (already used, or expired)."},
      {SignInError::too_many(std::nullopt),
       "Too many sign-in codes were asked for from this address; try again later."},
      {SignInError::too_many(61s),
       "Too many sign-in codes were asked for from this address; try again in 2 minutes."},
      {SignInError::too_many(0s),
       "Too many sign-in codes were asked for from this address; try again in 1 minutes."},
      {SignInError::too_many(30s),
       "Too many sign-in codes were asked for from this address; try again in 1 minutes."},
      {SignInError::too_many(120900ms),
       "Too many sign-in codes were asked for from this address; try again in 2 minutes."},
      {SignInError::failed("HTTP 500"), "The sign-in failed: HTTP 500"},
      {SignInError::cancelled(), "The sign-in was cancelled."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
  // Pins the default host that the Unreachable sentence starts with.
  EXPECT_EQ(host, "velmo.app");
}

TEST(PagesTest, DeviceTokensPagesAndLinks) {
  EXPECT_TRUE(is_device_token("velm_" + kToken43));
  // The three false cases around the valid token are one character too many, one too few, and a
  // '.' outside the token alphabet.
  EXPECT_FALSE(is_device_token("velm_" + kToken43 + "a"));
  EXPECT_FALSE(is_device_token("velm_" + kToken43.substr(1)));
  EXPECT_FALSE(is_device_token("velm_" + kToken43.substr(1) + "."));
  EXPECT_FALSE(is_device_token("velx_" + kToken43));

  EXPECT_EQ(web_page(" https://w.example/ ", "/account/devices"), "https://w.example/account/devices");
  EXPECT_EQ(web_page("https://w.example", "account/devices"), "https://w.example/account/devices");
  // Repeated slashes on both sides collapse to one, and the path's trailing space stays.
  EXPECT_EQ(web_page("https://w.example//", "//pricing "), "https://w.example/pricing ");

  const std::string good = "https://w.example/link/" + kToken43;
  struct {
    std::string base, url;
    bool ok;
  } links[] = {
      {" https://w.example/ ", good, true},
      {"https://W.example", "https://w.example:443/link/" + kToken43, true},
      {"https://w.example/app/", "https://w.example/app/link/" + kToken43, true},
      {"https://w.example/app", good, false},
      {"https://w.example", "https://other.example/link/" + kToken43, false},
      {"https://w.example", "https://w.example:8443/link/" + kToken43, false},
      {"https://w.example", "http://w.example/link/" + kToken43, false},
      {"https://w.example", good + "?next=/", false},
      {"https://w.example", good + "#x", false},
      {"https://w.example", good + "/", false},
      {"https://w.example", "https://w.example/link/" + kToken43.substr(1), false},
      {"https://w.example", "https://w.example/link/" + kToken43 + "a", false},
      {"https://w.example", "https://w.example/link/+" + kToken43.substr(1), false},
      {"not a url", good, false},
      {"https://w.example", "/link/" + kToken43, false},
  };
  for (const auto& l : links) EXPECT_EQ(is_link_to(l.base, l.url), l.ok) << l.base << " " << l.url;
}

}  // namespace
}  // namespace velmo_api_client::device
