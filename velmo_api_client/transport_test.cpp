#include "velmo_api_client/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "testing/fake_service.h"

namespace velmo_api_client::transport {
namespace {

using namespace std::chrono_literals;
using velmo::testing::FakeService;
using velmo::testing::RecordedRequest;
using velmo::testing::Reply;

// A real-time deadline: for waits on the network, never as a measure of speed.
Deadline in(std::chrono::milliseconds d) { return velmo::system_clock().now() + d; }
// The bound of a wait for an answer that comes: it ends when the answer is in, and only ends the
// wait early for one that never comes (a busy machine can take seconds over one).
constexpr auto kAnswer = 60s;
const velmo::Cancel& none = velmo::Cancel::never();

class TransportTest : public ::testing::Test {
 protected:
  Request get(const std::string& path) {
    Request r;
    r.url = service.url() + path;
    return r;
  }
  FakeService service;
  std::shared_ptr<Runtime> rt = Runtime::current();
};

// The service holds every answer until all the requests have arrived: one transfer after the
// other, the first would still be waiting for the rest.
TEST_F(TransportTest, ManyTransfersRunAtOnce) {
  const std::size_t n = 12;
  std::atomic<std::size_t> held_until_all{0};
  service.route("GET", "/s", [&](const RecordedRequest&) {
    if (service.wait_for_requests(n, 10s)) ++held_until_all;
    return Reply::sse_paced({"a\n", "b\n", "c\n", "d\n"}, 0ms);
  });
  std::vector<std::unique_ptr<Transfer>> ts;
  for (std::size_t i = 0; i < n; ++i) ts.push_back(rt->begin(get("/s")));
  for (auto& t : ts) {
    ASSERT_EQ(t->wait_head(in(20s), none), Wait::Ready);
    std::string body;
    ASSERT_EQ(t->read_all(body, in(20s), none), Wait::Ready);
    EXPECT_EQ(body, "a\nb\nc\nd\n");
  }
  EXPECT_EQ(held_until_all, n);
}

TEST_F(TransportTest, DroppingATransferClosesItsConnection) {
  service.script("GET", "/s", Reply::sse("x\n\n").stall());
  auto t = rt->begin(get("/s"));
  ASSERT_EQ(t->wait_head(in(2s), none), Wait::Ready);
  auto piece = t->next(in(2s), none);
  EXPECT_EQ(piece->bytes, "x\n\n");
  EXPECT_EQ(t->next(in(50ms), none)->kind, Transfer::Piece::Kind::TimedOut);
  t.reset();
  EXPECT_TRUE(service.wait_for_hangups(1, 2s));
  rt->settle();  // the loop has handled the removal
  EXPECT_EQ(rt->transfers(), 0u);
}

// The service never answers: only the cancel can end the wait, once it has begun (its listener is
// registered). The deadline merely keeps a broken wake-up from hanging the test.
TEST_F(TransportTest, CancelWakesAWaitAtOnce) {
  service.script("GET", "/s", Reply::silence());
  velmo::Cancel cancel;
  auto t = rt->begin(get("/s"));
  std::thread stopper([&] {
    while (cancel.listeners() == 0) std::this_thread::yield();
    cancel.cancel();
  });
  auto waited = t->wait_head(in(60s), cancel);
  stopper.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is_cancelled());
  EXPECT_EQ(cancel.listeners(), 0u);  // the wait's listener went with it
}

TEST_F(TransportTest, WholeBodyWithASizeLimit) {
  service.script("GET", "/big", Reply::json(200, std::string(200, 'x')));
  service.script("GET", "/big", Reply::json(200, std::string(100, 'x')));
  auto big = get("/big");
  big.max_body = 150;
  auto t = rt->begin(big);
  std::string body;
  EXPECT_EQ(t->read_all(body, in(2s), none), Wait::Failed);
  EXPECT_EQ(t->failure().kind, Failure::Kind::TooLarge);
  t = rt->begin(big);
  body.clear();
  EXPECT_EQ(t->read_all(body, in(2s), none), Wait::Ready);
  EXPECT_EQ(body.size(), 102u);
}

TEST_F(TransportTest, LargeBodiesArriveWholeWhenReadSlowly) {
  std::string payload;
  for (int i = 0; i < 400000; ++i) payload += static_cast<char>('a' + i % 26);
  service.script("GET", "/big", Reply().send(payload).send(payload).send(payload));
  auto t = rt->begin(get("/big"));
  ASSERT_EQ(t->wait_head(in(2s), none), Wait::Ready);
  while (!t->paused()) std::this_thread::yield();  // the buffer is full and the transfer held
  std::string body;
  ASSERT_EQ(t->read_all(body, in(5s), none), Wait::Ready);
  EXPECT_EQ(body, payload + payload + payload);
}

// Header values with control bytes are refused before anything is sent.
TEST_F(TransportTest, RefusesControlBytesInHeaders) {
  auto r = get("/v1/me");
  r.headers = {{"x-ok", "fine"}, {"authorization", "Bearer a\r\nx-evil: 1"}};
  auto t = rt->begin(r);
  EXPECT_EQ(t->wait_head(in(1s), none), Wait::Failed);
  EXPECT_EQ(t->failure().kind, Failure::Kind::Refused);
  // A request made after it arrives alone.
  service.route("GET", "/after", [](const RecordedRequest&) { return Reply::json(200, {}); });
  auto after = rt->begin(get("/after"));
  EXPECT_EQ(after->wait_head(in(2s), none), Wait::Ready);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/after");
}

// A server may drop a kept-alive connection just as a request goes out on it. libcurl then sends
// the request again by itself, on a new connection; for a POST that is a second call the server
// may have acted on, so a POST always goes out on a connection of its own, closed after it. Here
// the service resets every connection once its second request has arrived whole, so the request
// was sent before the reset; which connection each request came on shows where it went. Each
// network thread keeps connections of its own, and a request goes to the one with the fewest
// transfers: on a runtime of its own, idle, both GETs go to the same thread whatever earlier
// tests left running on the shared one.
TEST_F(TransportTest, APostIsNeverResentOnItsOwn) {
  auto own = Runtime::start(2, "net");
  ASSERT_TRUE(own) << own.error();
  rt = *own;
  service.reset_reused_connections(100);
  auto ok = [](const RecordedRequest&) { return Reply::json(200, {}); };
  for (const char* path : {"/a", "/b"}) service.route("GET", path, ok);
  service.route("POST", "/token", ok);
  auto run = [&](Request r) {
    auto t = rt->begin(std::move(r));
    std::string body;
    EXPECT_EQ(t->wait_head(in(kAnswer), none), Wait::Ready);
    EXPECT_EQ(t->read_all(body, in(kAnswer), none), Wait::Ready);
  };
  auto post = get("/token");
  post.method = "POST";
  post.body = std::make_shared<const std::string>("{}");
  run(get("/a"));  // its connection is kept for the next request
  run(post);       // not on it: on a connection of its own
  run(get("/b"));  // on the kept one: reset, and sent again on a new one (harmless for a GET)
  run(post);       // again beside a kept connection, and again on one of its own
  std::vector<std::string> arrived;
  for (const auto& r : service.requests()) {
    arrived.push_back(r.method + " " + r.target + " on connection " + std::to_string(r.connection) +
                      " after " + std::to_string(r.on_connection));
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{
                         "GET /a on connection 1 after 0",
                         "POST /token on connection 2 after 0",
                         "GET /b on connection 1 after 1",
                         "GET /b on connection 3 after 0",
                         "POST /token on connection 4 after 0",
                     }));
}

