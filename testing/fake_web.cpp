/*
 * Adds the device sign-in, account, web-link and update-manifest routes to a FakeService and
 * answers them from state held under mutex_: the current device code, the scripted poll steps,
 * accounts keyed by token and balances keyed by principal. A client asks for a code, then polls
 * the token route; each poll takes the next scripted step, and a Granted step issues a new token
 * and stores its account. After keep_accounts_in, every grant, charge and revoke writes the
 * accounts back to that file. The manifest is served at /download/latest.json as hop 0 and through
 * numbered hop routes.
 */
#include "testing/fake_web.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace velmo::testing {

using nlohmann::json;

namespace {

// Only hops 1 to kMaxHops get routes, so a manifest with more redirects than this sends the client
// to a path that has no route here.
constexpr int kMaxHops = 5;

// The OAuth error form: {"error": ...}, with "error_description" added only when one is given.
Reply oauth_error(int status, const std::string& error, const std::string& description = "") {
  json body{{"error", error}};
  if (!description.empty()) body["error_description"] = description;
  return Reply::json(status, body);
}

// The start of the month after the one the clock is in (UTC), in RFC 3339.
std::string next_month_start(const velmo::Clock& clock) {
  // tm_mon counts from 0, so +2 gives next month's number; December (11) rolls over, e.g. a clock
  // in December 2024 gives "2025-01-01T00:00:00Z", and one in May gives month 6.
  const std::time_t now = static_cast<std::time_t>(clock.unix_seconds());
  std::tm t{};
  ::gmtime_r(&now, &t);
  const int year = t.tm_year + 1900 + (t.tm_mon == 11 ? 1 : 0);
  const int month = t.tm_mon == 11 ? 1 : t.tm_mon + 2;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-01T00:00:00Z", year, month);
  return text;
}

// A token of the device form: "velm_" and 43 URL-safe characters.
std::string make_token(std::uint64_t serial, char fill) {
  // The serial's digits overwrite the end of the fill: serial 12 with 'T' gives "velm_", 41 'T's,
  // then "12", always 48 characters.
  std::string t = "velm_" + std::string(43, fill);
  std::string digits = std::to_string(serial);
  t.replace(t.size() - digits.size(), digits.size(), digits);
  return t;
}

}  // namespace

FakeWeb::FakeWeb(FakeService& service) : service_(service) {
  // The handlers capture this, so this object must stay alive for as long as the service can still
  // call them.
  service_.route("POST", "/api/device/code", [this](const RecordedRequest& r) { return code_reply(r); });
  service_.route("POST", "/api/device/token", [this](const RecordedRequest& r) { return token_reply(r); });
  service_.route("POST", "/api/device/revoke", [this](const RecordedRequest& r) { return revoke_reply(r); });
  service_.route("GET", "/v1/me", [this](const RecordedRequest& r) { return me_reply(r); });
  service_.route("POST", "/v1/web-link", [this](const RecordedRequest& r) { return link_reply(r); });
  service_.route("GET", "/download/latest.json",
                 [this](const RecordedRequest& r) { return manifest_reply(r, 0); });
  for (int hop = 1; hop <= kMaxHops; ++hop)
    service_.route("GET", "/download/hop/" + std::to_string(hop),
                   [this, hop](const RecordedRequest& r) { return manifest_reply(r, hop); });
}

void FakeWeb::set_code(Code code) {
  std::lock_guard<std::mutex> lock(mutex_);
  code_ = std::move(code);
}

void FakeWeb::script_polls(std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_ = std::move(steps);
}

void FakeWeb::script_polls_of_every_code(std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_of_every_code_ = std::move(steps);
}

std::string FakeWeb::issued_token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_;
}

std::vector<std::string> FakeWeb::polled_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

void FakeWeb::add_account(const std::string& token, velmo_protocol::MeResponse me) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_[token] = std::move(me);
}

bool FakeWeb::knows(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.count(token) > 0;
}

void FakeWeb::keep_accounts_in(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_file_ = path;
  std::ifstream in(path, std::ios::binary);
  // The parse does not throw; a missing file, unreadable JSON or a non-object leaves the accounts
  // as they are, but accounts_file_ is already set, so later changes are still saved there.
  const json kept = in ? json::parse(in, nullptr, false) : json();
  if (!kept.is_object()) return;
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (auto me = velmo_protocol::MeResponse::from_json(it.value())) {
      // Balances are restored per principal as well, so a later grant for the same user starts
      // from the kept balance.
      if (me->balance_micro_credits) balances_[me->principal] = *me->balance_micro_credits;
      accounts_[it.key()] = std::move(*me);
    }
  // Tokens issued from now on are new ones.
  serial_ = std::max<std::uint64_t>(serial_, accounts_.size());
}

