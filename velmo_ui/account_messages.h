// The messages between the window and the account thread: what the window asks of the account
// side, what the handle hands the thread, and what the thread tells the window with the plan and
// credits it carries. The types they carry and nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/cancel.h"

namespace velmo_ui::account {

// The plan and credits as the service reported them.
struct Credits {
  std::optional<std::string> plan;
  std::optional<std::string> period_end;
  std::int64_t balance_micro_credits = 0;
  bool operator==(const Credits&) const = default;
};

// What the window asks of the account side.
struct AccountRequest {
  struct Check {};
  struct SignIn {};
  struct CancelSignIn {};
  struct OpenUrl {  // an address, opened as it is
    std::string url;
  };
  struct OpenPage {  // a page of the web app, such as "/account"
    std::string path;
  };
  struct SignOut {};
  struct RefreshCredits {};
  using Kind = std::variant<Check, SignIn, CancelSignIn, OpenUrl, OpenPage, SignOut, RefreshCredits>;
  Kind value;
};

// What the handle hands the account thread.
struct Command {
  struct Check {};
  struct SignIn {
    velmo::Cancel cancel;
  };
  struct SignOut {};
  struct RefreshCredits {};
  using Kind = std::variant<Check, SignIn, SignOut, RefreshCredits>;
  Kind value;
};

// What the account thread tells the window.
struct AccountUpdate {
  struct Account {  // a check found who is signed in
    std::optional<velmo_ui::account::Credits> credits;  // none: the answer held no balance
    std::optional<std::string> email;
    std::optional<std::string> device;  // this device's name as the service knows it
    std::string principal;
    std::optional<std::int64_t> signed_in_at;
    bool operator==(const Account&) const = default;
  };
  struct Credits {  // a credits refresh
    std::optional<velmo_ui::account::Credits> credits;
    bool operator==(const Credits&) const = default;
  };
  struct SignedOutByServer {  // the service answered 401
    bool operator==(const SignedOutByServer&) const = default;
  };
  struct CheckFailed {
    std::string text;
    bool operator==(const CheckFailed&) const = default;
  };
  struct CodeReady {  // the sign-in's code, and the page opened for it
    std::optional<std::string> open_error;
    std::string user_code;
    std::string verification_uri;
    std::string page;
    bool operator==(const CodeReady&) const = default;
  };
  struct SignInFailed {
    std::string text;
    bool operator==(const SignInFailed&) const = default;
  };
  struct SignedIn {
    std::optional<velmo_ui::account::Credits> credits;
    std::optional<std::string> email;
    std::optional<std::string> device;
    std::optional<std::string> note;  // why the sign-in is not kept on disk
    std::optional<std::int64_t> signed_in_at;
    bool operator==(const SignedIn&) const = default;
  };
  struct SignedOut {
    std::optional<std::string> note;  // none: all went well
    bool operator==(const SignedOut&) const = default;
  };
  using Kind = std::variant<Account, Credits, SignedOutByServer, CheckFailed, CodeReady, SignInFailed,
                            SignedIn, SignedOut>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const AccountUpdate&) const = default;
};

}  // namespace velmo_ui::account
