/*
 * Tests the account words and the AccountSide state machine by driving them through tables of
 * cases. The cases cover the pure formatters, the sign-in transitions each AccountUpdate may
 * cause, the ask-then-answer sign-out, and the texts built from the account fields. LocalZone pins
 * the process's TZ for any test whose expected text holds a local day, and puts the old value back
 * afterwards. Each case builds a fresh AccountSide, sets only the fields it needs and checks the
 * result, so no state carries from one case to the next.
 */
#include "velmo_ui/state/account_words.h"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace velmo_ui::state {
namespace {

// kMax and kMin probe overflow: credit figures at the int64 ends, and sign-in ages too large to
// subtract.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Seconds in a day, the unit behind the "N days ago" and "on <day>" boundaries.
constexpr std::int64_t kDay = 86400;
// 2026-03-06T12:00:00Z: the 7th in Auckland, the 6th in Los Angeles.
constexpr std::int64_t kMarch6Noon = 1772798400;

// Sets the process's time zone for one test and puts the old one back.
class LocalZone {
 public:
  // The old TZ is copied before setenv replaces it, because the pointer getenv returned may not
  // survive the change; tzset makes the C library's local-time conversions read the new zone.
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that was unset is unset again rather than set to an empty string, since an empty TZ is
  // not the same as no TZ. Scoping a LocalZone in a block lets one test switch zones in turn.
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set when the object was made.
  std::optional<std::string> old_;
};

// Takes the balance first because most cases vary only that. Credits itself is built in the order
// plan, period end, balance.
Credits credits(std::int64_t balance, std::optional<std::string> plan = std::nullopt,
                std::optional<std::string> period_end = std::nullopt) {
  return Credits{std::move(plan), std::move(period_end), balance};
}

// Device defaults to none, so signed_in(std::nullopt) is a SignedIn with neither email nor device.
Account signed_in(std::optional<std::string> email, std::optional<std::string> device = std::nullopt) {
  return Account{Account::SignedIn{std::move(email), std::move(device)}};
}

// Fixed starting and expected states shared by the tables below.
const Account kChecking{Account::Checking{}};
const Account kUnreachable{Account::Unreachable{}};
const Account kAnonymous{Account::Anonymous{}};
const Account kSigningIn{Account::SigningIn{}};
// open_failed is false here. The code_shown case in the update test has it true, so a test can
// tell the two apart.
const Account kCodeShown{Account::CodeShown{"ABCD-EFGH", "https://velmo.app/device", "https://velmo.app/device?c=1", false}};
const Account kSignedOut{Account::SignedOut{}};
// The SignedIn that check_ada produces: same email and device.
const Account kAda = signed_in("ada@example.com", "Studio Mac");

// The note a server sign-out leaves when it ends a SignedIn state. From Checking or Anonymous it
// gives SignedOut with no note, as kSignedOut.
const std::string kServerNote =
    "This computer was signed out, on velmo.app or because the sign-in expired.";

//-----------------------------------------------------------------------------------------------
// [SECTION] Figures and words
//-----------------------------------------------------------------------------------------------

TEST(CreditsFigure, TruncatesTowardZeroAndWritesTheMinusSign) {
  // Micro-credits are divided by a million and cut toward zero at the hundredth: 12345678 is
  // 12.345678 and gives "12.34", and -15000 is -0.015 and gives "−0.01". kMin's digits match
  // kMax's although negating kMin would overflow int64.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0.00"},
      {9999, "0.00"},
      {10000, "0.01"},
      {-5000, "0.00"},  // less than a hundredth below zero: no sign
      {-10000, "\u22120.01"},
      {-15000, "\u22120.01"},
      {12345678, "12.34"},
      {-250000000, "\u2212250.00"},
      {kMax, "9223372036854.77"},
      {kMin, "\u22129223372036854.77"},
  };
  for (const auto& [amount, want] : cases) EXPECT_EQ(credits_figure(amount), want) << amount;
}