TEST_F(TransportTest, RedirectsOnlyAsThePolicyAllows) {
  for (int i = 1; i <= 3; ++i) {
    service.route("GET", "/r" + std::to_string(i), [i](const RecordedRequest&) {
      return Reply::json(302, nlohmann::json::object()).header("location", "/r" + std::to_string(i + 1));
    });
  }
  service.route("GET", "/r4", [](const RecordedRequest&) { return Reply::json(200, {{"end", true}}); });
  RedirectPolicy at_most_two = [](const std::vector<std::string>& earlier, const std::string&) {
    return earlier.size() <= 2;
  };
  std::unique_ptr<Transfer> t;
  EXPECT_EQ(rt->open(get("/r2"), &at_most_two, in(2s), none, t), Wait::Ready);
  EXPECT_EQ(t->head().status, 200);
  EXPECT_EQ(rt->open(get("/r1"), &at_most_two, in(2s), none, t), Wait::Ready);
  EXPECT_EQ(t->head().status, 302);
  EXPECT_EQ(rt->open(get("/r3"), nullptr, in(2s), none, t), Wait::Ready);
  EXPECT_EQ(t->head().status, 302);
  EXPECT_EQ(*find_header(t->head().headers, "Location"), "/r4");
}

// The overall time-out is for the whole exchange: two hops that each answer within it, but not
// both together, time out. The first hop takes a second; the second answers half a second after
// the time-out has passed, counted from the first request's arrival, which a time-out of its own
// for the second hop would still have let in. Two seconds are left for a busy machine to reach
// the second hop.
TEST_F(TransportTest, OverallTimeOutCoversEveryRedirectHop) {
  using Steady = std::chrono::steady_clock;
  constexpr auto kOverall = 3000ms;
  auto raw = [](std::chrono::milliseconds pause, const std::string& head) {
    Reply r;
    r.status = 0;  // raw: the status line comes late
    return r.pause(pause).send(head);
  };
  std::mutex m;
  Steady::time_point first{};
  service.route("GET", "/hop", [&](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(m);
    first = Steady::now();
    return raw(1000ms, "HTTP/1.1 302 Found\r\nlocation: /end\r\ncontent-length: 0\r\n\r\n");
  });
  service.route("GET", "/end", [&](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(m);
    const auto at = first + kOverall + 500ms;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Steady::now());
    return raw(std::max(left, 0ms), "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}");
  });
  RedirectPolicy any = [](const std::vector<std::string>&, const std::string&) { return true; };
  auto r = get("/hop");
  r.overall_timeout = kOverall;
  std::unique_ptr<Transfer> t;
  EXPECT_EQ(rt->open(r, &any, in(kAnswer), none, t), Wait::Failed);
  EXPECT_EQ(t->failure().kind, Failure::Kind::Timeout);
  EXPECT_EQ(service.requests().size(), 2u);
}

