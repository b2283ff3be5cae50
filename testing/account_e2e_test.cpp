// The service account end to end against the fake service: device sign-in and sign-out, the
// stored settings, the account, one-time links and the update manifest.
//
// Index of this file:
// [SECTION] The fixture
// [SECTION] Device sign-in and sign-out
// [SECTION] One-time links
// [SECTION] The update manifest
// [SECTION] The service as scripts/run starts it

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/version.h"
#include "testing/fake_clock.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/run_service.h"
#include "testing/temp_dir.h"
#include "velmo_api_client/account.h"
#include "velmo_api_client/credits.h"
#include "velmo_api_client/device.h"
#include "velmo_api_client/settings.h"
#include "velmo_api_client/updates.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
namespace device = velmo_api_client::device;
namespace settings = velmo_api_client::settings;
using namespace std::chrono_literals;
using Outcome = FakeWeb::Outcome;

const velmo_protocol::ClientInfo kWindow{"velmo-window", "0.9.2", nlohmann::json::object()};

//-----------------------------------------------------------------------------------------------
// [SECTION] The fixture
//-----------------------------------------------------------------------------------------------

class AccountTest : public ::testing::Test {
 protected:
  device::DeviceAuth auth() {
    auto a = device::DeviceAuth::create(web.url(), kWindow);
    EXPECT_TRUE(a);
    a->with_clock(clock);
    return std::move(*a);
  }
  velmo_api_client::Client client(std::optional<std::string> token) {
    auto c = velmo_api_client::Client::create(service.url(), std::move(token), {});
    EXPECT_TRUE(c);
    return c->with_clock(clock);
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }

  FakeService service;
  FakeWeb web{service};
  FakeClock clock;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Device sign-in and sign-out
//-----------------------------------------------------------------------------------------------

TEST_F(AccountTest, SignInFromCodeToStoredToken) {
  ::testing::internal::CaptureStderr();
  web.script_polls({{Outcome::Pending}, {Outcome::SlowDown}, {Outcome::Pending}, {Outcome::Granted}});
  auto a = auth();
  auto code = a.request_code();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(code->user_code, "WXYZ-2345");
  EXPECT_EQ(code->interval, 5u);
  auto code_request = requests_to("/api/device/code").at(0);
  EXPECT_EQ(code_request.body, R"({"client":{"name":"velmo-window","version":"0.9.2"}})");
  EXPECT_EQ(code_request.header("content-type"), "application/json");

  Cancel cancel;
  auto token = a.wait_for_token(*code, "  Studio Mac \n", cancel);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(token->token, web.issued_token());
  EXPECT_TRUE(device::is_device_token(token->token));
  ASSERT_TRUE(token->device);
  EXPECT_EQ(token->device->name, "Studio Mac");
  // The first poll one interval after the start; slow_down adds 5 s for the rest of the wait.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{5s, 5s, 10s, 10s}));
  EXPECT_EQ(web.polled_names(), std::vector<std::string>(4, "Studio Mac"));
  EXPECT_EQ(requests_to("/api/device/token").at(0).body,
            R"({"client":{"name":"velmo-window","version":"0.9.2"},"device_code":"dc-0001","device_name":"Studio Mac"})");

  // Stored for the next start: server, token and time, owner-only, in the pretty form.
  std::string dir = fs::temp_directory_path() / ("velmo-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string path = dir + "/server.json";
  auto connection = settings::Connection::resolve(service.url(), std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt);
  auto stored = settings::ServerSettings::update(
      path, [&](settings::ServerSettings& s) { connection.store(s, token->token, 1747301400); });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(slurp(path), "{\n  \"server\": \"" + service.url() + "\",\n  \"token\": \"" + token->token +
                             "\",\n  \"signed_in_at\": \"2025-05-15T09:30:00Z\"\n}\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start reads it back and describes it without the token.
  auto next = settings::connect(std::nullopt, path);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->token, token->token);
  EXPECT_EQ(next->signed_in_at, 1747301400);
  EXPECT_EQ(next->describe(), service.url() + " (from server.json; with a token)");
  fs::remove_all(dir);

  // /v1/me with the new token reads the account.
  auto me = client(token->token).me(kWindow);
  ASSERT_TRUE(me) << me.error().to_string();
  EXPECT_EQ(me->principal, "user_1");
  EXPECT_EQ(me->plan, "pro");
  EXPECT_EQ(me->balance_micro_credits, 12345678);
  ASSERT_TRUE(me->device);
  EXPECT_EQ(me->device->name, "Studio Mac");
  auto me_request = requests_to("/v1/me").at(0);
  EXPECT_EQ(me_request.method, "GET");
  EXPECT_EQ(me_request.header("x-velmo-client"), "velmo-window/0.9.2");
  EXPECT_EQ(me_request.header("authorization"), "Bearer " + token->token);
  EXPECT_FALSE(me_request.header("x-velmo-call-id"));

  // Sign-out: the first revocation revokes, the second finds the token unknown (401): both done.
  auto revoked = a.revoke(token->token);
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(*revoked);
  EXPECT_FALSE(web.knows(token->token));
  auto again = a.revoke(token->token);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  auto revoke_request = requests_to("/api/device/revoke").at(0);
  EXPECT_EQ(revoke_request.body, "");
  EXPECT_FALSE(revoke_request.header("content-type").has_value());
  EXPECT_EQ(revoke_request.header("authorization"), "Bearer " + token->token);

  // The revoked token is refused by the API server now.
  auto refused = client(token->token).me(kWindow);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(velmo_api_client::says_unauthorized(refused.error().to_string()));

  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(token->token), std::string::npos);
}

TEST_F(AccountTest, TokenWaitOutcomes) {
  struct Case {
    std::vector<FakeWeb::Step> steps;
    std::optional<std::string> error;  // none: a token
    std::vector<Clock::Duration> sleeps;
  } cases[] = {
      {{{Outcome::Throttled, 30}, {Outcome::Pending}, {Outcome::Throttled}, {Outcome::Granted}},
       std::nullopt, {5s, 30s, 5s, 5s}},
      {{{Outcome::Pending}, {Outcome::Expired}}, "The code expired before it was approved.", {5s, 5s}},
      {{{Outcome::Denied}}, "The sign-in was denied on the page.", {5s}},
      {{{Outcome::Consumed}}, "The code is no longer valid (already used, or expired).", {5s}},
      {{{Outcome::Other}}, "The sign-in failed: server_confused (no idea)", {5s}},
  };
  for (const auto& c : cases) {
    FakeClock fresh;
    web.script_polls(c.steps);
    auto a = auth();
    a.with_clock(fresh);
    auto code = a.request_code();
    ASSERT_TRUE(code);
    Cancel cancel;
    auto token = a.wait_for_token(*code, "", cancel);
    if (c.error) {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().text(), *c.error);
    } else {
      EXPECT_TRUE(token);
    }
    EXPECT_EQ(fresh.sleeps(), c.sleeps);
  }
  // No device name: no "device_name" key.
  EXPECT_EQ(requests_to("/api/device/token").back().body.find("device_name"), std::string::npos);
}

// A web host that drops each kept-alive connection as the next poll arrives on it: every poll
// reaches it once, never twice behind the sign-in's back (a token handed out on a lost answer
// would be refused on the repeated poll).
TEST_F(AccountTest, PollsAreNotRepeatedWhenTheHostDropsAConnection) {
  service.reset_reused_connections(10);
  web.script_polls({{Outcome::Pending}, {Outcome::Pending}, {Outcome::Granted}});
  auto a = auth();
  auto code = a.request_code();
  ASSERT_TRUE(code) << code.error().text();
  Cancel cancel;
  auto token = a.wait_for_token(*code, "", cancel);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(requests_to("/api/device/token").size(), 3u);
}

