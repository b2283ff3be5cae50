// The account side against the fake service and its web host, on the fake clock, with a page
// opener that records what it was asked to open. Standard error is captured throughout and must
// never hold a token or a one-time link.
//
// Index of this file:
// [SECTION] Fixtures
// [SECTION] The model
// [SECTION] Check and credits
// [SECTION] The device sign-in
// [SECTION] Sign-out
// [SECTION] Web pages

#include "velmo_ui/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <pthread.h>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/held_launcher.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"
#include "velmo_api_client/device.h"
#include "velmo_api_client/settings.h"
#include "velmo_ui/state/account_words.h"

namespace velmo_ui::account {
namespace {

using namespace std::chrono_literals;
using velmo::testing::ClosedPort;
using velmo::testing::FakeClock;
using velmo::testing::FakeService;
using velmo::testing::FakeWeb;
using velmo::testing::HeldLauncher;
using velmo_api_client::device::Opened;
using velmo::testing::RecordedRequest;
using velmo::testing::Reply;
using velmo::testing::StderrCapture;
using velmo::testing::TempDir;
using Outcome = FakeWeb::Outcome;
namespace settings = velmo_api_client::settings;

const velmo_protocol::ClientInfo kWindow{"velmo-window", "0.9.2", nlohmann::json::object()};

velmo_api_client::Client client(const std::optional<std::string>& token) {
  auto c = velmo_api_client::Client::create("http://127.0.0.1:8787", token, {});
  if (!c) std::abort();
  return *c;
}

TEST(SharedClient, CopiesShareOneClientThatASignInReplaces) {
  SharedClient shared(client(std::nullopt));
  SharedClient account_thread = shared;
  const velmo_api_client::Client taken_by_a_call = shared.get();

  account_thread.set(client("velm_token"));
  EXPECT_EQ(shared.get().token(), "velm_token");
  EXPECT_EQ(taken_by_a_call.token(), std::nullopt);  // a call under way keeps its copy

  shared.set(client(std::nullopt));
  EXPECT_EQ(account_thread.get().token(), std::nullopt);
}

TEST(SharedClient, TakesCopiesWhileAnotherThreadReplacesIt) {
  SharedClient shared(client("a"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> odd{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto token = shared.get().token();
        if (token != "a" && token != "b") ++odd;
      }
    });
  }
  for (int i = 0; i < 200; ++i) shared.set(client(i % 2 ? "a" : "b"));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Fixtures
//-----------------------------------------------------------------------------------------------

std::string device_token(char fill) { return "velm_" + std::string(43, fill); }

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The background threads are never joined: the clocks they wait on live for the whole run.
FakeClock& lasting_clock(FakeClock::Mode mode) {
  static std::mutex m;
  static auto* clocks = new std::vector<FakeClock*>;  // never freed: reachable to the end
  std::lock_guard<std::mutex> lock(m);
  clocks->push_back(new FakeClock(mode));
  return *clocks->back();
}

// What the window's side saw: repaints and pages opened, with the thread each came from. Shared
// with the threads, which may outlive a test by a moment.
struct Seen {
  std::mutex m;
  std::vector<std::string> repaint_threads;
  std::vector<std::pair<std::string, std::string>> opened;  // address, thread
  std::optional<std::string> open_failure;                   // the opener fails with this

  std::size_t opened_count() {
    std::lock_guard<std::mutex> lock(m);
    return opened.size();
  }
  std::size_t repaints() {
    std::lock_guard<std::mutex> lock(m);
    return repaint_threads.size();
  }
};

// The fake service and web host, a settings folder, and the account worker over them. The
// account thread waits on `clock`; the start-up client's pauses jump.
class Rig {
 public:
  explicit Rig(FakeClock::Mode mode = FakeClock::Mode::Jump) : clock(lasting_clock(mode)) {}

  settings::Connection connection(std::optional<std::string> token = std::nullopt) const {
    settings::Connection c;
    c.server = service.url();
    c.web = web.url();
    c.web_source = settings::Source::Environment;
    c.token = std::move(token);
    if (c.token) c.token_source = settings::Source::SettingsFile;
    return c;
  }