// A redirect to another origin (another port here) does not carry the credentials along; one on
// the same origin does.
TEST_F(TransportTest, CredentialsStayWithTheirOrigin) {
  FakeService other;
  for (auto* s : {&service, &other})
    s->route("GET", "/end", [](const RecordedRequest&) { return Reply::json(200, {}); });
  service.route("GET", "/away", [&](const RecordedRequest&) {
    return Reply::json(302, {}).header("location", other.url() + "/end");
  });
  service.route("GET", "/here", [](const RecordedRequest&) {
    return Reply::json(302, {}).header("location", "/end");
  });
  RedirectPolicy any = [](const std::vector<std::string>&, const std::string&) { return true; };
  struct Case {
    const char* path;
    FakeService* target;
    bool credentials;
  } cases[] = {{"/away", &other, false}, {"/here", &service, true}};
  for (const auto& c : cases) {
    auto r = get(c.path);
    r.headers = {{"x-velmo-client", "c/1"}, {"Authorization", "Bearer secret"}, {"cookie", "s=1"}};
    std::unique_ptr<Transfer> t;
    ASSERT_EQ(rt->open(r, &any, in(2s), none, t), Wait::Ready) << c.path;
    EXPECT_EQ(t->head().status, 200) << c.path;
    const auto arrived = c.target->requests().back();
    EXPECT_EQ(arrived.target, "/end");
    EXPECT_EQ(arrived.header("x-velmo-client"), "c/1") << c.path;
    EXPECT_EQ(arrived.count("authorization") + arrived.count("cookie"), c.credentials ? 2u : 0u) << c.path;
  }
}

}  // namespace
}  // namespace velmo_api_client::transport
