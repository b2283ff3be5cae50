/*
 * Keeps the account state and turns it into the words the window shows. account_update moves
 * Account between its states as AccountUpdate messages arrive, sets the credits and sign-in time
 * beside it, and closes the account dialog whenever the result is not SignedIn. Signing out goes
 * through ask_sign_out and then answer_sign_out, and only answer_sign_out yields the request. The
 * row and tip methods read the same fields: credits_from_reply leaves the plan out, and
 * shared_token marks a SignedIn with no email, no device and no sign-in time.
 */
#include "velmo_ui/state/account_words.h"

#include <ctime>
#include <cstdio>
#include <limits>

#include <utf8proc.h>

#include "base/text.h"
#include "velmo_api_client/defaults.h"
#include "velmo_api_client/settings.h"
#include "velmo_protocol/account.h"
#include "velmo_protocol/credits.h"

namespace velmo_ui::state {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
// From this age on, a sign-in is named by its day.
constexpr std::int64_t kNamedByDay = 56 * kDay;

// Indexed by std::tm's tm_mon, which counts January as 0.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "1 minute ago", "2 hours ago".
std::string ago(std::int64_t n, const char* unit) {
  // Only an exact 1 is singular; signed_in_words never passes a count below 1.
  if (n == 1) return std::string("1 ") + unit + " ago";
  return std::to_string(n) + " " + unit + "s ago";
}

// The dollars with two decimals.
std::string dollars(double amount) {
  // The first call only measures: with no buffer, snprintf returns the length the text needs, e.g.
  // 4 for 3.14159 as "3.14". A negative result, an error, gives an empty string.
  int n = std::snprintf(nullptr, 0, "%.2f", amount);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The size + 1 lets snprintf write its terminating null into the string's own terminator slot,
  // so the text fills exactly n characters.
  std::snprintf(out.data(), out.size() + 1, "%.2f", amount);
  return out;
}

// The day of the month end, when it is known and reads as a time.
std::optional<std::string> month_end(const Credits& credits) {
  // None when the period end is missing, when unix_seconds cannot read it, or when local_day_of
  // cannot place it.
  if (!credits.period_end) return std::nullopt;
  auto at = velmo_api_client::settings::unix_seconds(*credits.period_end);
  if (!at) return std::nullopt;
  return local_day_of(*at);
}

// The upper-case forms of more than one character (Unicode's unconditional special casing);
// every other character maps to one through utf8proc.
struct SpecialUpper {
  char32_t from;
  const char32_t* to;
};
// upper_of searches this linearly before anything else, so an entry here wins over both the iota
// rows and utf8proc.
const SpecialUpper kSpecialUpper[] = {
    {U'\u00DF', U"\u0053\u0053"},       {U'\u0149', U"\u02BC\u004E"},
    {U'\u01F0', U"\u004A\u030C"},       {U'\u0390', U"\u0399\u0308\u0301"},
    {U'\u03B0', U"\u03A5\u0308\u0301"}, {U'\u0587', U"\u0535\u0552"},
    {U'\u1E96', U"\u0048\u0331"},       {U'\u1E97', U"\u0054\u0308"},
    {U'\u1E98', U"\u0057\u030A"},       {U'\u1E99', U"\u0059\u030A"},
    {U'\u1E9A', U"\u0041\u02BE"},       {U'\u1F50', U"\u03A5\u0313"},
    {U'\u1F52', U"\u03A5\u0313\u0300"}, {U'\u1F54', U"\u03A5\u0313\u0301"},
    {U'\u1F56', U"\u03A5\u0313\u0342"}, {U'\u1FB2', U"\u1FBA\u0399"},
    {U'\u1FB3', U"\u0391\u0399"},       {U'\u1FB4', U"\u0386\u0399"},
    {U'\u1FB6', U"\u0391\u0342"},       {U'\u1FB7', U"\u0391\u0342\u0399"},
    {U'\u1FBC', U"\u0391\u0399"},       {U'\u1FC2', U"\u1FCA\u0399"},
    {U'\u1FC3', U"\u0397\u0399"},       {U'\u1FC4', U"\u0389\u0399"},
    {U'\u1FC6', U"\u0397\u0342"},       {U'\u1FC7', U"\u0397\u0342\u0399"},
    {U'\u1FCC', U"\u0397\u0399"},       {U'\u1FD2', U"\u0399\u0308\u0300"},
    {U'\u1FD3', U"\u0399\u0308\u0301"}, {U'\u1FD6', U"\u0399\u0342"},
    {U'\u1FD7', U"\u0399\u0308\u0342"}, {U'\u1FE2', U"\u03A5\u0308\u0300"},
    {U'\u1FE3', U"\u03A5\u0308\u0301"}, {U'\u1FE4', U"\u03A1\u0313"},
    {U'\u1FE6', U"\u03A5\u0342"},       {U'\u1FE7', U"\u03A5\u0308\u0342"},
    {U'\u1FF2', U"\u1FFA\u0399"},       {U'\u1FF3', U"\u03A9\u0399"},
    {U'\u1FF4', U"\u038F\u0399"},       {U'\u1FF6', U"\u03A9\u0342"},
    {U'\u1FF7', U"\u03A9\u0342\u0399"}, {U'\u1FFC', U"\u03A9\u0399"},
    {U'\uFB00', U"\u0046\u0046"},       {U'\uFB01', U"\u0046\u0049"},
    {U'\uFB02', U"\u0046\u004C"},       {U'\uFB03', U"\u0046\u0046\u0049"},
    {U'\uFB04', U"\u0046\u0046\u004C"}, {U'\uFB05', U"\u0053\u0054"},
    {U'\uFB06', U"\u0053\u0054"},       {U'\uFB13', U"\u0544\u0546"},
    {U'\uFB14', U"\u0544\u0535"},       {U'\uFB15', U"\u0544\u053B"},
    {U'\uFB16', U"\u054E\u0546"},       {U'\uFB17', U"\u0544\u053D"},
};

// The Greek letters with a subscript iota, U+1F80 to U+1FAF: each row of eight (and its
// title-case row) becomes its capital without the iota, followed by a capital iota.
std::optional<std::u32string> iota_subscript_upper(char32_t c) {
  // The range holds three blocks of sixteen: a lower-case row of eight, then its title-case row.
  if (c < U'\u1F80' || c > U'\u1FAF') return std::nullopt;
  const char32_t offset = (c - U'\u1F80') % 8;
  const char32_t bases[] = {U'\u1F08', U'\u1F28', U'\u1F68'};
  std::u32string out;
  // Worked: U+1F9A gives block 0x1A / 16 = 1 and offset 0x1A % 8 = 2, so U+1F28 + 2 = U+1F2A,
  // followed by U+0399. U+1F92 gives the same, which is how a title-case row shares its capital.
  out += static_cast<char32_t>(bases[(c - U'\u1F80') / 16] + offset);
  out += U'\u0399';
  return out;
}

std::u32string upper_of(char32_t c) {
  // The order is the multi-character table, then the iota rows, then utf8proc's one-to-one
  // mapping, which returns the character itself when it has no upper case.
  for (const auto& s : kSpecialUpper) {
    if (s.from == c) return s.to;
  }
  if (auto g = iota_subscript_upper(c)) return *g;
  return std::u32string(1, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The sign-in state
//-----------------------------------------------------------------------------------------------

bool Account::allows_sending() const {
  // False in every other state, which includes the sign-in steps and being signed out.
  return is<Checking>() || is<Unreachable>() || is<Anonymous>() || is<SignedIn>();
}

void AccountSide::account_update(const AccountUpdate& update) {
  // Each update kind applies only in the states listed with it and is dropped otherwise, so a late
  // account reply cannot overwrite a sign-in in progress or a signed-out state.
  if (const auto* u = update.get<AccountUpdate::Account>()) {
    if (account.is<Account::Checking>() || account.is<Account::Unreachable>() ||
        account.is<Account::Anonymous>() || account.is<Account::SignedIn>()) {
      // The principal "anonymous" gives Anonymous; any other principal gives SignedIn with the
      // reply's email and device, either of which may be absent.
      if (u->principal == "anonymous") {
        account.value = Account::Anonymous{};
      } else {
        account.value = Account::SignedIn{u->email, u->device};
      }
      credits = u->credits;
      credits_from_reply = false;
      signed_in_at = u->signed_in_at;
    }
  } else if (const auto* c = update.get<AccountUpdate::Credits>()) {
    // Credits updates skip Anonymous, so an anonymous account gets its credits only from an
    // Account update.
    if (account.is<Account::Checking>() || account.is<Account::Unreachable>() ||
        account.is<Account::SignedIn>()) {
      credits = c->credits;
      credits_from_reply = false;
    }
  } else if (update.get<AccountUpdate::SignedOutByServer>()) {
    // When signed in, the full server sign-out runs, with its message and the closing of any
    // sign-out confirmation. From the checking states or Anonymous the account becomes SignedOut
    // with no message.
    if (account.is<Account::SignedIn>()) {
      signed_out_by_server();
    } else if (account.is<Account::Checking>() || account.is<Account::Unreachable>() ||
               account.is<Account::Anonymous>()) {
      account.value = Account::SignedOut{};
      credits.reset();
      signed_in_at.reset();
    }
  } else if (update.get<AccountUpdate::CheckFailed>()) {
    // A failed check changes nothing once an answer has settled the account.
    if (account.is<Account::Checking>() || account.is<Account::Unreachable>()) {
      account.value = Account::Unreachable{};
    }
  } else if (const auto* r = update.get<AccountUpdate::CodeReady>()) {
    if (account.is<Account::SigningIn>() || account.is<Account::CodeShown>()) {
      // The last field records only whether opening the verification page failed; the error text
      // itself is dropped.
      account.value = Account::CodeShown{r->user_code, r->verification_uri, r->page, r->open_error.has_value()};
    }
  } else if (const auto* f = update.get<AccountUpdate::SignInFailed>()) {
    if (account.is<Account::SigningIn>() || account.is<Account::CodeShown>()) {
      account.value = Account::SignedOut{f->text};
    }
  } else if (const auto* s = update.get<AccountUpdate::SignedIn>()) {
    // A sign-in is taken in any state. The notice is built from the email and the note, e.g. email
    // x and note "Welcome." give "Signed in as x. Welcome.".
    credits = s->credits;
    credits_from_reply = false;
    signed_in_at = s->signed_in_at;
    std::string notice = s->email ? "Signed in as " + *s->email + "." : std::string("Signed in.");
    if (s->note) notice += " " + *s->note;
    account_notice = std::move(notice);
    account.value = Account::SignedIn{s->email, s->device};
  } else if (const auto* o = update.get<AccountUpdate::SignedOut>()) {
    // Only the notice changes; the state is left as it is.
    account_notice = o->note;
  }
  // Runs after every update kind, so the account dialog stays open only while signed in.
  if (!account.is<Account::SignedIn>()) account_dialog = false;
}

void AccountSide::signed_out_by_server() {
  credits.reset();
  signed_in_at.reset();
  account_dialog = false;
  // Only a pending sign-out confirmation is dropped; a confirmation of any other kind stays.
  if (confirm && confirm->get<Confirm::SignOut>()) confirm.reset();
  // A sign-in already under way keeps its state. Every other state becomes SignedOut, with an
  // explanation naming the web app's host.
  if (!account.is<Account::SigningIn>() && !account.is<Account::CodeShown>()) {
    account.value = Account::SignedOut{"This computer was signed out, on " + std::string(web_app_host()) +
                                       " or because the sign-in expired."};
  }
}

void AccountSide::ask_sign_out() {
  // Does nothing unless signed in; the confirmation carries the email and device to show.
  const auto* who = account.get<Account::SignedIn>();
  if (!who) return;
  account_dialog = false;
  confirm = Confirm{Confirm::SignOut{who->email, who->device}};
}

std::optional<AccountRequest> AccountSide::answer_sign_out(bool yes) {
  // Without a pending sign-out confirmation the answer is ignored. With one, the confirmation is
  // cleared whatever the answer.
  if (!confirm || !confirm->get<Confirm::SignOut>()) return std::nullopt;
  confirm.reset();
  if (!yes) return std::nullopt;
  // Yes clears the local state at once and returns the SignOut request for the caller.
  account.value = Account::SignedOut{};
  account_notice.reset();
  credits.reset();
  signed_in_at.reset();
  return AccountRequest{AccountRequest::SignOut{}};
}

bool AccountSide::shared_token() const {
  const auto* who = account.get<Account::SignedIn>();
  // Separates a token-only sign-in from an account sign-in, which the rows and tips word
  // differently.
  return who && !who->email && !who->device && !signed_in_at;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------------------------

std::vector<AccountRow> AccountSide::account_rows(std::int64_t now) const {
  std::vector<AccountRow> rows;
  // Empty unless signed in.
  const auto* who = account.get<Account::SignedIn>();
  if (!who) return rows;
  // A shared token gets a single identity row in place of email, device and age.
  if (shared_token()) {
    rows.push_back({"Signed in", "with a shared token (no account)"});
  } else {
    if (who->email) rows.push_back({"Email", *who->email, false, true});
    if (who->device) rows.push_back({"Device", *who->device});
    if (signed_in_at) rows.push_back({"Signed in", signed_in_words(*signed_in_at, now)});
  }
  if (credits) {
    // The plan row is left out when the credits came from a reply.
    if (!credits_from_reply) {
      rows.push_back({"Plan", credits->plan ? velmo_protocol::plan_name(*credits->plan) : "None yet"});
    }
    // The third field is set when the balance is zero or below.
    rows.push_back({"Credits", credits_figure(credits->balance_micro_credits) + " left",
                    credits->balance_micro_credits <= 0});
    if (auto day = month_end(*credits)) rows.push_back({"Month ends", *day});
  }
  return rows;
}

std::string AccountSide::account_tip() const {
  std::string tip;
  const auto* who = account.get<Account::SignedIn>();
  // An empty optional for the references to bind to when not signed in; the last branch then
  // decides by signed_in_at alone.
  const std::optional<std::string> no_text;
  const auto& email = who ? who->email : no_text;
  const auto& device = who ? who->device : no_text;
  if (email && device) {
    tip = "Signed in as " + *email + " on " + *device + ".";
  } else if (email) {
    tip = "Signed in as " + *email + ".";
  } else if (device) {
    tip = "Signed in on " + *device + ".";
  } else {
    tip = signed_in_at ? "Signed in." : "Signed in with a shared token.";
  }
  if (!credits) return tip;
  const std::string figure = credits_figure(credits->balance_micro_credits);
  // There are three wordings of the credits: the figure alone when it came from a reply, "No plan
  // yet" without a plan, and the plan's name otherwise.
  if (credits_from_reply) {
    tip.append(" ").append(figure).append(" credits left.");
  } else if (!credits->plan) {
    tip.append(" No plan yet, ").append(figure).append(" credits left.");
  } else {
    tip.append(" ").append(velmo_protocol::plan_name(*credits->plan)).append(" plan, ").append(figure).append(" credits left.");
  }
  return tip;
}

std::optional<std::string> AccountSide::credits_tip() const {
  // None without credits, or when they came from a reply, matching the plan row that account_rows
  // leaves out then.
  if (!credits || credits_from_reply) return std::nullopt;
  std::string lead = credits->plan ? velmo_protocol::plan_name(*credits->plan) + " plan"
                                   : "No plan yet: choose one on " + std::string(web_app_host());
  if (auto day = month_end(*credits)) return lead + ". This month\u2019s credits last until " + *day + ".";
  return lead + ".";
}

std::vector<std::string> AccountSide::cost_words(double spent) const {
  // The window's spend arrives in dollars and is converted to micro-credits for the comparison and
  // the figure.
  const std::int64_t used = velmo_protocol::micro_credits_of_dollars(spent);
  const std::string used_figure = velmo_protocol::format_credits(used);
  if (credits) {
    const std::string left = credits_figure(credits->balance_micro_credits);
    // The choices come in decreasing length: "U credits in this window · L left", "L credits
    // left", "L credits". The first is offered only once something has been used.
    std::vector<std::string> out;
    if (used > 0) out.push_back(used_figure + " credits in this window \u00B7 " + left + " left");
    out.push_back(left + " credits left");
    out.push_back(left + " credits");
    return out;
  }
  // Anonymous and shared-token users see dollars, e.g. 1.5 spent gives "$1.50 in this window", and
  // nothing before any spend.
  if (account.is<Account::Anonymous>() || shared_token()) {
    if (spent > 0) return {std::string("$").append(dollars(spent)).append(" in this window")};
    return {};
  }
  // Any other state without known credits shows the used figure alone, long form first and then
  // short.
  if (used > 0) return {used_figure + " credits in this window", used_figure + " credits used"};
  return {};
}

std::string credits_figure(std::int64_t micro_credits) {
  const std::string plain = velmo_protocol::format_credits(micro_credits);
  std::string out;
  for (char c : plain) {
    // Each ASCII hyphen becomes U+2212, the minus sign; every other byte is copied as it is.
    if (c == '-') {
      out += "\u2212";
    } else {
      out += c;
    }
  }
  return out;
}

std::string signed_in_words(std::int64_t signed_in_at, std::int64_t now) {
  std::int64_t age = 0;
  // now - signed_in_at can overflow for extreme times. A negative sign-in time overflows upward
  // and is taken as the largest age; a positive one overflows downward and is taken as the
  // smallest, which reads "just now".
  if (__builtin_sub_overflow(now, signed_in_at, &age)) {
    age = signed_in_at < 0 ? std::numeric_limits<std::int64_t>::max()
                           : std::numeric_limits<std::int64_t>::min();
  }
  // A negative age, from a sign-in time in the future, also reads "just now".
  if (age < kMinute) return "just now";
  if (age < kHour) return ago(age / kMinute, "minute");
  if (age < kDay) return ago(age / kHour, "hour");
  // Below 56 days the age is counted in days, e.g. 90000 s gives "1 day ago"; from 56 days on the
  // local date is named instead.
  if (age < kNamedByDay) return ago(age / kDay, "day");
  // Falls back to counting days when the date cannot be formed.
  if (auto day = local_day_of(signed_in_at)) return "on " + *day;
  return ago(age / kDay, "day");
}

std::optional<std::string> local_day_of(std::int64_t unix_seconds) {
  // Where time_t is narrower than int64, a value that does not fit gives none rather than a
  // wrapped time.
  if (unix_seconds < std::numeric_limits<std::time_t>::min() ||
      unix_seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // localtime_r returns null when it cannot place the time, which gives none.
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // tm_year counts from 1900; it is widened first so the addition cannot overflow int.
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  char buf[64];
  // Four digits at least; a sign outside the years 0 to 9999.
  if (year < 0) {
    // Year -5 prints as "-0005", 987 as "0987" and 12345 as "+12345".
    std::snprintf(buf, sizeof buf, "%d %s -%04lld", tm.tm_mday, kMonths[tm.tm_mon], -year);
  } else if (year > 9999) {
    std::snprintf(buf, sizeof buf, "%d %s +%lld", tm.tm_mday, kMonths[tm.tm_mon], year);
  } else {
    std::snprintf(buf, sizeof buf, "%d %s %04lld", tm.tm_mday, kMonths[tm.tm_mon], year);
  }
  return std::string(buf);
}

std::string capitalised(std::string_view text) {
  if (text.empty()) return {};
  // The first character's length; text that does not start with one is left as it is.
  utf8proc_int32_t first = 0;
  // utf8proc_iterate decodes one code point and returns its length in bytes, or a negative error
  // when the bytes do not start valid UTF-8.
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &first);
  if (n <= 0) return std::string(text);
  // An upper case can be longer than one character, so it is encoded from a whole u32string. The
  // bytes from n on are copied unchanged, e.g. "über" gives "Über".
  std::string out = velmo::text::encode(upper_of(static_cast<char32_t>(first)));
  out += text.substr(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> site_name(std::string_view text) {
  // A scheme separator is required, so a bare host name gives none; otherwise the result is
  // whatever web_host returns, and none when that is empty.
  if (text.find("://") == std::string_view::npos) return std::nullopt;
  std::string_view host = velmo_protocol::web_host(text);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string_view web_app_host() { return velmo_api_client::defaults::web_host(); }

std::string out_of_credits_sentence(std::optional<bool> plan, std::string_view site) {
  std::string_view lead = "You\u2019re out of credits.";
  std::string_view tail = "where you can choose a plan or upgrade";
  // The optional has three cases: true for a plan, false for none, and absent for unknown. Both
  // comparisons are false when it is empty, which keeps the default wording. E.g. false with site
  // S gives "You’re out of credits. Get credits opens S, where you can choose a plan."
  if (plan == true) {
    lead = "You\u2019ve used this month\u2019s credits.";
    tail = "where you can upgrade for more now";
  } else if (plan == false) {
    tail = "where you can choose a plan";
  }
  return std::string(lead) + " Get credits opens " + std::string(site) + ", " + std::string(tail) + ".";
}

}  // namespace velmo_ui::state
