#include "velmo_api_client/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_service.h"

namespace velmo_api_client {
namespace {

using namespace std::chrono_literals;
using velmo::testing::ClosedPort;
using velmo::testing::FakeClock;
using velmo::testing::FakeService;
using velmo::testing::RecordedRequest;
using velmo::testing::Reply;

Bytes body_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(CheckUrl, AcceptsHttpsAndLocalHttpOnly) {
  struct Case {
    const char* url;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"https://api.velmo.app", nullptr},
      {"HTTPS://api.velmo.app/base/", nullptr},
      {"http://localhost:8787", nullptr},
      {"http://LocalHost", nullptr},
      {"http://127.0.0.1:9", nullptr},
      {"http://127.200.3.4", nullptr},
      {"http://[::1]:8080/x", nullptr},
      {"http://example.com", "plain http is only for a server on this computer; use https://"},
      {"http://128.0.0.1", "plain http is only for a server on this computer; use https://"},
      {"ftp://example.com", "the server URL must start with https://"},
      {"localhost:8787", "the server URL must start with https://"},
      {"api.velmo.app", "the server URL must start with https://"},
      {"", "the server URL must start with https://"},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.url);
    if (!c.reason) {
      EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error().to_string(), std::string("server URL \"") + c.url + "\": " + c.reason);
    }
  }
  // With its scheme written, a malformed address gets the parser's own reason.
  auto parse_failure = check_url("https://[::1");
  ASSERT_FALSE(parse_failure.has_value());
  EXPECT_EQ(parse_failure.error().to_string().rfind("server URL \"https://[::1\": ", 0), 0u);
  EXPECT_EQ(parse_failure.error().to_string().find("must start with"), std::string::npos)
      << parse_failure.error().to_string();
}

TEST(Client, EndpointJoinsBaseWithoutItsTrailingSlashes) {
  auto a = Client::create("https://h.example/", std::nullopt, {});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->endpoint("/v1/me")->text(), "https://h.example/v1/me");
  auto b = Client::create("https://h.example/api//", std::nullopt, {});
  EXPECT_EQ(b->endpoint("/v1/me")->text(), "https://h.example/api/v1/me");
  EXPECT_FALSE(Client::create("http://example.com", std::nullopt, {}).has_value());
}

TEST(Client, DeviceTokenForm) {
  const std::string good = "velm_" + std::string(43, 'a');
  EXPECT_TRUE(Client::create("https://h", good, {})->has_device_token());
  EXPECT_FALSE(Client::create("https://h", good + "b", {})->has_device_token());
  EXPECT_FALSE(Client::create("https://h", "velm_" + std::string(42, 'a') + "!", {})->has_device_token());
  EXPECT_FALSE(Client::create("https://h", std::nullopt, {})->has_device_token());
}

TEST(HeaderReaders, RetryAfterAndRequestId) {
  struct Case {
    const char* value;
    std::optional<long long> ms;
  } cases[] = {{"2", 2000},       {"2.5", 2500},  {"1e1", 10000}, {" 3 ", 3000},
               {"0", 0},          {"-0", 0},      {"-1", {}},     {"NaN", {}},
               {"inf", {}},       {"soon", {}},   {"100000", 86400000},
               {"Wed, 21 Oct 2015 07:28:00 GMT", {}}};
  for (const auto& c : cases) {
    auto r = retry_after({{"retry-after", c.value}});
    if (c.ms) {
      ASSERT_TRUE(r.has_value()) << c.value;
      EXPECT_EQ(r->count(), *c.ms) << c.value;
    } else {
      EXPECT_FALSE(r.has_value()) << c.value;
    }
  }
  EXPECT_EQ(retry_after({{"retry-after", "1"}, {"retry-after", "9"}})->count(), 1000);
  EXPECT_EQ(request_id({{"request-id", "req_1"}}), "req_1");
  EXPECT_EQ(request_id({{"request-id", ""}}), "");
  EXPECT_EQ(request_id({{"request-id", "r\x01"}}), std::nullopt);
  EXPECT_EQ(request_id({{"request-id", "r\xC3\xA9"}}), std::nullopt);
  EXPECT_EQ(request_id({}), std::nullopt);
}