// Reads accounts_ without locking; every caller already holds mutex_.
void FakeWeb::save_accounts() const {
  if (accounts_file_.empty()) return;
  json all = json::object();
  for (const auto& [token, me] : accounts_) all[token] = json::parse(me.to_json());
  // The tokens are secrets: the file is the owner's only, and replaced whole.
  const std::string tmp = accounts_file_ + ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL and O_NOFOLLOW make the open fail if anything reappeared at the temporary path after
  // the unlink; the save is then silently skipped.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = all.dump(1) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // Only a complete write replaces the file through rename; after a short write the old file stays
  // and the temporary one is left behind.
  if (written) std::rename(tmp.c_str(), accounts_file_.c_str());
}

void FakeWeb::require_sign_in(bool required) {
  std::lock_guard<std::mutex> lock(mutex_);
  sign_in_required_ = required;
}

void FakeWeb::set_link(std::optional<std::string> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_ = std::move(link);
}

void FakeWeb::bill_monthly(const velmo::Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  billing_clock_ = &clock;
}

// Fails for an unknown token or an account without a balance; the charge is not checked against
// the balance, which may go below zero.
bool FakeWeb::charge(const std::string& token, std::int64_t micro_credits) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(token);
  if (it == accounts_.end() || !it->second.balance_micro_credits) return false;
  // The balance is the user's: every device signed in for them shows it, and so does the next
  // sign-in.
  const std::string principal = it->second.principal;
  const std::int64_t left = *it->second.balance_micro_credits - micro_credits;
  // Every token signed in for the same principal gets the new balance, so all of that user's
  // devices report the same figure.
  for (auto& [t, me] : accounts_)
    if (me.principal == principal) me.balance_micro_credits = left;
  balances_[principal] = left;
  save_accounts();
  return true;
}

void FakeWeb::publish_manifest(Manifest manifest) {
  std::lock_guard<std::mutex> lock(mutex_);
  manifest_ = std::move(manifest);
}

std::optional<std::string> FakeWeb::bearer(const RecordedRequest& r) const {
  auto auth = r.header("authorization");
  // The prefix check is case-sensitive; everything after "Bearer " is the token, which can be
  // empty.
  if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
  return auth->substr(7);
}

Reply FakeWeb::code_reply(const RecordedRequest& r) {
  auto body = velmo::json::parse(r.body, velmo::json::Repeated::Refuse);
  if (!body || !body->is_object() || !body->contains("client") || !(*body)["client"].is_object())
    return oauth_error(400, "invalid_request", "a client is required");
  std::lock_guard<std::mutex> lock(mutex_);
  // Without set values, both verification URIs point at this service's own /device page.
  json answer{{"device_code", code_.device_code},
              {"user_code", code_.user_code},
              {"verification_uri", code_.verification_uri.value_or(url() + "/device")},
              {"verification_uri_complete",
               code_.verification_uri_complete.value_or(url() + "/device?code=" + code_.user_code)},
              {"expires_in", code_.expires_in}};
  if (code_.interval) answer["interval"] = *code_.interval;
  // When a script for every code is set, each new code request restarts the poll steps, so every
  // sign-in replays the same sequence.
  if (steps_of_every_code_) steps_ = *steps_of_every_code_;
  return Reply::json(200, answer);
}

