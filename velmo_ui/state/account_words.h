// The account side of the chat state: how the sign-in state moves when the account thread
// reports, how signing out is asked and answered, and every text the window shows about the
// account, the plan and the credits (the account dialog's rows, the tooltips, the cost line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo_ui/account_messages.h"

namespace velmo_ui::state {

using velmo_ui::account::AccountRequest;
using velmo_ui::account::AccountUpdate;
using velmo_ui::account::Credits;

// The sign-in state as the window shows it.
struct Account {
  struct SigningIn {  // a device sign-in was started; its code is awaited
    bool operator==(const SigningIn&) const = default;
  };
  struct Checking {  // not checked yet
    bool operator==(const Checking&) const = default;
  };
  struct Unreachable {  // the check failed; the account thread tries again by itself
    bool operator==(const Unreachable&) const = default;
  };
  struct Anonymous {  // the service keeps no accounts: no plan, costs in dollars
    bool operator==(const Anonymous&) const = default;
  };
  struct SignedIn {  // neither email nor device: a shared token rather than an account
    std::optional<std::string> email;
    std::optional<std::string> device;
    bool operator==(const SignedIn&) const = default;
  };
  struct SignedOut {
    std::optional<std::string> note;  // why
    bool operator==(const SignedOut&) const = default;
  };
  struct CodeShown {  // the sign-in code, and the page opened for it
    std::string user_code;
    std::string verification_uri;
    std::string page;
    bool open_failed = false;  // the browser could not be opened on the page
    bool operator==(const CodeShown&) const = default;
  };
  using Kind = std::variant<SigningIn, Checking, Unreachable, Anonymous, SignedIn, SignedOut, CodeShown>;
  Kind value = Checking{};

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  // Messages may be sent in Checking, Unreachable, Anonymous and SignedIn.
  bool allows_sending() const;
  bool operator==(const Account&) const = default;
};

// The question the window asks in a modal dialog.
struct Confirm {
  struct RevertAll {  // "Revert all of Velmo's steps?"
    std::uint64_t steps = 0;
    bool operator==(const RevertAll&) const = default;
  };
  struct UndoAnyway {  // the photo was changed by hand since Velmo's last step
    std::vector<std::string> changed;  // the settings so changed
    bool all = false;                  // the refused undo was a revert of all steps
    bool operator==(const UndoAnyway&) const = default;
  };
  struct SignOut {  // "Sign out of Velmo?"
    std::optional<std::string> email;
    std::optional<std::string> device;
    bool operator==(const SignOut&) const = default;
  };
  using Kind = std::variant<RevertAll, UndoAnyway, SignOut>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Confirm&) const = default;
};

// One row of the account dialog.
struct AccountRow {
  std::string label;
  std::string value;
  bool warn = false;      // the value is drawn in amber
  bool verbatim = false;  // the value is drawn as it is, without typographic clean-up
  bool operator==(const AccountRow&) const = default;
};

// The chat state's account fields and the operations on them. The chat state holds it (its
// fields are the chat state's own), so the view and the application read them in one place.
struct AccountSide {
  Account account;                             // Checking at start
  std::optional<Credits> credits;              // plan, month end and balance as last reported
  bool credits_from_reply = false;             // credits come from an out-of-credits reply
  std::optional<std::int64_t> signed_in_at;    // the remembered sign-in time, seconds since 1970
  std::optional<std::string> account_notice;   // the sign-in or sign-out note, until dismissed
  bool account_dialog = false;                 // the account dialog is open
  std::optional<Confirm> confirm;              // the pending question
  std::vector<AccountRequest> requests;        // waiting to be handed to the account thread

  // Applies one report of the account thread; reports that do not fit the state are ignored.
  void account_update(const AccountUpdate& update);
  // The service no longer accepts this computer's sign-in.
  void signed_out_by_server();
  // The account dialog's "Sign out" button: asks first.
  void ask_sign_out();
  // The answer to "Sign out of Velmo?"; a yes gives the request to hand to the account thread.
  std::optional<AccountRequest> answer_sign_out(bool yes);

  // The account dialog's rows at the time now (seconds since 1970); empty unless signed in.
  std::vector<AccountRow> account_rows(std::int64_t now) const;
  // The Account button's tooltip.
  std::string account_tip() const;
  // The credits figure's tooltip; none while credits are not known from the account.
  std::optional<std::string> credits_tip() const;
  // The cost line's variants, longest first, for the dollars spent in this window.
  std::vector<std::string> cost_words(double spent) const;

 private:
  bool shared_token() const;
};

// A credits amount (micro-credits) as the window writes it: "12.34", "−0.01" (minus sign).
std::string credits_figure(std::int64_t micro_credits);
// How long ago a sign-in was: "just now", "3 minutes ago", …, "on 7 Mar 2026".
std::string signed_in_words(std::int64_t signed_in_at, std::int64_t now);
// The day of a time in the local time zone ("7 Mar 2026"); none outside the dates the system
// can represent. The zone is the process's (TZ, else the system's setting).
std::optional<std::string> local_day_of(std::int64_t unix_seconds);
// The text with its first character upper-cased (full mapping: "ß" becomes "SS").
std::string capitalised(std::string_view text);
// The host of an address that has one ("https://www.velmo.app/x" gives "velmo.app").
std::optional<std::string> site_name(std::string_view text);
// The web app's host name as the texts name it.
std::string_view web_app_host();
// The sentence that says the credits are spent and where Get credits leads: to `site`, to choose
// a plan, upgrade, or either. plan: whether the account has one; none when that is not known (the
// credits came from a refused call).
std::string out_of_credits_sentence(std::optional<bool> plan, std::string_view site);

}  // namespace velmo_ui::state