TEST_F(AccountTest, CodeLifetimeAndInterval) {
  struct Case {
    std::uint64_t expires_in;
    std::optional<std::uint64_t> interval;
    std::size_t polls;
    Clock::Duration pause;
  } cases[] = {
      {0, 5, 0, 5s},       // expired before any poll
      {12, 5, 2, 5s},      // polls at 5 s and 10 s; a third would fall at 15 s
      {3, 0, 2, 1s},       // an interval of 0 polls every second
      {7300, 10000, 2, 3600s},
      {11, std::nullopt, 2, 5s},
  };
  for (const auto& c : cases) {
    FakeClock fresh;
    web.set_code({"dc-0001", "WXYZ-2345", c.expires_in, c.interval, {}, {}});
    auto a = auth();
    a.with_clock(fresh);
    auto code = a.request_code();
    ASSERT_TRUE(code);
    Cancel cancel;
    auto token = a.wait_for_token(*code, "", cancel);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind(), device::SignInError::Kind::Expired);
    EXPECT_EQ(fresh.sleeps(), std::vector<Clock::Duration>(c.polls, c.pause)) << c.expires_in;
  }
}

TEST_F(AccountTest, CancelEndsTheWaitPromptly) {
  // During a pause between polls (5 s on held virtual time): no poll is made, the time stays.
  FakeClock held(FakeClock::Mode::Held);
  auto a = auth();
  a.with_clock(held);
  auto code = a.request_code();
  ASSERT_TRUE(code);
  Cancel cancel;
  std::thread stopper([&] {
    held.wait_for_sleep(1);
    cancel.cancel();
  });
  const auto started = held.now();
  auto token = a.wait_for_token(*code, "Mac", cancel);
  stopper.join();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "The sign-in was cancelled.");
  EXPECT_EQ(held.sleeps(), std::vector<Clock::Duration>{5s});
  EXPECT_EQ(held.now(), started);
  EXPECT_TRUE(requests_to("/api/device/token").empty());

  // During a poll that the host never answers.
  service.script("POST", "/api/device/token", Reply::silence());
  auto b = auth();
  Cancel cancel2;
  const auto expected = service.requests().size() + 1;
  std::thread stopper2([&] {
    service.wait_for_requests(expected, 5s);
    while (cancel2.listeners() == 0) std::this_thread::yield();  // the answer is awaited
    cancel2.cancel();
  });
  auto token2 = b.wait_for_token(*code, "Mac", cancel2);
  stopper2.join();
  ASSERT_FALSE(token2);
  EXPECT_EQ(token2.error().kind(), device::SignInError::Kind::Cancelled);
  EXPECT_TRUE(service.wait_for_hangups(1, 5s));
}

TEST_F(AccountTest, UnreachableHostIsWaitedOutTwice) {
  auto code = auth().request_code();
  ASSERT_TRUE(code);
  ClosedPort closed_port;
  const std::string closed = closed_port.url();
  auto a = device::DeviceAuth::create(closed, kWindow);
  ASSERT_TRUE(a);
  a->with_clock(clock);
  Cancel cancel;
  auto token = a->wait_for_token(*code, "", cancel);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "velmo.app could not be reached (no connection)");
  EXPECT_EQ(clock.sleeps().size(), 3u);

  auto revoke = a->revoke("velm_x");
  ASSERT_FALSE(revoke);
  EXPECT_EQ(revoke.error().kind(), device::SignInError::Kind::Unreachable);
}

TEST_F(AccountTest, CodeAndRevokeFailures) {
  auto a = auth();
  service.script("POST", "/api/device/code", Reply::json(429, {{"error", "slow"}}).header("retry-after", "61"));
  EXPECT_EQ(a.request_code().error().text(),
            "Too many sign-in codes were asked for from this address; try again in 2 minutes.");
  service.script("POST", "/api/device/code", Reply::json(200, {{"device_code", "x"}}));
  EXPECT_EQ(a.request_code().error().text(), "The sign-in failed: an answer of another shape (line 1)");
  Reply html;
  html.status = 502;
  html.send("<html>bad gateway</html>");
  service.script("POST", "/api/device/code", html);
  EXPECT_EQ(a.request_code().error().text(), "The sign-in failed: HTTP 502");

  web.set_code({"dc", "U", 60, 5, std::nullopt, std::string("http://example.com/device")});
  auto refused = a.request_code();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("The sign-in failed: the sign-in page: ", 0), 0u);
  EXPECT_NE(refused.error().text().find("plain http is only for a server on this computer"), std::string::npos);

  service.script("POST", "/api/device/revoke", Reply::json(500, {{"oops", true}}));
  EXPECT_EQ(a.revoke("velm_x").error().text(), "The sign-in failed: HTTP 500");
  auto before = service.requests().size();
  EXPECT_EQ(a.revoke("velm_\nx").error().text(), "The sign-in failed: the token is not a header value");
  EXPECT_EQ(service.requests().size(), before);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] One-time links