  void start(settings::Connection c, bool with_settings = true) {
    auto made = velmo_api_client::Client::create(c.server, c.token, {});
    ASSERT_TRUE(made);
    shared.emplace(made->with_clock(lasting_clock(FakeClock::Mode::Jump)));
    std::optional<std::string> path;
    if (with_settings) path = settings_path();
    auto seen_here = seen;
    Opener recorder = [seen_here](const std::string& url) -> velmo::Result<Opened, std::string> {
      std::lock_guard<std::mutex> lock(seen_here->m);
      seen_here->opened.emplace_back(url, thread_name());
      if (seen_here->open_failure) return velmo::Err(*seen_here->open_failure);
      return Opened{};
    };
    AccountSetup setup{std::move(c), kWindow, path, *shared, opener ? opener : recorder, nullptr, &clock};
    worker.emplace(AccountWorker::spawn(std::move(setup), [seen_here] {
      std::lock_guard<std::mutex> lock(seen_here->m);
      seen_here->repaint_threads.push_back(thread_name());
    }));
  }

  std::string settings_path() const { return dir / "server.json"; }

  void ask(AccountRequest::Kind r) { worker->request(AccountRequest{std::move(r)}); }

  // The next update the window receives (real time, at most 10 s).
  AccountUpdate next() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (auto u = worker->try_update()) return std::move(*u);
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no update came";
        return {AccountUpdate::SignedOut{"(nothing came)"}};
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Waits (real time, at most 10 s) until the window's side has seen `done`; a failure names `what`.
  template <class Done>
  void wait_seen(Done done, const char* what) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << what;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  // Until the opener has been called n times in all.
  void wait_opened(std::size_t n) {
    wait_seen([&] { return seen->opened_count() >= n; }, "the page was not opened");
  }
  // Until n repaints have been asked for in all: each follows its update, which may come first.
  void wait_repaints(std::size_t n) {
    wait_seen([&] { return seen->repaints() >= n; }, "no repaint came");
  }

  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }

  StderrCapture err;
  FakeService service;
  FakeWeb web{service};
  FakeClock& clock;
  TempDir dir{"velmo-account"};
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  Opener opener;  // opens the pages in place of the recorder of `seen`, when set
  std::optional<SharedClient> shared;
  std::optional<AccountWorker> worker;  // last: dropped first
};

// Holds every answer of one route of the fake service until the test lets it go, so that the
// thread that called waits at a known point for as long as the test wants; then answers `reply`.
// Let go at the latest when dropped: keep it shorter-lived than the service.
class HeldRoute {
 public:
  HeldRoute(FakeService& service, const std::string& method, const std::string& path, Reply reply)
      : state_(std::make_shared<State>()) {
    service.route(method, path, [state = state_, reply = std::move(reply)](const RecordedRequest&) {
      std::unique_lock<std::mutex> lock(state->m);
      ++state->entered;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->released; });
      return reply;
    });
  }
  ~HeldRoute() { release(); }
  HeldRoute(const HeldRoute&) = delete;
  HeldRoute& operator=(const HeldRoute&) = delete;

  // Waits (real time, at most 10 s) until a request is held.
  bool wait_held() {
    std::unique_lock<std::mutex> lock(state_->m);
    return state_->cv.wait_for(lock, 10s, [&] { return state_->entered > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

velmo_protocol::MeResponse account_with(std::optional<std::int64_t> balance, std::optional<std::string> plan) {
  velmo_protocol::MeResponse me;
  me.principal = "user_7";
  me.email = "ana@example.com";
  me.device = velmo_protocol::MeDevice{"dev_9", "Studio", nlohmann::json::object()};
  me.plan = std::move(plan);
  me.balance_micro_credits = balance;
  return me;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The model
//-----------------------------------------------------------------------------------------------

TEST(LiveModel, EachSendTakesTheClientCurrentAtItsStart) {
  FakeService service;
  auto made = velmo_api_client::Client::create(service.url(), std::nullopt, {});
  ASSERT_TRUE(made);
  SharedClient shared(*made);
  LiveModel model(shared);
  velmo_protocol::AgentMessagesRequest request;
  request.client = kWindow;
  request.session_id = "session-1";

  auto first = model.send(request, [](auto) {}, velmo::Cancel());
  ASSERT_TRUE(first);
  shared.set(*velmo_api_client::Client::create(service.url(), device_token('m'), {}));
  auto second = model.send(request, [](auto) {}, velmo::Cancel());
  ASSERT_TRUE(second);

  auto calls = service.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].header("authorization"));
  EXPECT_EQ(calls[1].header("authorization"), "Bearer " + device_token('m'));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Check and credits
//-----------------------------------------------------------------------------------------------

TEST(AccountThread, CheckAtStartIsRetriedEveryTenSecondsUntilItSucceeds) {
  Rig rig(FakeClock::Mode::Held);
  rig.web.add_account(device_token('a'), account_with(2500000, "pro"));
  auto c = rig.connection(device_token('a'));
  c.signed_in_at = 1700000000;
  rig.start(c);
  for (int i = 0; i < 2; ++i)
    rig.service.script("GET", "/v1/me", Reply::error(403, "permission_error", "not now"));

  rig.ask(AccountRequest::Check{});
  const std::string refused = "HTTP 403 permission_error: not now [request-id req_fake_";
  EXPECT_EQ(rig.next().get<AccountUpdate::CheckFailed>()->text.rfind(refused, 0), 0u);
  ASSERT_TRUE(rig.clock.wait_for_sleep(1));
  rig.clock.advance(9s);
  EXPECT_EQ(rig.requests_to("/v1/me").size(), 1u);
  rig.clock.advance(1s);
  EXPECT_EQ(rig.next().get<AccountUpdate::CheckFailed>()->text.rfind(refused, 0), 0u);
  ASSERT_TRUE(rig.clock.wait_for_sleep(2));
  rig.clock.advance(10s);

  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::Account{Credits{"pro", std::nullopt, 2500000},
                                                              "ana@example.com", "Studio", "user_7", 1700000000}}));
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<velmo::Clock::Duration>{10s, 10s}));
  auto me = rig.requests_to("/v1/me");
  ASSERT_EQ(me.size(), 3u);
  EXPECT_EQ(me[2].header("authorization"), "Bearer " + device_token('a'));
  EXPECT_EQ(me[2].header("x-velmo-client"), "velmo-window/0.9.2");
  rig.wait_repaints(3);
  {
    std::lock_guard<std::mutex> lock(rig.seen->m);
    EXPECT_EQ(rig.seen->repaint_threads, std::vector<std::string>(3, "account"));
  }

  // A check answered 401 is not repeated: no timer is left behind.
  rig.service.script("GET", "/v1/me", Reply::error(401, "authentication_error", "revoked"));
  rig.ask(AccountRequest::Check{});
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignedOutByServer{}}));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.clock.sleepers(), 0u);
}

