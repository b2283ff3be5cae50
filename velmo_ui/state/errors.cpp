/*
 * Turns raw failure text into one plain sentence by testing it against an ordered chain of
 * markers, and builds the out-of-credits sentence. plain_error lower-cases the text once and
 * passes that copy to from_the_server and http_status, which expect lower-cased input. Some
 * markers are matched against the raw text instead, so their case matters. The first rule that
 * matches wins, so the order of the checks decides which sentence a text naming several failures
 * gets.
 */
#include "velmo_ui/state/errors.h"

#include <charconv>

#include "base/text.h"
#include "velmo_api_client/credits.h"

namespace velmo_ui::state {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The marks of an error that the service (or the model behind it) reported.
constexpr std::string_view kServerMarks[] = {
    "(mid-stream)",   "the response broke off", "connection error", "unexpected response",
    "api_error",      "overloaded_error",       "rate_limit_error", "upstream_error",
    "timeout_error",
};

}  // namespace

// Only a leading "http " counts, so " http 500 x" gives false, while each mark may sit anywhere in
// the text.
bool from_the_server(std::string_view lowered) {
  if (lowered.starts_with("http ")) return true;
  for (std::string_view mark : kServerMarks) {
    if (contains(lowered, mark)) return true;
  }
  return false;
}

// Reads the three bytes after the first "http ", allowing one leading plus: "http +40 x" gives 40,
// while "http  41" fails because its first byte is a space. The plus is removed by hand because
// from_chars does not accept one. Three digits cannot overflow a uint16_t.
std::optional<std::uint16_t> http_status(std::string_view lowered) {
  const auto at = lowered.find("http ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = lowered.substr(at + 5);
  // Three bytes that end on a character boundary (the start follows an ASCII space).
  if (rest.size() < 3) return std::nullopt;
  // A fourth byte of the form 10xxxxxx is a UTF-8 continuation byte, so the three bytes would end
  // inside a character.
  if (rest.size() > 3 && (static_cast<unsigned char>(rest[3]) & 0xC0) == 0x80) return std::nullopt;
  std::string_view digits = rest.substr(0, 3);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t status = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return status;
}

// Invalid UTF-8 is converted lossily before lower-casing so the marker search still works. The
// fallback sentences echo the raw text, not the converted copy.
std::string plain_error(std::string_view text) {
  const std::string lowered =
      velmo::text::to_lower(velmo::text::is_valid_utf8(text) ? std::string(text) : velmo::text::from_utf8_lossy(text));
  const std::string host(web_app_host());

  // This is checked first, on the raw text, so an unreachable server wins even over a status or a
  // refused connection named later in the same text. A lower-case "velmo's" does not match.
  if (contains(text, "Velmo's server could not be reached")) {
    return "Can\u2019t reach Velmo right now. Check your internet connection, then try again.";
  }
  if (contains(lowered, "unavailable_error")) {
    return "Velmo couldn\u2019t check your sign-in just now. Try again in a minute.";
  }
  if (contains(text, "response from Velmo's server")) {
    return "Velmo didn\u2019t answer in time. Check your internet connection, then try again.";
  }
  // This must come before the server group: "HTTP 409 call_in_progress" starts with "http " and
  // would otherwise get the 4xx sentence.
  if (contains(lowered, "call_in_progress")) {
    return "Velmo is still finishing your last request. Try again in a minute.";
  }
  if (velmo_api_client::says_unsupported_client(text)) return "This version of Velmo needs an update.";
  if (velmo_api_client::says_insufficient_credits(text)) {
    return "You\u2019re out of credits. Choose a plan or upgrade on " + host + ", then try again.";
  }
  if (velmo_api_client::says_unauthorized(text)) {
    return "This computer isn\u2019t signed in. Sign in, then try again.";
  }
  // Busy marks win over the status. After them, a 400 to 499 status gets the request sentence.
  // Every other server text gets the generic sentence, including one with no readable status.
  if (from_the_server(lowered)) {
    if (contains(lowered, "overloaded_error") || contains(lowered, "rate_limit_error")) {
      return "Velmo is busy right now. Try again in a minute.";
    }
    if (auto status = http_status(lowered); status && *status >= 400 && *status <= 499) {
      return "Velmo couldn\u2019t take that request. Start a new chat, or ask for less at once.";
    }
    return "Something went wrong on Velmo\u2019s side. Try again in a moment.";
  }
  if (contains(text, "NO_BRIDGE")) {
    return "Lightroom Classic is not running, or the Velmo plug-in is not enabled.";
  }
  if (contains(text, "NO_ANSWER") || contains(lowered, "timed out waiting") ||
      contains(lowered, "connection refused")) {
    return "The Velmo plug-in in Lightroom is not answering. If Lightroom is busy, wait a moment; "
           "otherwise reload the plug-in (File > Plug-in Manager).";
  }
  if (contains(lowered, "no_target_photo")) {
    return "No photo is selected in Lightroom. Select one and try again.";
  }
  // Any bridge text the earlier rules missed lands here and is shown in full, such as a lower-case
  // "no_bridge".
  if (contains(lowered, "could not read the photo") || contains(lowered, "could not render") ||
      contains(lowered, "bridge")) {
    return "Lightroom could not do what was asked: " + std::string(text);
  }
  return "Something went wrong: " + std::string(text);
}

// plan stays empty when no account check supplied credits; otherwise it says whether the account
// has a plan. The site comes from the top-up link, or is the web app host when no site can be
// taken from the link.
std::string out_of_credits(const velmo_protocol::InsufficientCredits& details,
                           const std::optional<Credits>& credits) {
  const std::optional<bool> plan = credits ? std::optional<bool>(credits->plan.has_value()) : std::nullopt;
  const std::string site = site_name(details.top_up_url).value_or(std::string(web_app_host()));
  return out_of_credits_sentence(plan, site) + " Then try again.";
}

}  // namespace velmo_ui::state
