// The web host's side of the fake Velmo service, and the account routes of its API server, added
// to a FakeService: the device-code sign-in (/api/device/code, /api/device/token with pending,
// slow_down, throttled, expired, denied and granted answers, /api/device/revoke), the account
// (/v1/me), one-time signed-in links (/v1/web-link) and the update manifest
// (/download/latest.json, optionally behind redirects). It keeps its state like the real host:
// issued tokens are known until revoked, and /v1/me and /v1/web-link answer only to them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testing/fake_service.h"
#include "velmo_protocol/account.h"

namespace velmo::testing {

class FakeWeb {
 public:
  // Installs the routes on the service, which must outlive this object.
  explicit FakeWeb(FakeService& service);

  std::string url() const { return service_.url(); }

  //---------------------------------------------------------------------------------------------
  // [SECTION] Device sign-in
  //---------------------------------------------------------------------------------------------
  struct Code {
    std::string device_code = "dc-0001";
    std::string user_code = "WXYZ-2345";
    std::uint64_t expires_in = 900;
    std::optional<std::uint64_t> interval = 5;  // none: the key is left out
    std::optional<std::string> verification_uri;           // default {url}/device
    std::optional<std::string> verification_uri_complete;  // default {url}/device?code=...
  };
  void set_code(Code code);

  enum class Outcome { Pending, SlowDown, Throttled, Expired, Denied, Consumed, Granted, Other };
  struct Step {
    Step(Outcome o, std::optional<int> retry = std::nullopt) : outcome(o), retry_after(retry) {}
    Outcome outcome;
    std::optional<int> retry_after;  // Throttled: the Retry-After header in seconds
  };
  // Each token poll takes the next step; when none is left the polls stay pending.
  void script_polls(std::vector<Step> steps);
  // Every device code issued from now on has its polls take these steps from the first, as a
  // photographer who signs in again approves the new code.
  void script_polls_of_every_code(std::vector<Step> steps);
  // The token issued by the last Granted poll (empty before).
  std::string issued_token() const;
  // The device names the token polls carried ("" when a poll had none).
  std::vector<std::string> polled_names() const;

  //---------------------------------------------------------------------------------------------
  // [SECTION] Accounts
  //---------------------------------------------------------------------------------------------
  // A token the host knows, with the account /v1/me reports for it.
  void add_account(const std::string& token, velmo_protocol::MeResponse me);
  bool knows(const std::string& token) const;
  // Keeps the accounts the host knows in this file, as a host keeps them in its database: read
  // now when the file holds them, written after every sign-in and sign-out.
  void keep_accounts_in(const std::string& path);
  // Refuses account checks made without a token (401), as a host that wants a sign-in does;
  // otherwise they are answered for an anonymous principal.
  void require_sign_in(bool required);
  // The link /v1/web-link hands out instead of a proper one (to test links that are refused).
  void set_link(std::optional<std::string> link);
  // Each account's month then ends with the clock's month: /v1/me reports the start of the next
  // month (UTC) as its period end, as a host that bills by the calendar month does.
  void bill_monthly(const velmo::Clock& clock);
  // Takes an amount from the balance of the user that the token belongs to (on all their devices,
  // and for their next sign-in; saved like a sign-in); false for a token the host does not know
  // or an account without a balance.
  bool charge(const std::string& token, std::int64_t micro_credits);

  //---------------------------------------------------------------------------------------------
  // [SECTION] The manifest
  //---------------------------------------------------------------------------------------------
  struct Manifest {
    std::string body;
    int redirects = 0;          // hops before the manifest
    bool chunked = false;       // no Content-Length
    bool off_origin = false;    // the last hop goes to plain http on another host name
  };
  void publish_manifest(Manifest manifest);

 private:
  Reply code_reply(const RecordedRequest& r);
  Reply token_reply(const RecordedRequest& r);
  Reply revoke_reply(const RecordedRequest& r);
  Reply me_reply(const RecordedRequest& r);
  Reply link_reply(const RecordedRequest& r);
  Reply manifest_reply(const RecordedRequest& r, int hop);
  std::optional<std::string> bearer(const RecordedRequest& r) const;
  void save_accounts() const;

  FakeService& service_;
  mutable std::mutex mutex_;
  Code code_;
  std::vector<Step> steps_;
  std::optional<std::vector<Step>> steps_of_every_code_;
  const velmo::Clock* billing_clock_ = nullptr;
  std::string issued_;
  std::vector<std::string> names_;
  std::map<std::string, velmo_protocol::MeResponse> accounts_;
  std::map<std::string, std::int64_t> balances_;  // by principal, once charged or read back
  std::string accounts_file_;
  bool sign_in_required_ = false;
  std::optional<std::string> link_;
  Manifest manifest_;
  std::uint64_t serial_ = 0;
};

}  // namespace velmo::testing