TEST(AccountThread, CreditsAreRefreshedOncePerBurst) {
  Rig rig(FakeClock::Mode::Held);
  rig.web.add_account(device_token('b'), account_with(-3, std::nullopt));
  rig.start(rig.connection(device_token('b')));

  // Three requests half a second apart: one refresh, 1.5 s after the last.
  for (std::size_t i = 1; i <= 3; ++i) {
    rig.ask(AccountRequest::RefreshCredits{});
    ASSERT_TRUE(rig.clock.wait_for_sleep(i));
    if (i < 3) rig.clock.advance(500ms);
  }
  rig.clock.advance(1400ms);
  EXPECT_TRUE(rig.requests_to("/v1/me").empty());
  rig.clock.advance(100ms);
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::Credits{Credits{std::nullopt, std::nullopt, -3}}}));
  EXPECT_EQ(rig.requests_to("/v1/me").size(), 1u);
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<velmo::Clock::Duration>(3, 1500ms)));

  // A failed refresh says nothing (500, retried once on the client's own clock); 401 says the
  // service signed the window out; no balance gives no credits. Each refresh is its own.
  rig.service.script("GET", "/v1/me", Reply::error(500, "api_error", "down"));
  rig.service.script("GET", "/v1/me", Reply::error(500, "api_error", "down"));
  rig.service.script("GET", "/v1/me", Reply::error(401, "authentication_error", "revoked"));
  rig.service.script("GET", "/v1/me", Reply::json(200, {{"principal", "user_7"}, {"plan", "pro"}}));
  std::size_t sleeps = 3;
  std::size_t calls = 1;
  for (std::size_t more : {2, 1, 1}) {
    rig.ask(AccountRequest::RefreshCredits{});
    ASSERT_TRUE(rig.clock.wait_for_sleep(++sleeps));
    rig.clock.advance(1500ms);
    ASSERT_TRUE(rig.service.wait_for_requests(calls += more, 10s));  // the refresh is under way
  }
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignedOutByServer{}}));
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::Credits{std::nullopt}}));
  EXPECT_EQ(rig.requests_to("/v1/me").size(), 5u);
}