// UTC is pinned because past 55 days the words name a local day.
TEST(SignedInWords, EachUnitAtItsBoundaries) {
  LocalZone zone("UTC");
  const std::int64_t at = kMarch6Noon;
  // Under 60 seconds reads "just now", and each unit counts whole units (119 s gives 1 minute).
  // From 56 days the words give the day of the sign-in itself, not of now, so 56 and 400 days both
  // read 6 Mar.
  const std::pair<std::int64_t, std::string> cases[] = {
      {-30, "just now"},  // a sign-in time ahead of this clock
      {0, "just now"},
      {59, "just now"},
      {60, "1 minute ago"},
      {119, "1 minute ago"},
      {120, "2 minutes ago"},
      {3599, "59 minutes ago"},
      {3600, "1 hour ago"},
      {7199, "1 hour ago"},
      {7200, "2 hours ago"},
      {kDay - 1, "23 hours ago"},
      {kDay, "1 day ago"},
      {2 * kDay, "2 days ago"},
      {56 * kDay - 1, "55 days ago"},
      {56 * kDay, "on 6 Mar 2026"},
      {400 * kDay, "on 6 Mar 2026"},
  };
  // The age is now minus the sign-in time, passed here as at + age.
  for (const auto& [age, want] : cases) EXPECT_EQ(signed_in_words(at, at + age), want) << age;
}

TEST(SignedInWords, SaturatesAtTheLimits) {
  // The age overflows: it saturates, and a day that cannot be represented falls back to days.
  EXPECT_EQ(signed_in_words(kMin, kMax), std::to_string(kMax / kDay) + " days ago");
  // A sign-in time after now is a negative age, even when the subtraction overflows, and reads
  // "just now".
  EXPECT_EQ(signed_in_words(kMax, kMin), "just now");
  EXPECT_EQ(signed_in_words(kMax, kMax), "just now");
}

// In Auckland kMarch6Noon is 01:00 on the 7th, so one second more than an hour earlier is still
// the 6th.
TEST(LocalDayOf, UsesTheLocalZone) {
  {
    LocalZone zone("Pacific/Auckland");  // UTC+13 in March
    EXPECT_EQ(local_day_of(kMarch6Noon), "7 Mar 2026");
    EXPECT_EQ(local_day_of(kMarch6Noon - 3600), "7 Mar 2026");
    EXPECT_EQ(local_day_of(kMarch6Noon - 3601), "6 Mar 2026");  // 23:59:59 local
  }
  {
    // In Los Angeles kMarch6Noon is 04:00 on the 6th, so 20 hours later is midnight on the 7th,
    // and time 0 is still 31 Dec 1969.
    LocalZone zone("America/Los_Angeles");  // UTC-8 in early March
    EXPECT_EQ(local_day_of(kMarch6Noon), "6 Mar 2026");
    EXPECT_EQ(local_day_of(kMarch6Noon + 20 * 3600 - 1), "6 Mar 2026");
    EXPECT_EQ(local_day_of(kMarch6Noon + 20 * 3600), "7 Mar 2026");
    EXPECT_EQ(local_day_of(0), "31 Dec 1969");
  }
  // Years are padded to four digits, as 0001, and a five-digit year gets a plus sign. The int64
  // ends lie outside what the system can represent, so they give none.
  LocalZone zone("UTC");
  EXPECT_EQ(local_day_of(0), "1 Jan 1970");
  EXPECT_EQ(local_day_of(-62135596800), "1 Jan 0001");
  EXPECT_EQ(local_day_of(253402300800), "1 Jan +10000");
  EXPECT_EQ(local_day_of(kMax), std::nullopt);
  EXPECT_EQ(local_day_of(kMin), std::nullopt);
}