// The send loop against the fake service, its waits on virtual time.
class SendLoop : public ::testing::Test {
 protected:
  Client client(std::optional<std::string> token = std::nullopt, ClientTimeouts t = {}) {
    auto c = Client::create(service.url(), std::move(token), t);
    EXPECT_TRUE(c.has_value());
    return c->with_clock(clock);
  }
  std::vector<double> sleeps() const {
    std::vector<double> out;
    for (auto d : clock.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }
  void script(Reply r) { service.script("GET", "/v1/me", std::move(r)); }
  static Reply busy(std::optional<std::string> retry_after = std::nullopt) {
    auto r = Reply::error(409, "call_in_progress", "this call is still running");
    if (retry_after) r.header("retry-after", *retry_after);
    return r;
  }
  static Reply ok() { return Reply::json(200, {{"ok", true}}); }

  FakeService service;
  FakeClock clock;
};

TEST_F(SendLoop, SendsTheServiceHeadersAndToken) {
  script(ok());
  auto r = client(" tok ").send("/v1/me", "velmo-window/0.9.2", std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->status(), 200);
  auto req = service.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/me");
  EXPECT_EQ(req.header("x-velmo-client"), "velmo-window/0.9.2");
  // (HTTP drops the value's trailing space on reading; the leading one shows it was kept.)
  EXPECT_EQ(req.header("authorization"), "Bearer  tok");
  EXPECT_EQ(req.count("x-velmo-call-id"), 0u);
  EXPECT_EQ(req.count("content-type"), 0u);
}

TEST_F(SendLoop, PostsTheBodyWithItsCallId) {
  service.script("POST", "/v1/thing", ok());
  const auto id = velmo::uuid::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  auto r = client().send("/v1/thing", "c/1", id, std::nullopt, body_of("{\"a\":1}"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  auto req = service.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, "{\"a\":1}");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("x-velmo-call-id"), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

// Header values with control bytes never reach the wire: the header is left out.
TEST_F(SendLoop, LeavesOutHeadersWithControlBytes) {
  script(ok());
  script(ok());
  ASSERT_TRUE(client("   ").send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr).has_value());
  auto c = client("tok\nen");
  ASSERT_TRUE(c.attempt(*c.endpoint("/v1/me"), "c\r/1", "id\x7f", std::nullopt, nullptr).has_value());
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].count("authorization"), 0u);
  EXPECT_EQ(reqs[1].count("authorization"), 0u);
  EXPECT_EQ(reqs[1].count("x-velmo-client"), 0u);
  EXPECT_EQ(reqs[1].count("x-velmo-call-id"), 0u);
}

TEST_F(SendLoop, BusyAnswersAreWaitedOut) {
  script(busy());
  script(busy("0"));
  script(busy("100000"));
  script(ok());
  auto r = client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(sleeps(), (std::vector<double>{0.5, 0.0, 30.0}));
}

TEST_F(SendLoop, BusyAnswersAreGivenUpAfterTheBusyLimit) {
  service.route("GET", "/v1/me", [](const RecordedRequest&) { return busy(); });
  auto r = client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string().rfind("HTTP 409 call_in_progress: this call is still running [request-id", 0), 0u);
  auto s = sleeps();
  ASSERT_EQ(s.size(), 75u);  // 15 of 0.5 s, then 15 s until 900 s have passed
  EXPECT_EQ(s[14], 0.5);
  EXPECT_EQ(s[15], 15.0);
  EXPECT_EQ(service.requests().size(), 76u);
}

TEST_F(SendLoop, GeneralRetryHonoursRetryAfterUpToTheLimit) {
  script(Reply::error(503, "overloaded_error", "busy").header("retry-after", "20"));
  script(ok());
  ASSERT_TRUE(client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr).has_value());
  EXPECT_EQ(sleeps(), std::vector<double>{20.0});

  script(Reply::error(503, "overloaded_error", "busy").header("retry-after", "40").header("request-id", "req_9"));
  script(ok());
  auto r = client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "HTTP 503 overloaded_error: busy [request-id req_9]");
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(SendLoop, GatewayTimeoutsAreRetriedOnlyWithACallId) {
  for (int i = 0; i < 3; ++i) script(Reply::error(504, "timeout", "gateway"));
  const auto id = velmo::uuid::Uuid::random();
  auto r = client().send("/v1/me", "c/1", id, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().api()->status, 504);
  EXPECT_EQ(sleeps(), (std::vector<double>{0.5, 0.5}));
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(q.header("x-velmo-call-id"), id.to_string());

  script(Reply::error(504, "timeout", "gateway"));
  ASSERT_FALSE(client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr).has_value());
  EXPECT_EQ(service.requests().size(), 4u);
}