TEST(AccountThread, ACheckDueWithARefreshRunsFirstAndDropsIt) {
  Rig rig(FakeClock::Mode::Held);
  rig.start(rig.connection());
  rig.service.script("GET", "/v1/me", Reply::error(403, "permission_error", "not now"));
  rig.ask(AccountRequest::Check{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CheckFailed>());
  ASSERT_TRUE(rig.clock.wait_for_sleep(1));
  rig.clock.advance(8500ms);
  rig.ask(AccountRequest::RefreshCredits{});  // due at the same instant as the check
  ASSERT_TRUE(rig.clock.wait_for_sleep(2));
  rig.clock.advance(1500ms);

  auto update = rig.next();
  ASSERT_TRUE(update.get<AccountUpdate::Account>());
  EXPECT_EQ(update.get<AccountUpdate::Account>()->principal, "anonymous");
  EXPECT_EQ(update.get<AccountUpdate::Account>()->credits, std::nullopt);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.clock.sleepers(), 0u);
  EXPECT_FALSE(rig.worker->try_update());
  EXPECT_EQ(rig.requests_to("/v1/me").size(), 2u);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The device sign-in
//-----------------------------------------------------------------------------------------------

TEST(SignIn, FromCodeToTokenToConfirmedAccount) {
  Rig rig;
  rig.start(rig.connection());
  rig.web.script_polls({{Outcome::Pending}, {Outcome::SlowDown}, {Outcome::Pending}, {Outcome::Granted}});
  const std::string page = rig.web.url() + "/device?code=WXYZ-2345";

  rig.ask(AccountRequest::SignIn{});
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::CodeReady{std::nullopt, "WXYZ-2345", rig.web.url() + "/device",
                                                                page}}));
  auto signed_in = rig.next();
  const std::string token = rig.web.issued_token();
  const std::int64_t now = rig.clock.unix_seconds();
  ASSERT_TRUE(signed_in.get<AccountUpdate::SignedIn>());
  EXPECT_EQ(*signed_in.get<AccountUpdate::SignedIn>(),
            (AccountUpdate::SignedIn{Credits{"pro", "2025-06-01T00:00:00Z", 12345678}, "photographer@example.com",
                                     rig.web.polled_names().back().empty() ? "Unnamed device"
                                                                           : rig.web.polled_names().back(),
                                     std::nullopt, now}));
  // The first poll one interval after the code; slow_down adds 5 s for good.
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<velmo::Clock::Duration>{5s, 5s, 10s, 10s}));
  {
    std::lock_guard<std::mutex> lock(rig.seen->m);
    EXPECT_EQ(rig.seen->opened, (std::vector<std::pair<std::string, std::string>>{{page, "account"}}));
  }

  // Kept on disk, and in the shared client that every later call takes.
  auto stored = settings::ServerSettings::read(rig.settings_path());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->token, token);
  EXPECT_EQ((*stored)->server, rig.service.url());
  EXPECT_EQ((*stored)->signed_in_at, settings::rfc3339_utc(now));
  EXPECT_EQ(rig.shared->get().token(), token);
  EXPECT_EQ(rig.requests_to("/v1/me").back().header("authorization"), "Bearer " + token);

  // The next check reports the sign-in time kept by the sign-in.
  rig.ask(AccountRequest::Check{});
  auto checked = rig.next();
  ASSERT_TRUE(checked.get<AccountUpdate::Account>());
  EXPECT_EQ(checked.get<AccountUpdate::Account>()->signed_in_at, now);
  EXPECT_EQ(rig.err.text().find(token), std::string::npos);
}

TEST(SignIn, EndsThatSendOneFailure) {
  ClosedPort closed_port;
  const std::string closed = closed_port.url();
  const std::string unreachable = "velmo.app could not be reached (";
  struct Case {
    const char* name;
    std::vector<FakeWeb::Step> polls;
    int hang_ups;  // token polls answered by a dropped connection, first
    std::uint64_t expires_in;
    std::string failure;  // the start of SignInFailed's text; empty: SignedIn
  } cases[] = {
      {"expired", {}, 0, 12, "The code expired before it was approved."},
      {"three unreachable polls", {}, 3, 900, unreachable},
      {"two unreachable polls are waited out", {{Outcome::Granted}}, 2, 900, ""},
      {"denied", {{Outcome::Denied}}, 0, 900, "The sign-in was denied on the page."},
      {"another answer", {{Outcome::Other}}, 0, 900, "The sign-in failed: server_confused (no idea)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.start(rig.connection());
    rig.web.set_code({"dc-0001", "WXYZ-2345", c.expires_in, 5, {}, {}});
    for (int i = 0; i < c.hang_ups; ++i) rig.service.script("POST", "/api/device/token", Reply::hang_up());
    rig.web.script_polls(c.polls);
    rig.ask(AccountRequest::SignIn{});
    ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
    auto end = rig.next();
    if (c.failure.empty()) {
      EXPECT_TRUE(end.get<AccountUpdate::SignedIn>());
    } else {
      ASSERT_TRUE(end.get<AccountUpdate::SignInFailed>());
      EXPECT_EQ(end.get<AccountUpdate::SignInFailed>()->text.rfind(c.failure, 0), 0u)
          << end.get<AccountUpdate::SignInFailed>()->text;
      EXPECT_EQ(rig.shared->get().token(), std::nullopt);
      EXPECT_FALSE(std::filesystem::exists(rig.settings_path()));
    }
  }

  // A web address that cannot be reached at all, and a page the opener cannot open.
  Rig rig;
  auto c = rig.connection();
  c.web = closed;
  rig.start(c);
  rig.ask(AccountRequest::SignIn{});
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignInFailed{unreachable + "no connection)"}}));
  rig.seen->open_failure = "no browser";
  rig.web.script_polls({{Outcome::Granted}});
  rig.worker.reset();
  rig.start(rig.connection());
  rig.ask(AccountRequest::SignIn{});
  EXPECT_EQ(rig.next().get<AccountUpdate::CodeReady>()->open_error, "no browser");
  EXPECT_TRUE(rig.next().get<AccountUpdate::SignedIn>());
}