TEST(Capitalised, FirstCharacterWithTheFullMapping) {
  // The full mapping can turn one character into two or three, so the output can be longer than
  // the input. A byte that starts no UTF-8 character stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"reading the photo", "Reading the photo"},
      {"", ""},
      {"Already", "Already"},
      {"1 step", "1 step"},
      {"\u00E9lan", "\u00C9lan"},
      {"\u00DFe", "SSe"},                // one character becomes two
      {"\uFB01le", "FIle"},              // a ligature
      {"\u1FB3x", "\u0391\u0399x"},      // alpha with a subscript iota
      {"\u1F82", "\u1F0A\u0399"},        // the same on a breathing letter
      {"\xFFrest", "\xFFrest"},          // not a character: left as it is
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(capitalised(text), want) << text;
}

TEST(SiteName, TheHostOfAnAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://www.velmo.app/pricing?plan=pro", "velmo.app"},
      {"https://billing.example.com#top", "billing.example.com"},
      {"velmo.app/pricing", std::nullopt},
      {"https:///pricing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(site_name(text), want) << text;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The sign-in state
//-----------------------------------------------------------------------------------------------

TEST(AccountUpdate, MovesOnlyFromTheStatesItFits) {
  // A check reporting a "pro" plan, an email and a device. The last field becomes signed_in_at
  // (see CreditsAndSignInTime).
  const AccountUpdate check_ada{AccountUpdate::Account{credits(5'000'000, "pro"), "ada@example.com",
                                                       "Studio Mac", "user_1", 1700000000}};
  // The check whose fourth field is "anonymous" moves Checking to Anonymous.
  const AccountUpdate check_anonymous{AccountUpdate::Account{std::nullopt, std::nullopt, std::nullopt,
                                                             "anonymous", std::nullopt}};
  const AccountUpdate by_server{AccountUpdate::SignedOutByServer{}};
  const AccountUpdate failed{AccountUpdate::CheckFailed{"no connection"}};
  // A code whose first field is set arrives with open_failed true in the shown state (see
  // code_shown).
  const AccountUpdate code{AccountUpdate::CodeReady{"no browser", "WXYZ-1234", "https://velmo.app/device",
                                                    "https://velmo.app/device?code=WXYZ-1234"}};
  const AccountUpdate sign_in_failed{AccountUpdate::SignInFailed{"The code expired before it was approved."}};
  const AccountUpdate signed_in_now{AccountUpdate::SignedIn{std::nullopt, "bo@example.com", std::nullopt,
                                                            std::nullopt, 1700000001}};
  const AccountUpdate signed_out{AccountUpdate::SignedOut{"The token could not be revoked."}};

  const Account code_shown{Account::CodeShown{"WXYZ-1234", "https://velmo.app/device",
                                              "https://velmo.app/device?code=WXYZ-1234", true}};
  struct Case {
    const char* name;
    Account from;
    AccountUpdate update;
    Account want;
  };
  // A check only moves Checking, Unreachable and SignedIn; it never breaks into a sign-in under
  // way or undoes a sign-out. A failed check only downgrades Checking or Unreachable. A code is
  // taken only in SigningIn or CodeShown, and a SignedIn report is taken from SignedOut too. A
  // SignedOut report never changes the state.
  const Case cases[] = {
      {"check while checking", kChecking, check_ada, kAda},
      {"check while unreachable", kUnreachable, check_ada, kAda},
      {"check while signed in", signed_in("old@example.com"), check_ada, kAda},
      {"anonymous check", kChecking, check_anonymous, kAnonymous},
      {"check while the code is shown", kCodeShown, check_ada, kCodeShown},
      {"check while signing in", kSigningIn, check_ada, kSigningIn},
      {"check after a sign-out", kSignedOut, check_ada, kSignedOut},
      {"server sign-out while checking", kChecking, by_server, kSignedOut},
      {"server sign-out while anonymous", kAnonymous, by_server, kSignedOut},
      {"server sign-out while signed in", kAda, by_server, Account{Account::SignedOut{kServerNote}}},
      {"server sign-out while the code is shown", kCodeShown, by_server, kCodeShown},
      {"check failed while checking", kChecking, failed, kUnreachable},
      {"check failed while unreachable", kUnreachable, failed, kUnreachable},
      {"check failed while signed in", kAda, failed, kAda},
      {"code while signing in", kSigningIn, code, code_shown},
      {"new code while shown", kCodeShown, code, code_shown},
      {"code after a cancel", kSignedOut, code, kSignedOut},
      {"sign-in failed while the code is shown", kCodeShown, sign_in_failed,
       Account{Account::SignedOut{"The code expired before it was approved."}}},
      {"sign-in failed while signed in", kAda, sign_in_failed, kAda},
      {"signed in from any state", kSignedOut, signed_in_now, signed_in("bo@example.com")},
      {"signed out keeps the state", kSignedOut, signed_out, kSignedOut},
      {"signed out while signed in", kAda, signed_out, kAda},
  };
  // Each case starts with the dialog open. Even a report that leaves the state alone, such as a
  // check after a sign-out, must close it unless the result is SignedIn.
  for (const auto& c : cases) {
    AccountSide side;
    side.account = c.from;
    side.account_dialog = true;
    side.account_update(c.update);
    EXPECT_EQ(side.account, c.want) << c.name;
    // The dialog stays open only while signed in.
    EXPECT_EQ(side.account_dialog, c.want.is<Account::SignedIn>()) << c.name;
  }
}

TEST(AccountUpdate, CreditsAndSignInTime) {
  AccountSide side;
  // Set first to show that an account check resets it to false: its credits come from the account.
  side.credits_from_reply = true;
  side.account_update(AccountUpdate{AccountUpdate::Account{credits(7, "basic"), std::nullopt, "Mac",
                                                           "user_1", 1700000000}});
  EXPECT_EQ(side.credits, credits(7, "basic"));
  EXPECT_FALSE(side.credits_from_reply);
  EXPECT_EQ(side.signed_in_at, 1700000000);

  // A refresh without a balance forgets the credits.
  side.account_update(AccountUpdate{AccountUpdate::Credits{std::nullopt}});
  EXPECT_EQ(side.credits, std::nullopt);
  // A refresh with a balance replaces the credits outright.
  side.account_update(AccountUpdate{AccountUpdate::Credits{credits(9)}});
  EXPECT_EQ(side.credits, credits(9));

  // Anonymous: the check gives what it has, a refresh is ignored, costs are in dollars.
  AccountSide anonymous;
  anonymous.account_update(AccountUpdate{AccountUpdate::Account{std::nullopt, std::nullopt, std::nullopt,
                                                                "anonymous", std::nullopt}});
  anonymous.account_update(AccountUpdate{AccountUpdate::Credits{credits(9)}});
  EXPECT_EQ(anonymous.credits, std::nullopt);
  // 0.125 is exact: the tie goes to the even digit.
  EXPECT_EQ(anonymous.cost_words(0.125), std::vector<std::string>{"$0.12 in this window"});

  // A server sign-out while checking forgets credits and sign-in time.
  AccountSide checking;
  // Stale values a server sign-out must drop even though the state was only Checking.
  checking.credits = credits(1);
  checking.signed_in_at = 5;
  checking.account_update(AccountUpdate{AccountUpdate::SignedOutByServer{}});
  EXPECT_EQ(checking.credits, std::nullopt);
  EXPECT_EQ(checking.signed_in_at, std::nullopt);
}

TEST(AccountUpdate, SignedInAndSignedOutNotices) {
  // The notice is "Signed in", then " as <email>" when known, then a period, then the note. The
  // device shows up only in the resulting state, never in the notice.
  const std::pair<AccountUpdate::SignedIn, std::string> cases[] = {
      {{std::nullopt, "ada@example.com", "Mac", std::nullopt, 1}, "Signed in as ada@example.com."},
      {{std::nullopt, "ada@example.com", std::nullopt, "The sign-in is kept for this run only.", 1},
       "Signed in as ada@example.com. The sign-in is kept for this run only."},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "Signed in."},
      {{std::nullopt, std::nullopt, std::nullopt, "Note.", std::nullopt}, "Signed in. Note."},
  };
  for (const auto& [update, want] : cases) {
    AccountSide side;
    side.account = kCodeShown;
    side.account_update(AccountUpdate{update});
    EXPECT_EQ(side.account_notice, want);
    EXPECT_EQ(side.account, signed_in(update.email, update.device));
  }

  AccountSide side;
  side.account_notice = "Signed in.";
  // A sign-out report with no note clears any notice left over; one with a note shows it.
  side.account_update(AccountUpdate{AccountUpdate::SignedOut{std::nullopt}});
  EXPECT_EQ(side.account_notice, std::nullopt);
  side.account_update(AccountUpdate{AccountUpdate::SignedOut{"Revoking failed."}});
  EXPECT_EQ(side.account_notice, "Revoking failed.");
}

// A server sign-out during a code sign-in keeps the sign-in going, but drops the old credits,
// sign-in time and a pending sign-out question.
TEST(SignedOutByServer, DuringASignInClearsCreditsButKeepsTheSignIn) {
  AccountSide side;
  side.account = kCodeShown;
  side.credits = credits(100);
  side.signed_in_at = 3;
  side.confirm = Confirm{Confirm::SignOut{"ada@example.com", std::nullopt}};
  side.signed_out_by_server();
  EXPECT_EQ(side.account, kCodeShown);
  EXPECT_EQ(side.credits, std::nullopt);
  EXPECT_EQ(side.signed_in_at, std::nullopt);
  EXPECT_EQ(side.confirm, std::nullopt);

  // Other questions stay.
  AccountSide asked;
  asked.account = kAda;
  asked.confirm = Confirm{Confirm::RevertAll{4}};
  asked.signed_out_by_server();
  EXPECT_EQ(asked.confirm, Confirm{Confirm::RevertAll{4}});
  EXPECT_EQ(asked.account, Account{Account::SignedOut{kServerNote}});
}

TEST(SignOut, AskedThenAnswered) {
  AccountSide side;
  // ask_sign_out does nothing unless signed in, and answer_sign_out gives nothing when no sign-out
  // question is pending.
  side.ask_sign_out();  // not signed in: nothing
  EXPECT_EQ(side.confirm, std::nullopt);
  EXPECT_EQ(side.answer_sign_out(true), std::nullopt);

  side.account = kAda;
  side.account_dialog = true;
  side.credits = credits(1);
  side.signed_in_at = 2;
  side.account_notice = "Signed in as ada@example.com.";
  // Asking closes the account dialog so the modal question is the only one up, and copies email
  // and device from the SignedIn state.
  side.ask_sign_out();
  EXPECT_FALSE(side.account_dialog);
  EXPECT_EQ(side.confirm, (Confirm{Confirm::SignOut{"ada@example.com", "Studio Mac"}}));

  // No: the question goes, nothing else changes.
  EXPECT_EQ(side.answer_sign_out(false), std::nullopt);
  EXPECT_EQ(side.confirm, std::nullopt);
  EXPECT_EQ(side.account, kAda);

  side.ask_sign_out();
  // A yes gives a SignOut request, moves to a SignedOut with no note, and clears the notice,
  // credits and sign-in time at once.
  auto request = side.answer_sign_out(true);
  ASSERT_TRUE(request);
  EXPECT_TRUE(std::holds_alternative<AccountRequest::SignOut>(request->value));
  EXPECT_EQ(side.account, kSignedOut);
  EXPECT_EQ(side.account_notice, std::nullopt);
  EXPECT_EQ(side.credits, std::nullopt);
  EXPECT_EQ(side.signed_in_at, std::nullopt);

  // Another question is not the sign-out's.
  side.confirm = Confirm{Confirm::RevertAll{1}};
  EXPECT_EQ(side.answer_sign_out(true), std::nullopt);
  EXPECT_EQ(side.confirm, Confirm{Confirm::RevertAll{1}});
}

TEST(AllowsSending, ByState) {
  EXPECT_TRUE(kChecking.allows_sending());
  EXPECT_TRUE(kUnreachable.allows_sending());
  EXPECT_TRUE(kAnonymous.allows_sending());
  EXPECT_TRUE(kAda.allows_sending());
  EXPECT_FALSE(kSigningIn.allows_sending());
  EXPECT_FALSE(kCodeShown.allows_sending());
  EXPECT_FALSE(kSignedOut.allows_sending());
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The account's texts
//-----------------------------------------------------------------------------------------------

TEST(AccountRows, WhoThenCredits) {
  // Auckland, UTC+13, puts the period end of 11:00 UTC on the 31st at midnight on 1 Apr local,
  // which shows the month end is written as a local day.
  LocalZone zone("Pacific/Auckland");
  const std::int64_t now = kMarch6Noon;

  AccountSide side;
  // A fresh side is Checking, so it has no rows.
  EXPECT_TRUE(side.account_rows(now).empty());  // only while signed in

  side.account = kAda;
  side.signed_in_at = now - 7200;
  side.credits = credits(0, "pro", "2026-03-31T11:00:00Z");
  // Order: who, when, plan, credits. The email is verbatim so the address is not retouched, the
  // plan name is capitalised, and a zero balance is amber.
  EXPECT_EQ(side.account_rows(now), (std::vector<AccountRow>{
                                        {"Email", "ada@example.com", false, true},
                                        {"Device", "Studio Mac"},
                                        {"Signed in", "2 hours ago"},
                                        {"Plan", "Pro"},
                                        {"Credits", "0.00 left", true},
                                        {"Month ends", "1 Apr 2026"},  // local day
                                    }));

  // A shared token: one who-row, then the credits rows; a month end that does not read is left out.
  side.account = signed_in(std::nullopt);
  side.signed_in_at.reset();
  side.credits = credits(1'500'000, std::nullopt, "next month");
  EXPECT_EQ(side.account_rows(now), (std::vector<AccountRow>{
                                        {"Signed in", "with a shared token (no account)"},
                                        {"Plan", "None yet"},
                                        {"Credits", "1.50 left"},
                                    }));

  // Credits from an out-of-credits reply: no plan row.
  side.credits = credits(-20000);
  // The negative balance is amber, while 1.50 above was not.
  side.credits_from_reply = true;
  EXPECT_EQ(side.account_rows(now), (std::vector<AccountRow>{
                                        {"Signed in", "with a shared token (no account)"},
                                        {"Credits", "\u22120.02 left", true},
                                    }));
}

TEST(AccountTip, WhoAndCredits) {
  struct Case {
    Account account;
    std::optional<std::int64_t> signed_in_at;
    std::optional<Credits> credits;
    bool from_reply;
    std::string want;
  };
  // "Signed in", then " as <email>" and " on <device>" when known. The shared-token wording
  // appears only when there is also no sign-in time, so signed_in_at 1 with no email or device
  // gives plain "Signed in.". Known credits add a second sentence, and credits from a reply leave
  // the plan out.
  const Case cases[] = {
      {kAda, 1, std::nullopt, false, "Signed in as ada@example.com on Studio Mac."},
      {signed_in("ada@example.com"), 1, std::nullopt, false, "Signed in as ada@example.com."},
      {signed_in(std::nullopt, "Studio Mac"), 1, std::nullopt, false, "Signed in on Studio Mac."},
      {signed_in(std::nullopt), 1, std::nullopt, false, "Signed in."},
      {signed_in(std::nullopt), std::nullopt, std::nullopt, false, "Signed in with a shared token."},
      {kAda, 1, credits(2'000'000, "basic"), false,
       "Signed in as ada@example.com on Studio Mac. Basic plan, 2.00 credits left."},
      {kAda, 1, credits(2'000'000), false, "Signed in as ada@example.com on Studio Mac. No plan yet, 2.00 credits left."},
      {kAda, 1, credits(0, "basic"), true, "Signed in as ada@example.com on Studio Mac. 0.00 credits left."},
  };
  for (const auto& c : cases) {
    AccountSide side;
    side.account = c.account;
    side.signed_in_at = c.signed_in_at;
    side.credits = c.credits;
    side.credits_from_reply = c.from_reply;
    EXPECT_EQ(side.account_tip(), c.want);
  }
}

TEST(CreditsTip, PlanAndMonthEnd) {
  LocalZone zone("UTC");
  AccountSide side;
  // No credits, no tooltip.
  EXPECT_EQ(side.credits_tip(), std::nullopt);
  side.credits = credits(1, "pro", "2026-03-31T23:59:59Z");
  EXPECT_EQ(side.credits_tip(), "Pro plan. This month\u2019s credits last until 31 Mar 2026.");
  side.credits = credits(1);
  // Without a plan the tip sends the user to the web app's host.
  EXPECT_EQ(side.credits_tip(), "No plan yet: choose one on velmo.app.");
  side.credits = credits(1, "team", "soon");
  // A period end that does not read as a time drops the month sentence.
  EXPECT_EQ(side.credits_tip(), "team plan.");
  side.credits_from_reply = true;
  EXPECT_EQ(side.credits_tip(), std::nullopt);
}

TEST(CostWords, ByWhatIsKnown) {
  struct Case {
    const char* name;
    Account account;
    std::optional<std::int64_t> signed_in_at;
    std::optional<Credits> credits;
    double spent;
    std::vector<std::string> want;
  };
  // Spent dollars become credits at 100 per dollar: 0.5 gives 50.00 and 0.0123 gives 1.23. With a
  // balance, the variants shrink from the window's spend plus the balance down to the balance
  // alone. Anonymous and shared token count in dollars, where 1.005 is just under 1.005 in binary
  // and rounds to 1.00. Checking counts in credits, and 1e300 saturates at the largest figure.
  const Case cases[] = {
      {"credits, nothing spent", kAda, 1, credits(12'340'000), 0, {"12.34 credits left", "12.34 credits"}},
      {"credits, spent", kAda, 1, credits(-20000), 0.5,
       {"50.00 credits in this window \u00B7 \u22120.02 left", "\u22120.02 credits left", "\u22120.02 credits"}},
      {"anonymous, spent", kAnonymous, std::nullopt, std::nullopt, 1.005, {"$1.00 in this window"}},
      {"anonymous, nothing spent", kAnonymous, std::nullopt, std::nullopt, 0, {}},
      {"shared token, spent", signed_in(std::nullopt), std::nullopt, std::nullopt, 2, {"$2.00 in this window"}},
      {"account without credits, spent", kAda, 1, std::nullopt, 0.0123,
       {"1.23 credits in this window", "1.23 credits used"}},
      {"checking, nothing spent", kChecking, std::nullopt, std::nullopt, 0, {}},
      {"checking, an amount too large to count", kChecking, std::nullopt, std::nullopt, 1e300,
       {"9223372036854.77 credits in this window", "9223372036854.77 credits used"}},
  };
  // credits_from_reply stays false in every case here, so known credits count as the account's.
  for (const auto& c : cases) {
    AccountSide side;
    side.account = c.account;
    side.signed_in_at = c.signed_in_at;
    side.credits = c.credits;
    EXPECT_EQ(side.cost_words(c.spent), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmo_ui::state
