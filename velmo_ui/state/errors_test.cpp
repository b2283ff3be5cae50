/*
 * Checks plain_error, from_the_server, http_status and out_of_credits against tables of inputs and
 * expected results. The constants repeat the exact sentences plain_error returns, so any wording
 * change there must be made here too. The numbered comments in the first table follow the order of
 * the rules in plain_error. Several rows hold two markers to prove which rule is tried first. Each
 * loop streams the input with a failed expectation so the failing row can be found.
 */
#include "velmo_ui/state/errors.h"

#include <gtest/gtest.h>

namespace velmo_ui::state {
namespace {

const std::string kUnreachableText =
    "Can\u2019t reach Velmo right now. Check your internet connection, then try again.";
const std::string kCheckLater = "Velmo couldn\u2019t check your sign-in just now. Try again in a minute.";
const std::string kNoAnswer =
    "Velmo didn\u2019t answer in time. Check your internet connection, then try again.";
const std::string kInProgress = "Velmo is still finishing your last request. Try again in a minute.";
const std::string kNeedsUpdate = "This version of Velmo needs an update.";
// The expected host velmo.app is whatever web_app_host yields, because plain_error builds this
// sentence from it. If the host changes, this constant must follow.
const std::string kOutOfCredits =
    "You\u2019re out of credits. Choose a plan or upgrade on velmo.app, then try again.";
const std::string kNotSignedIn = "This computer isn\u2019t signed in. Sign in, then try again.";
const std::string kBusy = "Velmo is busy right now. Try again in a minute.";
// This is also the result for texts whose client markers fail on case or on extra text, because
// those fall through to the server group's 4xx rule.
const std::string kTooMuch = "Velmo couldn\u2019t take that request. Start a new chat, or ask for less at once.";
const std::string kServerSide = "Something went wrong on Velmo\u2019s side. Try again in a moment.";
const std::string kNoLightroom = "Lightroom Classic is not running, or the Velmo plug-in is not enabled.";
const std::string kPluginSilent =
    "The Velmo plug-in in Lightroom is not answering. If Lightroom is busy, wait a moment; otherwise "
    "reload the plug-in (File > Plug-in Manager).";
const std::string kNoPhoto = "No photo is selected in Lightroom. Select one and try again.";

// A text often names several failures at once, and each row pins the sentence given by the
// earliest matching rule.
TEST(PlainError, EachRuleInItsOrder) {
  struct Case {
    const char* text;
    std::string want;
  };
  // Rows marked case-sensitive pair a matching text with a lower-cased one that falls to a later
  // rule. "http 402 insufficient_credits" becomes a 402 from the server, and "no_bridge" reaches
  // the catch-all bridge rule, which echoes the text.
  const Case cases[] = {
      // 1: unreachable, before anything the text also says.
      {"Velmo's server could not be reached (connection refused) HTTP 401 x", kUnreachableText},
      {"velmo's server could not be reached", "Something went wrong: velmo's server could not be reached"},
      // 2
      {"HTTP 503 Unavailable_Error: sign-in store down", kCheckLater},
      // 3: before the server's own time-out kind.
      {"no response from Velmo's server within 120 s", kNoAnswer},
      {"no response from Velmo's server within 30 s (timeout_error)", kNoAnswer},
      // 4: a 409 naming call_in_progress is not a server sentence.
      {"HTTP 409 call_in_progress: another call runs", kInProgress},
      // 5
      {"HTTP 400 unsupported_client: velmo-window 0.9.2 is too old", kNeedsUpdate},
      {"HTTP 400 unsupported_client (mid-stream): x", kTooMuch},  // not the marker: a 400 from the server
      // 6: case-sensitive; the lower-case marker is a 402 from the server.
      {"HTTP 402 insufficient_credits: balance 0", kOutOfCredits},
      {"http 402 insufficient_credits: balance 0", kTooMuch},
      // 7
      {"HTTP 401 authentication_error: bad token", kNotSignedIn},
      // 8
      {"HTTP 503 overloaded_error: try later", kBusy},
      {"overloaded_error (mid-stream): the model is overloaded", kBusy},
      {"HTTP 429 rate_limit_error: slow down", kBusy},
      // 9
      {"HTTP 413 request_too_large: too big", kTooMuch},
      {"HTTP 499 whatever: x", kTooMuch},
      {"HTTP 400 invalid_request_error: bad", kTooMuch},
      // 10
      {"HTTP 500 api_error: internal", kServerSide},
      {"HTTP 399 odd: x", kServerSide},
      {"HTTP +40 odd: x", kServerSide},  // the plus sign: status 40
      {"connection error: reset by peer", kServerSide},
      {"the response broke off after 3 events", kServerSide},
      {"unexpected response: not JSON [request-id req_1]", kServerSide},
      {"upstream_error (mid-stream): gone", kServerSide},
      // 11: case-sensitive.
      {"NO_BRIDGE: Lightroom is not running", kNoLightroom},
      // 12, tried before 14.
      {"NO_ANSWER: the plug-in did not answer in 30 s", kPluginSilent},
      {"bridge: Timed out waiting for the plug-in", kPluginSilent},
      {"bridge: Connection refused", kPluginSilent},
      // 13
      {"NO_TARGET_PHOTO: nothing selected", kNoPhoto},
      // 14
      {"no_bridge: lightroom is not running",
       "Lightroom could not do what was asked: no_bridge: lightroom is not running"},
      {"Could not read the photo: gone", "Lightroom could not do what was asked: Could not read the photo: gone"},
      {"could not render: out of memory", "Lightroom could not do what was asked: could not render: out of memory"},
      // 15
      {"no photo is open", "Something went wrong: no photo is open"},
      {"", "Something went wrong: "},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_error(c.text), c.want) << c.text;
}

TEST(PlainError, TextThatIsNotUtf8IsStillSearched) {
  // The invalid lead byte is converted lossily for the search, so the marker after it still
  // matches.
  EXPECT_EQ(plain_error("\xFF NO_TARGET_PHOTO"), kNoPhoto);
  // A lone lead byte matches no rule, and the fallback echoes the raw byte unchanged rather than
  // the converted copy.
  EXPECT_EQ(plain_error("\xC3"), "Something went wrong: \xC3");
}

TEST(FromTheServer, StartOrMarks) {
  // The inputs are already lower-cased, since plain_error passes them that way.
  const std::pair<const char*, bool> cases[] = {
      {"http 500 api_error: x", true},
      {" http 500 x", false},  // only at the start
      {"x (mid-stream): y", true},
      {"the response broke off", true},
      {"connection error: x", true},
      {"unexpected response: x", true},
      {"api_error", true},
      {"overloaded_error", true},
      {"rate_limit_error", true},
      {"upstream_error", true},
      {"timeout_error", true},
      {"no_bridge: x", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(from_the_server(text), want) << text;
}

TEST(HttpStatus, ThreeCharactersAfterTheFirstHttp) {
  // Exactly the three bytes after the first "http " are read. "+40" yields 40, and a third byte
  // that ends inside a multibyte character rejects the status. A whole character after three
  // digits is fine.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"http 413 x", 413},
      {"x http 502", 502},
      {"http +40 x", 40},
      {"http +4x", std::nullopt},
      {"http 40", std::nullopt},    // fewer than three characters
      {"http 4a2 x", std::nullopt},
      {"http -40 x", std::nullopt},
      {"http  41 x", std::nullopt},
      {"http x http 404", std::nullopt},  // only the first occurrence counts
      {"http 40\xC3\xA9", std::nullopt},  // the third byte is inside a character
      {"http 404\xC3\xA9", 404},
      {"status 404", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(http_status(text), want) << text;
}

TEST(OutOfCredits, LeadTailAndSite) {
  const velmo_protocol::InsufficientCredits with_link{0, "https://www.pay.example.com/top-up?x=1", {}};
  const velmo_protocol::InsufficientCredits without_link{0, "", {}};
  struct Case {
    velmo_protocol::InsufficientCredits details;
    std::optional<Credits> credits;
    std::string want;
  };
  // The wording follows what is known of the plan. A plan on file asks the user to upgrade, no
  // plan asks them to choose one, and unknown credits offer both.
  const Case cases[] = {
      {with_link, Credits{"pro", std::nullopt, 0},
       "You\u2019ve used this month\u2019s credits. Get credits opens pay.example.com, where you can upgrade "
       "for more now. Then try again."},
      {with_link, Credits{std::nullopt, std::nullopt, 0},
       "You\u2019re out of credits. Get credits opens pay.example.com, where you can choose a plan. Then try "
       "again."},
      {without_link, std::nullopt,
       "You\u2019re out of credits. Get credits opens velmo.app, where you can choose a plan or upgrade. Then "
       "try again."},
      {velmo_protocol::InsufficientCredits{0, "https:///nohost", {}}, std::nullopt,
       "You\u2019re out of credits. Get credits opens velmo.app, where you can choose a plan or upgrade. Then "
       "try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(out_of_credits(c.details, c.credits), c.want);
}

}  // namespace
}  // namespace velmo_ui::state