// Whether a call goes out again is decided by the pauses the client takes between its attempts;
// on a busy machine an attempt may give up before its request has even reached the service.
TEST_F(SendLoop, OwnDeadlineRetriedOnlyWithACallId) {
  ClientTimeouts t;
  t.response = 150ms;
  service.route("GET", "/v1/me", [](const RecordedRequest&) { return Reply::silence(); });
  auto r = client(std::nullopt, t).send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<anthropic::error::Timeout>());
  EXPECT_EQ(r.error().to_string(), "no response from Velmo's server within 0 s");
  EXPECT_EQ(sleeps(), std::vector<double>{});

  r = client(std::nullopt, t).send("/v1/me", "c/1", velmo::uuid::Uuid::random(), std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<anthropic::error::Timeout>());
  EXPECT_EQ(sleeps(), (std::vector<double>{0.5, 0.5}));  // two more attempts
}

// A stand-in for the network whose every transfer ends in one failure: at once, or as libcurl ends
// a transfer whose overall time-out has passed (the time-out waited out, then the failure).
class FailingNetwork : public transport::Runtime {
 public:
  FailingNetwork(transport::Failure failure, bool at_time_out)
      : failure_(std::move(failure)), at_time_out_(at_time_out) {}
  std::unique_ptr<transport::Transfer> begin(transport::Request request) override {
    if (at_time_out_) velmo::system_clock().sleep(request.overall_timeout.value_or(0ms));
    return failed(failure_);
  }

 private:
  transport::Failure failure_;
  bool at_time_out_;
};

// The caller's time-out is both the transfer's overall time-out and the attempt's deadline: a
// failure that comes at or past the deadline is the deadline's, whichever timer saw it first.
TEST(Attempt, AFailureAtTheDeadlineIsTheDeadlinesTimeOut) {
  using K = transport::Failure::Kind;
  const std::string curl_timeout = "Operation timed out after 3 milliseconds with 0 bytes received";
  struct Case {
    transport::Failure failure;
    bool at_time_out;
    std::string text;
    std::optional<K> kind;
  } cases[] = {
      {{K::Timeout, curl_timeout, false}, true, "no response from Velmo's server within 0 s", std::nullopt},
      {{K::Timeout, curl_timeout, true}, true, "no response from Velmo's server within 0 s", std::nullopt},
      // Before the deadline a failure is the transport's own.
      {{K::Connect, "Failed to connect to api.example port 443", false}, false,
       "connection error: Failed to connect to api.example port 443", K::Connect},
  };
  for (const auto& c : cases) {
    auto client = Client::create("https://api.example", std::nullopt, {})
                      ->with_runtime(std::make_shared<FailingNetwork>(c.failure, c.at_time_out));
    const std::chrono::milliseconds timeout = c.at_time_out ? 3ms : 60000ms;
    auto r = client.attempt(*client.endpoint("/v1/me"), "c/1", std::nullopt, timeout, nullptr);
    ASSERT_FALSE(r.has_value());
    ASSERT_FALSE(r.error().is_cancelled());
    EXPECT_EQ(r.error().error().error.to_string(), c.text) << c.failure.message;
    EXPECT_EQ(r.error().error().transport, c.kind) << c.failure.message;
  }
}

TEST_F(SendLoop, RefusedConnectionIsRetriedOnceThenUnreachable) {
  ClosedPort closed;
  auto c = Client::create(closed.url(), std::nullopt, {});
  auto r = c->with_clock(clock).send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<anthropic::error::Unreachable>());
  EXPECT_EQ(r.error().to_string().rfind("Velmo's server could not be reached (", 0), 0u) << r.error().to_string();
  EXPECT_EQ(sleeps(), std::vector<double>{0.5});
}

// A server that takes no new connection (its accept queue is full, so the kernel drops the
// handshake): the connection time-out passes before anything is sent, which is a failure to
// connect like a refusal, not a slow answer.
TEST_F(SendLoop, ConnectionTimeOutIsRetriedOnceThenUnreachable) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  ClientTimeouts t;
  t.connect = std::chrono::milliseconds(200);
  auto c = Client::create("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), std::nullopt, t);
  ASSERT_TRUE(c.has_value());
  auto r = c->with_clock(clock).send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  for (int f : fillers) ::close(f);
  ::close(listener);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<anthropic::error::Unreachable>()) << r.error().to_string();
  EXPECT_EQ(sleeps(), std::vector<double>{0.5});
}

TEST_F(SendLoop, OtherClientErrorsAreNotRetried) {
  script(Reply::error(409, "conflict", "another kind"));
  script(Reply::error(429, "rate_limit_error", "slow down"));
  for (int i = 0; i < 2; ++i) {
    auto r = client().send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
    ASSERT_FALSE(r.has_value());
  }
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_TRUE(clock.sleeps().empty());
}