//-----------------------------------------------------------------------------------------------

TEST_F(AccountTest, OpenWebPage) {
  const std::string token = "velm_" + std::string(43, 'k');
  velmo_protocol::MeResponse me;
  me.principal = "user_2";
  web.add_account(token, me);
  std::vector<std::string> opened;
  device::Opener recorder = [&](const std::string& url) -> Result<device::Opened, std::string> {
    opened.push_back(url);
    return device::Opened{};
  };

  // A device token and a page that allows it: the one-time link.
  auto signed_page = device::open_web_page(client(token), kWindow, web.url() + "/", "account", recorder);
  EXPECT_TRUE(signed_page.signed_link);
  EXPECT_TRUE(signed_page.opened);
  EXPECT_EQ(signed_page.page, web.url() + "/account");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(device::is_link_to(web.url(), opened[0])) << opened[0];
  auto link_request = requests_to("/v1/web-link").at(0);
  EXPECT_EQ(link_request.body,
            R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2"},"path":"/account"})");

  // No device token, or a page without links: the plain page, no request.
  auto links_before = requests_to("/v1/web-link").size();
  auto plain = device::open_web_page(client("not-a-device-token"), kWindow, web.url(), "/pricing", recorder);
  EXPECT_FALSE(plain.signed_link);
  EXPECT_FALSE(plain.reason);
  EXPECT_EQ(opened.back(), web.url() + "/pricing");
  auto sign_up = device::open_web_page(client(token), kWindow, web.url(), "/sign-up", recorder);
  EXPECT_FALSE(sign_up.reason);
  EXPECT_EQ(opened.back(), web.url() + "/sign-up");
  EXPECT_EQ(requests_to("/v1/web-link").size(), links_before);

  // A link elsewhere, or a failed link request: the plain page and the reason.
  web.set_link("https://elsewhere.example/link/" + std::string(43, 'a'));
  auto elsewhere = device::open_web_page(client(token), kWindow, " " + web.url() + " ", "//pricing", recorder);
  EXPECT_FALSE(elsewhere.signed_link);
  EXPECT_EQ(elsewhere.reason, "the server's link is not a sign-in link on " + web.url());
  EXPECT_EQ(opened.back(), web.url() + "/pricing");
  web.set_link(std::nullopt);
  auto unknown = device::open_web_page(client("velm_" + std::string(43, 'u')), kWindow, web.url(),
                                       "/account/devices", recorder);
  EXPECT_FALSE(unknown.signed_link);
  ASSERT_TRUE(unknown.reason);
  EXPECT_NE(unknown.reason->find("HTTP 401 "), std::string::npos);
  EXPECT_EQ(opened.back(), web.url() + "/account/devices");

  // The opener's failure is handed back.
  auto failing = device::open_web_page(std::nullopt, kWindow, web.url(), "/pricing",
                                       [](const std::string&) -> Result<device::Opened, std::string> {
                                         return Err(std::string("no browser"));
                                       });
  ASSERT_FALSE(failing.opened);
  EXPECT_EQ(failing.opened.error(), "no browser");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The update manifest
//-----------------------------------------------------------------------------------------------

TEST_F(AccountTest, Manifest) {
  namespace updates = velmo_api_client::updates;
  const std::string address = web.url() + "/download/latest.json";
  const std::string manifest = R"({"mac": {"version": "0.9.3"}, "notes": "x"})";

  for (int redirects : {0, 1, 2}) {
    web.publish_manifest({manifest, redirects});
    auto latest = updates::fetch_manifest(address);
    ASSERT_TRUE(latest) << redirects << ": " << latest.error();
    EXPECT_EQ(*latest, "0.9.3");
  }
  EXPECT_EQ(requests_to("/download/latest.json").back().header("accept"), "application/json");

  web.publish_manifest({manifest, 3});
  auto too_many = updates::fetch_manifest(address);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().rfind(address + ": ", 0), 0u);
  EXPECT_NE(too_many.error().find("too many redirects"), std::string::npos) << too_many.error();
  EXPECT_TRUE(requests_to("/download/hop/3").empty());

  web.publish_manifest({manifest, 1, false, true});
  auto off_origin = updates::fetch_manifest(address);
  ASSERT_FALSE(off_origin);
  EXPECT_NE(off_origin.error().find("a redirect to an address that is not https://"), std::string::npos)
      << off_origin.error();

  std::string padded = R"({"mac": {"version": "0.9.3"}, "pad": ")";
  auto sized = [&](std::size_t n) { return padded + std::string(n - padded.size() - 2, 'x') + "\"}"; };
  for (bool chunked : {false, true}) {
    web.publish_manifest({sized(65537), 0, chunked});
    auto big = updates::fetch_manifest(address);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), address + ": the manifest is too large");
    web.publish_manifest({sized(65536), 0, chunked});
    auto exact = updates::fetch_manifest(address);
    ASSERT_TRUE(exact) << exact.error();
  }

  web.publish_manifest({"", 0});
  EXPECT_EQ(updates::fetch_manifest(address).error(), address + ": HTTP 404");
  web.publish_manifest({R"({"mac": {"version": "1.0"}})"});
  EXPECT_EQ(updates::fetch_manifest(address).error(), address + ": mac.version \"1.0\" is not X.Y.Z");

  // The web base's manifest; an override to plain http elsewhere is refused before sending.
  web.publish_manifest({manifest});
  ::unsetenv("VELMO_UPDATE_MANIFEST");
  auto latest = updates::latest_for_this_platform(web.url() + "/");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(*latest, "0.9.3");
  ::setenv("VELMO_UPDATE_MANIFEST", " http://example.com/latest.json ", 1);
  auto before = service.requests().size();
  auto refused = updates::latest_for_this_platform(web.url());
  ::unsetenv("VELMO_UPDATE_MANIFEST");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("plain http is only for a server on this computer"), std::string::npos);
  EXPECT_EQ(service.requests().size(), before);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The service as scripts/run starts it