TEST(SignIn, AConfirmingReadThatRefusesTheTokenRevokesAndForgetsIt) {
  Rig rig;
  rig.start(rig.connection());
  rig.web.script_polls({{Outcome::Granted}});
  rig.service.script("GET", "/v1/me", Reply::error(401, "authentication_error", "unknown token"));

  rig.ask(AccountRequest::SignIn{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignInFailed{
                            "Velmo's server (" + rig.service.url() + ") does not accept the sign-in from " +
                            rig.web.url() + "."}}));
  const std::string token = rig.web.issued_token();
  EXPECT_FALSE(rig.web.knows(token));
  auto revoked = rig.requests_to("/api/device/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("authorization"), "Bearer " + token);
  auto stored = settings::ServerSettings::read(rig.settings_path());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->token, std::nullopt);
  EXPECT_EQ((*stored)->server, rig.service.url());
  EXPECT_EQ(rig.shared->get().token(), std::nullopt);
  EXPECT_EQ(rig.err.text().find(token), std::string::npos);
}

TEST(SignIn, ConfirmationThatFailsOtherwiseKeepsTheSignInAndChecksLater) {
  Rig rig;
  rig.start(rig.connection(), /*with_settings=*/false);
  rig.web.script_polls({{Outcome::Granted}});
  rig.service.script("GET", "/v1/me", Reply::error(403, "permission_error", "later"));

  rig.ask(AccountRequest::SignIn{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
  auto signed_in = rig.next();
  ASSERT_TRUE(signed_in.get<AccountUpdate::SignedIn>());
  const auto& s = *signed_in.get<AccountUpdate::SignedIn>();
  EXPECT_EQ(s.credits, std::nullopt);
  EXPECT_EQ(s.email, "photographer@example.com");  // from the token's answer
  EXPECT_EQ(s.note, "There is no place to save the sign-in; it lasts until Velmo closes.");
  EXPECT_EQ(s.signed_in_at, 1700000005);  // the fake wall clock's start and one 5 s pause
  EXPECT_EQ(rig.shared->get().token(), rig.web.issued_token());

  // The check it asked for comes 10 s later.
  auto checked = rig.next();
  ASSERT_TRUE(checked.get<AccountUpdate::Account>());
  EXPECT_EQ(checked.get<AccountUpdate::Account>()->principal, "user_1");
  EXPECT_EQ(rig.clock.sleeps().back(), 10s);
}

TEST(SignIn, ABrowserThatFailsAfterTheOpenersWaitShowsTheAddressToType) {
  // With no browser to hand the page to, xdg-open gives up some seconds after the opener stopped
  // waiting for it: here a launcher that fails when the test lets it (the opener waits no time,
  // since the launcher cannot end before that anyway).
  Rig rig(FakeClock::Mode::Held);
  HeldLauncher launcher(3);
  rig.opener = [program = launcher.path()](const std::string& url) {
    return velmo_api_client::device::run_opener(program, url, 0ms);
  };
  rig.start(rig.connection());
  const std::string page = rig.web.url() + "/device?code=WXYZ-2345";
  const AccountUpdate::CodeReady opened{std::nullopt, "WXYZ-2345", rig.web.url() + "/device", page};
  state::AccountSide window;
  window.account.value = state::Account::SigningIn{};

  rig.ask(AccountRequest::SignIn{});
  auto code = rig.next();
  EXPECT_EQ(code, AccountUpdate{opened});
  window.account_update(code);
  ASSERT_TRUE(rig.clock.wait_for_sleep(1));  // waiting for the approval
  launcher.release();

  // The code again, as though the page had failed to open at once: the banner gives the address.
  auto failed = rig.next();
  AccountUpdate::CodeReady not_opened = opened;
  not_opened.open_error = launcher.path() + " exited with exit status: 3";
  EXPECT_EQ(failed, AccountUpdate{not_opened});
  window.account_update(failed);
  EXPECT_EQ(window.account, (state::Account{state::Account::CodeShown{"WXYZ-2345", rig.web.url() + "/device",
                                                                      page, /*open_failed=*/true}}));

  // The sign-in goes on to its end.
  rig.web.script_polls({{Outcome::Granted}});
  rig.clock.advance(5s);
  window.account_update(rig.next());
  EXPECT_TRUE(window.account.is<state::Account::SignedIn>());
}

TEST(SignIn, ALauncherEndingLaterChangesTheCodeOnlyByFailingWhileTheApprovalIsAwaited) {
  using velmo_api_client::device::Running;
  const Running::End failure = velmo::Err(std::string("/usr/bin/xdg-open exited with exit status: 3"));
  enum class When { BeforeTheCodeIsSent, WhileAwaited, AfterTheApproval, AfterACancel };
  struct Case {
    const char* name;
    When when;
    Running::End end;
    bool shown;  // the code comes again with the failure
  } cases[] = {
      {"fails before the code is sent", When::BeforeTheCodeIsSent, failure, true},
      {"ends well while the approval is awaited", When::WhileAwaited, {}, false},
      {"fails once approved, before the sign-in has ended", When::AfterTheApproval, failure, false},
      {"fails after a cancel", When::AfterACancel, failure, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(FakeClock::Mode::Held);
    auto [running, tell] = Running::make();
    rig.opener = [running = running](const std::string&) -> velmo::Result<Opened, std::string> {
      return Opened{running};
    };
    rig.start(rig.connection());
    if (c.when == When::BeforeTheCodeIsSent) tell(c.end);

    rig.ask(AccountRequest::SignIn{});
    auto code = rig.next();
    ASSERT_TRUE(code.get<AccountUpdate::CodeReady>());
    EXPECT_EQ(code.get<AccountUpdate::CodeReady>()->open_error, std::nullopt);
    ASSERT_TRUE(rig.clock.wait_for_sleep(1));  // the approval is awaited
    if (c.when == When::AfterTheApproval) {
      // The sign-in is held at its confirming read of the account, past the approval's wait:
      // the end told now is told after that wait, and before the sign-in's own last update.
      const auto account = nlohmann::json::parse(account_with(1, "pro").to_json());
      HeldRoute me(rig.service, "GET", "/v1/me", Reply::json(200, account));
      rig.web.script_polls({{Outcome::Granted}});
      rig.clock.advance(5s);
      ASSERT_TRUE(me.wait_held());
      tell(c.end);
      me.release();
      ASSERT_TRUE(rig.next().get<AccountUpdate::SignedIn>());
    } else if (c.when == When::AfterACancel) {
      // At once, whether or not the sign-in has ended yet; the next update is the check's.
      rig.ask(AccountRequest::CancelSignIn{});
      tell(c.end);
      rig.ask(AccountRequest::Check{});
      EXPECT_TRUE(rig.next().get<AccountUpdate::Account>());
    } else if (c.when == When::WhileAwaited) {
      tell(c.end);
    }

    // A report is sent as the end is told, on the telling thread.
    if (c.shown) {
      AccountUpdate::CodeReady again = *code.get<AccountUpdate::CodeReady>();
      again.open_error = failure.error();
      EXPECT_EQ(rig.next(), AccountUpdate{again});
    }
    EXPECT_FALSE(rig.worker->try_update());
  }
}

TEST(SignIn, CancelledFromTheBannerOrBySigningOut) {
  Rig rig(FakeClock::Mode::Held);
  rig.start(rig.connection());

  rig.ask(AccountRequest::SignIn{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
  ASSERT_TRUE(rig.clock.wait_for_sleep(1));  // the pause before the first poll
  rig.ask(AccountRequest::CancelSignIn{});
  rig.ask(AccountRequest::CancelSignIn{});  // nothing left to cancel
  rig.ask(AccountRequest::Check{});
  EXPECT_TRUE(rig.next().get<AccountUpdate::Account>());  // nothing came in between

  rig.ask(AccountRequest::SignIn{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
  ASSERT_TRUE(rig.clock.wait_for_sleep(2));
  rig.ask(AccountRequest::SignOut{});
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignedOut{std::nullopt}}));

  // Closing the window during a sign-in stops it without a poll.
  rig.ask(AccountRequest::SignIn{});
  ASSERT_TRUE(rig.next().get<AccountUpdate::CodeReady>());
  ASSERT_TRUE(rig.clock.wait_for_sleep(3));
  rig.worker.reset();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (rig.clock.sleepers() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.clock.sleepers(), 0u);
  EXPECT_TRUE(rig.requests_to("/api/device/token").empty());
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<velmo::Clock::Duration>(3, 5s)));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Sign-out
//-----------------------------------------------------------------------------------------------

TEST(SignOut, RevokesTheTokensInUseAndStoredAndForgetsThem) {
  ClosedPort closed_port;
  const std::string closed = closed_port.url();
  const std::string known = device_token('k');
  const std::string unknown = device_token('u');
  struct Case {
    const char* name;
    std::optional<std::string> in_use;
    std::string stored_file;     // server.json before; empty: none
    bool unreachable_web = false;
    std::optional<Reply> revoke_reply;
    std::vector<std::string> revoked;  // bearer tokens sent, in order
    std::optional<std::string> note;   // {web}: the web address
    std::optional<std::string> file_after;  // none: no file
  } cases[] = {
      {"the same token in use and stored is revoked once",
       known, R"({"token": ")" + known + R"(", "signed_in_at": "2025-05-15T09:30:00Z"})", false, std::nullopt,
       {known}, std::nullopt, std::nullopt},
      {"a token the host no longer knows (401) counts as revoked; the server stays",
       "from-the-environment", R"({"server": "https://api.example.com", "token": ")" + unknown + R"("})", false,
       std::nullopt, {unknown}, std::nullopt, "{\n  \"server\": \"https://api.example.com\"\n}\n"},
      {"an unreachable host",
       known, "", true, std::nullopt, {},
       "Signed out here. The sign-in was not revoked on velmo.app (velmo.app could not be reached): it works "
       "until you sign this computer out at {web}/account/devices.",
       std::nullopt},
      {"a refusal ending in a full stop",
       known, "", false, Reply::json(500, {{"error", "nope."}}), {known},
       "Signed out here. The sign-in was not revoked on velmo.app (The sign-in failed: nope): it works until "
       "you sign this computer out at {web}/account/devices.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.web.add_account(known, account_with(1, "basic"));
    auto conn = rig.connection(c.in_use);
    if (c.unreachable_web) conn.web = closed;
    if (!c.stored_file.empty()) {
      ASSERT_TRUE(velmo::files::write_atomic(rig.settings_path(), c.stored_file));
    }
    if (c.revoke_reply) rig.service.script("POST", "/api/device/revoke", *c.revoke_reply);
    const std::string web = conn.web;
    rig.start(conn);

    rig.ask(AccountRequest::SignOut{});
    auto update = rig.next();
    ASSERT_TRUE(update.get<AccountUpdate::SignedOut>());
    std::optional<std::string> note = c.note;
    if (note) note->replace(note->find("{web}"), 5, web);
    EXPECT_EQ(update.get<AccountUpdate::SignedOut>()->note, note);

    std::vector<std::string> revoked;
    for (const auto& r : rig.requests_to("/api/device/revoke")) revoked.push_back(r.header("authorization")->substr(7));
    EXPECT_EQ(revoked, c.revoked);
    if (c.file_after) {
      EXPECT_EQ(slurp(rig.settings_path()), *c.file_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(rig.settings_path()));
    }
    EXPECT_EQ(rig.shared->get().token(), std::nullopt);
    EXPECT_EQ(rig.err.text(), "");
  }

  // Without a support folder nothing is read or written: the token is forgotten for this run.
  Rig rig;
  rig.web.add_account(known, account_with(1, "basic"));
  rig.start(rig.connection(known), /*with_settings=*/false);
  rig.ask(AccountRequest::SignOut{});
  EXPECT_EQ(rig.next(), (AccountUpdate{AccountUpdate::SignedOut{std::nullopt}}));
  EXPECT_FALSE(rig.web.knows(known));
  EXPECT_TRUE(std::filesystem::is_empty(rig.dir.path()));
  rig.ask(AccountRequest::Check{});
  EXPECT_EQ(rig.next().get<AccountUpdate::Account>()->principal, "anonymous");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Web pages
//-----------------------------------------------------------------------------------------------

TEST(WebPages, OneTimeLinksAndTheirFallBacksToThePlainPage) {
  Rig rig;
  const std::string token = device_token('p');
  rig.web.add_account(token, account_with(1, "pro"));
  rig.start(rig.connection(token));
  const std::string web = rig.web.url();
  std::size_t opened = 0;
  auto last_opened = [&] {
    std::lock_guard<std::mutex> lock(rig.seen->m);
    return rig.seen->opened.back();
  };

  // The account page through a one-time link, on an "open page" thread.
  rig.ask(AccountRequest::OpenPage{"/account"});
  rig.wait_opened(++opened);
  const auto [link, thread] = last_opened();
  EXPECT_TRUE(velmo_api_client::device::is_link_to(web, link)) << link;
  EXPECT_EQ(thread, "open page");
  EXPECT_EQ(rig.requests_to("/v1/web-link").back().body,
            R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2"},"path":"/account"})");

  // Addresses and pages that never ask for a link.
  rig.ask(AccountRequest::OpenUrl{"https://example.com/a b"});
  rig.wait_opened(++opened);
  EXPECT_EQ(last_opened().first, "https://example.com/a b");
  rig.ask(AccountRequest::OpenPage{"/sign-up"});
  rig.wait_opened(++opened);
  EXPECT_EQ(last_opened().first, web + "/sign-up");
  EXPECT_EQ(rig.requests_to("/v1/web-link").size(), 1u);

  // A link request that fails opens the plain page, then says why on standard error.
  const std::string secret = web + "/link/" + std::string(43, 's');
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    std::optional<std::string> link;  // the host's link instead of its own
    std::string why;
  } cases[] = {
      {"a link elsewhere", std::nullopt, "https://elsewhere.example/link/" + std::string(43, 'e'),
       "the server's link is not a sign-in link on " + web},
      {"an error answer", Reply::error(403, "permission_error", "no links today"), std::nullopt,
       "HTTP 403 permission_error: no links today"},
      {"an answer cut short", Reply().header("request-id", "req_12").send(R"({"url": ")" + secret + R"(")"),
       std::nullopt, "unexpected response: parse error at line 1, column "},
      {"an answer of another shape", Reply::json(200, {{"url", secret}}), std::nullopt,
       "unexpected response: missing field `expires_in`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) rig.service.script("POST", "/v1/web-link", *c.reply);
    rig.web.set_link(c.link);
    rig.ask(AccountRequest::OpenPage{"account/devices"});
    rig.wait_opened(++opened);
    EXPECT_EQ(last_opened().first, web + "/account/devices");
    EXPECT_TRUE(rig.err.wait_for("velmo-window: opened " + web + "/account/devices without signing in: " + c.why))
        << rig.err.text();
  }
  EXPECT_TRUE(rig.err.wait_for("[request-id req_12]\n"));

  // A server that cannot be reached for the link.
  ClosedPort closed_port;
  const std::string closed = closed_port.url();
  rig.shared->set(*velmo_api_client::Client::create(closed, token, {}));
  rig.ask(AccountRequest::OpenPage{"/pricing"});
  rig.wait_opened(++opened);
  EXPECT_EQ(last_opened().first, web + "/pricing");
  EXPECT_TRUE(rig.err.wait_for("velmo-window: opened " + web +
                               "/pricing without signing in: connection error: "))
      << rig.err.text();

  // No token: the plain page, silently.
  rig.shared->set(*velmo_api_client::Client::create(rig.service.url(), std::nullopt, {}));
  rig.ask(AccountRequest::OpenPage{"/pricing"});
  rig.wait_opened(++opened);
  EXPECT_EQ(last_opened().first, web + "/pricing");
  EXPECT_EQ(rig.requests_to("/v1/web-link").size(), 5u);

  const std::string err = rig.err.text();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5);
  EXPECT_EQ(err.find("/link/"), std::string::npos) << err;
  EXPECT_EQ(err.find(token), std::string::npos);
}

TEST(WebPages, TheStandardErrorLineLeavesTheAnswerOut) {
  struct Case {
    std::string failure, line;
  } cases[] = {
      {"HTTP 401 authentication_error: unknown token", "HTTP 401 authentication_error: unknown token"},
      {"unexpected response: parse error at line 1, column 9: syntax error while parsing object - invalid "
       "literal; last read: '\"https://velmo.app/link/x'; expected '}': {\"url\" \"https://velmo.app/link/x\"} "
       "[request-id req_1]",
       "unexpected response: parse error at line 1, column 9: syntax error while parsing object - invalid "
       "literal [request-id req_1]"},
      {"unexpected response: invalid type: an integer, expected a string for `url`: {\"url\": 5, \"a\": "
       "\"https://velmo.app/link/x\"}",
       "unexpected response: invalid type: an integer, expected a string for `url`"},
      {"unexpected response: duplicate key \"https://velmo.app/link/x\": {...}",
       "unexpected response: an answer that is not a link"},
      // Only a plain word counts as the request id.
      {"unexpected response: x: <p>[request-id https://velmo.app/link/x]",
       "unexpected response: an answer that is not a link"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_body(c.failure), c.line);
}

}  // namespace
}  // namespace velmo_ui::account