Reply FakeWeb::token_reply(const RecordedRequest& r) {
  auto body = velmo::json::parse(r.body, velmo::json::Repeated::Refuse);
  if (!body || !body->is_object()) return oauth_error(400, "invalid_request");
  std::lock_guard<std::mutex> lock(mutex_);
  auto code = body->find("device_code");
  if (code == body->end() || *code != code_.device_code) return oauth_error(400, "invalid_grant");
  auto name = body->find("device_name");
  // A name is recorded for every poll that carries the current code, granted or not; it is "" when
  // the name is missing or not a string.
  names_.push_back(name != body->end() && name->is_string() ? name->get<std::string>() : "");

  // Once the scripted steps run out, every poll stays pending.
  Step step{Outcome::Pending, std::nullopt};
  if (!steps_.empty()) {
    step = steps_.front();
    steps_.erase(steps_.begin());
  }
  switch (step.outcome) {
    case Outcome::Pending:
      return oauth_error(400, "authorization_pending");
    case Outcome::SlowDown:
      return oauth_error(400, "slow_down");
    case Outcome::Throttled: {
      Reply reply = oauth_error(429, "too_many_requests");
      if (step.retry_after) reply.header("retry-after", std::to_string(*step.retry_after));
      return reply;
    }
    case Outcome::Expired:
      return oauth_error(400, "expired_token");
    case Outcome::Denied:
      return oauth_error(400, "access_denied");
    case Outcome::Consumed:
      return oauth_error(400, "invalid_grant");
    case Outcome::Other:
      return oauth_error(400, "server_confused", "no idea");
    case Outcome::Granted:
      break;
  }
  // names_.back() is this poll's name, pushed above. Every granted device belongs to the fixed
  // principal "user_1" and gets that user's remembered balance, or 12345678 if there is none.
  ++serial_;
  issued_ = make_token(serial_, 'T');
  std::string device_name = names_.back().empty() ? "Unnamed device" : names_.back();
  velmo_protocol::MeResponse me;
  me.principal = "user_1";
  me.email = "photographer@example.com";
  me.device = velmo_protocol::MeDevice{"dev_" + std::to_string(serial_), device_name, json::object()};
  me.plan = "pro";
  auto balance = balances_.find(me.principal);
  me.balance_micro_credits = balance != balances_.end() ? balance->second : 12345678;
  me.period_end = "2025-06-01T00:00:00Z";
  accounts_[issued_] = me;
  save_accounts();
  return Reply::json(200, json{{"token", issued_},
                               {"device", {{"id", me.device->id}, {"name", device_name}}},
                               {"user", {{"email", *me.email}}}});
}

Reply FakeWeb::revoke_reply(const RecordedRequest& r) {
  auto token = bearer(r);
  std::lock_guard<std::mutex> lock(mutex_);
  // The token must be currently known; a second revoke of the same token gets 401.
  if (!token || !accounts_.erase(*token)) return oauth_error(401, "invalid_token");
  save_accounts();
  return Reply::json(200, json::object());
}

Reply FakeWeb::me_reply(const RecordedRequest& r) {
  auto token = bearer(r);
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a bearer token the answer is a 401 when sign-in is required, otherwise an account
  // whose principal is "anonymous".
  if (!token && sign_in_required_) return Reply::error(401, "authentication_error", "sign in first");
  if (!token) {
    velmo_protocol::MeResponse anonymous;
    anonymous.principal = "anonymous";
    return Reply::json(200, json::parse(anonymous.to_json()));
  }
  auto it = accounts_.find(*token);
  if (it == accounts_.end()) return Reply::error(401, "authentication_error", "unknown token");
  velmo_protocol::MeResponse me = it->second;
  // The billing period end is changed only in the copy that is sent; the stored account keeps its
  // own value.
  if (billing_clock_) me.period_end = next_month_start(*billing_clock_);
  return Reply::json(200, json::parse(me.to_json()));
}

Reply FakeWeb::link_reply(const RecordedRequest& r) {
  auto token = bearer(r);
  auto body = velmo::json::parse(r.body, velmo::json::Repeated::Refuse);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!token || !accounts_.count(*token)) return Reply::error(401, "authentication_error", "unknown token");
  if (!body || !body->is_object() || !body->contains("path") || !(*body)["path"].is_string() ||
      !velmo_protocol::is_web_link_path((*body)["path"].get<std::string>()))
    return Reply::error(400, "invalid_request_error", "no link for that page");
  ++serial_;
  // Uses up a serial too, so token serials skip numbers; substr(5) drops "velm_", leaving 43
  // characters ending in the serial.
  std::string link = link_ ? *link_ : url() + "/link/" + make_token(serial_, 'L').substr(5);
  return Reply::json(200, json{{"url", link}, {"expires_in", 60}});
}

Reply FakeWeb::manifest_reply(const RecordedRequest&, int hop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hop < manifest_.redirects) {
    std::string next = "/download/hop/" + std::to_string(hop + 1);
    if (manifest_.off_origin && hop + 1 == manifest_.redirects)
      next = "http://localhost:" + std::to_string(service_.port()) + next;
    Reply reply;
    reply.status = 302;
    reply.header("location", next);
    return reply;
  }
  // The 404 applies only to a direct request with no body; an empty body reached through redirects
  // is served as an empty 200.
  if (manifest_.body.empty() && hop == 0 && manifest_.redirects == 0)
    return oauth_error(404, "not_found");
  Reply reply;
  reply.status = 200;
  reply.chunked = manifest_.chunked;
  reply.header("content-type", "application/json");
  reply.send(manifest_.body);
  return reply;
}

}  // namespace velmo::testing