// The client follows no redirect: the token must never reach another host.
TEST_F(SendLoop, FollowsNoRedirects) {
  FakeService other;
  script(Reply::json(302, {{"moved", true}}).header("location", other.url() + "/v1/me"));
  auto r = client("secret").send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().api()->status, 302);
  EXPECT_EQ(r.error().api()->kind, "http_error");
  EXPECT_TRUE(other.requests().empty());
}

// An error body is read under the stream's idle limit and only up to 1 MiB, so a body that stalls
// or never ends cannot hold the call (the agent call has no overall time-out). The body that never
// ends is read under an idle limit it never reaches, as a busy machine may pause for a while
// between its pieces: only the 1 MiB ends it. A watchdog cancels the attempt should a read hang.
TEST_F(SendLoop, ErrorBodiesThatStallOrNeverEndAreCut) {
  constexpr auto kHung = 120s;
  const std::string mib(kMaxErrorBody, 'x');
  struct Case {
    const char* name;
    Reply reply;
    std::chrono::milliseconds idle;
    std::string message;
  } cases[] = {
      {"stalls", Reply().send(R"({"error":{"type":"api_error",)").stall(), 500ms, ""},
      {"longer than 1 MiB", Reply().send(mib).send("tail").stall(), 60s, std::string(500, 'x')},
  };
  for (auto& k : cases) {
    ClientTimeouts t;
    t.stream_idle = k.idle;
    auto c = client(std::nullopt, t);
    auto url = c.endpoint("/v1/thing");
    k.reply.status = 500;
    k.reply.chunked = true;
    service.script("POST", "/v1/thing", k.reply);
    velmo::Cancel watchdog;
    velmo::Cancel returned;
    std::thread stopper([&] {
      (void)velmo::system_clock().sleep(kHung, returned);
      watchdog.cancel();
    });
    auto r = c.attempt(*url, "c/1", std::nullopt, std::nullopt, body_of("{}"), watchdog);
    const bool hung = watchdog.is_cancelled();
    returned.cancel();
    stopper.join();
    ASSERT_FALSE(hung) << k.name;
    ASSERT_FALSE(r.has_value()) << k.name;
    ASSERT_FALSE(r.error().is_cancelled()) << k.name;
    const auto* api = r.error().error().error.api();
    ASSERT_NE(api, nullptr) << k.name;
    EXPECT_EQ(api->status, 500) << k.name;
    EXPECT_EQ(api->kind, "http_error") << k.name;
    EXPECT_EQ(api->message, k.message) << k.name;
  }
  // Both connections were dropped with their bodies unread.
  EXPECT_TRUE(service.wait_for_hangups(2, kHung));
}

// The stop comes once the request is awaited, or once the busy wait (20 s on held virtual time)
// has begun: either ends at once, the busy wait without the time moving on.
TEST(SendLoopCancel, StopEndsARequestAndABusyWaitAtOnce) {
  FakeService service;
  FakeClock clock(FakeClock::Mode::Held);
  auto c = Client::create(service.url(), std::nullopt, {})->with_clock(clock);
  struct Case {
    const char* name;
    Reply reply;
    bool busy;
  } cases[] = {
      {"request", Reply::silence(), false},
      {"busy wait", Reply::error(409, "call_in_progress", "running").header("retry-after", "20"), true},
  };
  const auto start = clock.now();
  for (auto& k : cases) {
    service.script("GET", "/v1/me", k.reply);
    velmo::Cancel cancel;
    const auto expected = service.requests().size() + 1;
    std::thread stopper([&] {
      if (k.busy) {
        clock.wait_for_sleep(1);
      } else {
        service.wait_for_requests(expected, 10s);
        while (cancel.listeners() == 0) std::this_thread::yield();  // the answer is awaited
      }
      cancel.cancel();
    });
    auto r = c.send("/v1/me", "c/1", std::nullopt, std::nullopt, nullptr, cancel);
    stopper.join();
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_TRUE(r.error().is_cancelled()) << k.name;
  }
  EXPECT_EQ(clock.sleeps(), std::vector<velmo::Clock::Duration>{20s});
  EXPECT_EQ(clock.now(), start);
  // The stalled request was dropped: its connection is closed.
  EXPECT_TRUE(service.wait_for_hangups(1, 2s));
}

}  // namespace
}  // namespace velmo_api_client