//-----------------------------------------------------------------------------------------------

// The service as scripts/run starts it: it wants a sign-in, keeps the devices it signed in for its
// next start, and publishes this build's version.
TEST(RunService, ASecondStartKnowsTheDeviceSignedInBeforeAndOffersNoUpdate) {
  FakeClock clock;
  TempDir dir{"run-service"};
  const std::string accounts = dir / "accounts.json";
  auto client = [&](const std::string& url, std::optional<std::string> token) {
    return velmo_api_client::Client::create(url, std::move(token), {})->with_clock(clock);
  };
  std::string token;
  {
    FakeService service;
    FakeWeb web(service);
    serve_for_run(service, web, accounts);
    auto anonymous = client(service.url(), std::nullopt).me(kWindow);
    ASSERT_FALSE(anonymous);
    EXPECT_NE(anonymous.error().to_string().find("HTTP 401"), std::string::npos) << anonymous.error().to_string();

    auto auth = device::DeviceAuth::create(web.url(), kWindow);
    ASSERT_TRUE(auth);
    auth->with_clock(clock);
    auto code = auth->request_code();
    ASSERT_TRUE(code) << code.error().text();
    Cancel cancel;
    auto granted = auth->wait_for_token(*code, "Studio", cancel);
    ASSERT_TRUE(granted) << granted.error().text();
    token = granted->token;
    struct stat st;
    ASSERT_EQ(::stat(accounts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the tokens
  }

  FakeService service;
  FakeWeb web(service);
  serve_for_run(service, web, accounts);
  auto me = client(service.url(), token).me(kWindow);
  ASSERT_TRUE(me) << me.error().to_string();
  EXPECT_EQ(me->email, "photographer@example.com");
  ::unsetenv("VELMO_UPDATE_MANIFEST");
  auto latest = velmo_api_client::updates::latest_for_this_platform(web.url());
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(*latest, std::string(velmo::kVersion));
  EXPECT_FALSE(velmo_api_client::updates::is_newer(velmo::kVersion, latest->value_or("")));
}

// The service as scripts/run starts it, in one run: the window signs out and in as often as the
// photographer likes, the account's month ends with the current month, and every answered call
// takes its cost from the credits.
TEST(RunService, SignsInAgainAfterEachSignOutAndChargesEachAnswer) {
  FakeClock clock;
  clock.set_wall_seconds(1797336000);  // 2026-12-15T12:00:00Z
  FakeService service;
  FakeWeb web(service);
  serve_for_run(service, web, "", clock);
  auto auth = device::DeviceAuth::create(web.url(), kWindow);
  ASSERT_TRUE(auth);
  auth->with_clock(clock);
  std::string token;
  for (int round = 0; round < 3; ++round) {
    if (!token.empty()) {
      auto revoked = auth->revoke(token);  // the sign-out
      ASSERT_TRUE(revoked) << round;
      EXPECT_FALSE(*revoked) << round;
    }
    auto code = auth->request_code();
    ASSERT_TRUE(code) << code.error().text();
    Cancel cancel;
    auto granted = auth->wait_for_token(*code, "Studio", cancel);
    ASSERT_TRUE(granted) << round << ": " << granted.error().text();
    token = granted->token;
  }
  EXPECT_EQ(web.polled_names().size(), 6u);  // each code pending once, then granted

  auto client = velmo_api_client::Client::create(service.url(), token, {})->with_clock(clock);
  struct Month {
    std::int64_t now;
    const char* ends;
  } months[] = {
      {1797336000, "2027-01-01T00:00:00Z"},  // December: the year turns
      {1801439999, "2027-02-01T00:00:00Z"},  // the last second of January
      {1801440000, "2027-03-01T00:00:00Z"},  // February's first
  };
  for (const auto& m : months) {
    clock.set_wall_seconds(m.now);
    auto me = client.me(kWindow);
    ASSERT_TRUE(me) << me.error().to_string();
    EXPECT_EQ(me->period_end, m.ends) << m.now;
    EXPECT_EQ(me->balance_micro_credits, 12345678);
  }

  // "Make it brighter" is answered with a tool call of 10 input and 40 output tokens; at 2000 and
  // 10000 nano-dollars a token that is 420 micro-dollars, 42000 micro-credits.
  const std::string ask =
      R"({"messages":[{"role":"user","content":[{"type":"text","text":"Make it brighter"}]}]})";
  for (int turn = 1; turn <= 2; ++turn) {
    auto answer = client.send("/v1/agent/messages", kWindow.header(), std::nullopt, std::nullopt,
                              std::make_shared<const std::string>(ask));
    ASSERT_TRUE(answer) << answer.error().to_string();
    auto me = client.me(kWindow);
    ASSERT_TRUE(me) << me.error().to_string();
    EXPECT_EQ(me->balance_micro_credits, 12345678 - turn * 42000) << turn;
  }

  // The credits are the user's: signed out and in again, the balance is what was left.
  ASSERT_TRUE(auth->revoke(token));
  auto code = auth->request_code();
  ASSERT_TRUE(code) << code.error().text();
  Cancel cancel;
  auto granted = auth->wait_for_token(*code, "Studio", cancel);
  ASSERT_TRUE(granted) << granted.error().text();
  auto me = velmo_api_client::Client::create(service.url(), granted->token, {})->with_clock(clock).me(kWindow);
  ASSERT_TRUE(me) << me.error().to_string();
  EXPECT_EQ(me->balance_micro_credits, 12345678 - 2 * 42000);
}

}  // namespace
}  // namespace velmo::testing
