// Model calls end to end: ServerModel over the service client, against the fake service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_service.h"
#include "velmo_api_client/agent.h"
#include "velmo_core/agent/server_model.h"

namespace {

using namespace std::chrono_literals;
using velmo::testing::ClosedPort;
using velmo::testing::FakeClock;
using velmo::testing::FakeService;
using velmo::testing::Reply;
using velmo::testing::SseScript;
using velmo_core::agent::model::ModelError;
using velmo_core::agent::model::ModelEvent;
using velmo_core::agent::model::ServerModel;

// Each test gets a fresh fake service, a fake clock and an empty event log.
class ModelCall : public ::testing::Test {
 protected:
  velmo_protocol::AgentMessagesRequest request(std::optional<velmo::uuid::Uuid> call_id = std::nullopt) {
    velmo_protocol::AgentMessagesRequest r;
    r.client = {"velmo-window", "0.9.2", nlohmann::json::object()};
    r.session_id = "session-1";
    r.photo_id = "42";
    r.call_id = std::move(call_id);
    return r;
  }
  // The client sends "velm_tok" as its bearer token. Its clock is the fake one, so waits between
  // resends are recorded instead of slept.
  ServerModel model(velmo_api_client::ClientTimeouts t = {}) {
    auto c = velmo_api_client::Client::create(service.url(), std::string("velm_tok"), t);
    EXPECT_TRUE(c.has_value());
    return ServerModel(c->with_clock(clock));
  }
  // Sends and keeps the events as short texts: "opened", "text:…", "thinking:…", "tool:…".
  velmo::Result<velmo_core::agent::model::Reply, ModelError> send(
      const ServerModel& m, const velmo_protocol::AgentMessagesRequest& r,
      const velmo::Cancel& cancel = velmo::Cancel()) {
    // Events are logged in the order the model reports them, one short text per event.
    return m.send(r, [&](ModelEvent e) {
      if (e.get<ModelEvent::Opened>()) events.push_back("opened");
      if (auto* t = e.get<ModelEvent::Text>()) events.push_back("text:" + t->text);
      if (auto* t = e.get<ModelEvent::Thinking>()) events.push_back("thinking:" + t->text);
      if (auto* t = e.get<ModelEvent::ToolUse>()) events.push_back("tool:" + t->name);
    }, cancel);
  }

  FakeService service;
  FakeClock clock;
  std::vector<std::string> events;
};

TEST_F(ModelCall, StreamedAnswerIsAccumulatedAndReported) {
  SseScript s;
  s.ping()
      .message_start("claude-test", 20)
      .thinking_block(0, {"Look", "", "ing"})
      .comment()
      .text_block(1, {"", "Brighter ", "it is."})
      .tool_use_block(2, "toolu_1", "apply_develop_settings", {"{\"Exposure\"", ":0.5}"})
      .message_delta("tool_use", 33)
      .message_stop();
  // The stream reaches the client in 7-byte pieces, so events and lines must be joined across
  // reads.
  service.script_agent(Reply::sse(s.text(), 7));  // cut every 7 bytes
  auto r = send(model(), request());
  ASSERT_TRUE(r.has_value());
  // The ping and the comment line give no events. The tool is reported once, by name, even though
  // its input came in two fragments.
  EXPECT_EQ(events, (std::vector<std::string>{"opened", "thinking:Look", "thinking:ing", "text:", "text:Brighter ",
                                              "text:it is.", "tool:apply_develop_settings"}));
  const auto& m = r->message;
  // Three blocks: thinking, text and tool use. The tool's two input fragments are joined and
  // parsed into one object.
  ASSERT_EQ(m.content.size(), 3u);
  EXPECT_EQ(m.text(), "Brighter it is.");
  const auto* tool = m.content[2].get<anthropic::types::ToolUseBlock>();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->input, nlohmann::json({{"Exposure", 0.5}}));
  EXPECT_EQ(m.stop_reason->as_str(), "tool_use");
  // Input tokens come from message_start (20), output tokens from message_delta (33).
  EXPECT_EQ(m.usage.input_tokens, 20u);
  EXPECT_EQ(m.usage.output_tokens, 33u);
  ASSERT_TRUE(r->request_id.has_value());
  EXPECT_EQ(r->request_id->rfind("req_fake_", 0), 0u);
  EXPECT_TRUE(r->first_text.has_value());

  auto req = service.requests().at(0);
  EXPECT_EQ(req.target, "/v1/agent/messages");
  EXPECT_EQ(req.header("x-velmo-client"), "velmo-window/0.9.2");
  EXPECT_EQ(req.header("authorization"), "Bearer velm_tok");
  // The body starts with the protocol number and then the client's name and version, in that
  // order.
  EXPECT_EQ(req.body.rfind(R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2"},)", 0), 0u);
}

// A 409 busy answer and a 504 are both resent, and the third try succeeds.
TEST_F(ModelCall, CallIdIsTheSameInHeaderAndBodyAcrossResends) {
  const auto id = velmo_protocol::new_call_id();
  service.script_agent(Reply::error(409, "call_in_progress", "running"));
  service.script_agent(Reply::error(504, "timeout", "gateway"));
  service.script_agent(Reply::sse(SseScript::answer({"ok"}).text()));
  auto r = send(model(), request(id));
  ASSERT_TRUE(r.has_value());
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) {
    // Each of the three sends carries the same call id in the header and in the body.
    EXPECT_EQ(q.header("x-velmo-call-id"), id.to_string());
    EXPECT_EQ(nlohmann::json::parse(q.body)["call_id"], id.to_string());
  }
  // Two waits, one before each resend.
  EXPECT_EQ(clock.sleeps().size(), 2u);
}

// Each case breaks after the text "Hel" and "lo", so every error must keep "Hello" as its partial
// text.
TEST_F(ModelCall, BrokenStreamsKeepThePartialText) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error_start;
  } cases[] = {
      {"error event",
       Reply::sse(SseScript().message_start().block_start(0, {{"type", "text"}, {"text", ""}})
                      .delta(0, {{"type", "text_delta"}, {"text", "Hel"}})
                      .delta(0, {{"type", "text_delta"}, {"text", "lo"}})
                      .error("overloaded_error", "Overloaded")
                      .text()),
       "overloaded_error (mid-stream): Overloaded [request-id req_fake_"},
      {"end before message_stop",
       Reply::sse(SseScript().message_start().text_block(0, {"Hel", "lo"}).message_delta("end_turn", 2).text()),
       "unexpected response: the stream ended before message_stop [request-id req_fake_"},
      {"close mid-stream",
       Reply::sse(SseScript().message_start().text_block(0, {"Hel", "lo"}).text()).close(),
       "connection error: "},
      {"idle limit",
       Reply::sse(SseScript().message_start().text_block(0, {"Hel", "lo"}).text()).stall(),
       "no stream data within 0 s [request-id req_fake_"},
  };
  velmo_api_client::ClientTimeouts t;
  t.stream_idle = 200ms;
  for (auto& c : cases) {
    // Each case scripts one reply and sends through a fresh model that has the short idle limit.
    service.script_agent(c.reply);
    auto r = send(model(t), request());
    ASSERT_FALSE(r.has_value()) << c.name;
    const auto* broken = r.error().get<ModelError::Broken>();
    ASSERT_NE(broken, nullptr) << c.name;
    EXPECT_EQ(broken->error.rfind(c.error_start, 0), 0u) << c.name << ": " << broken->error;
    EXPECT_EQ(broken->partial, "Hello") << c.name;
  }
}

TEST_F(ModelCall, RefusalsBeforeTheStream) {
  // A 402 becomes OutOfCredits: balance and top-up URL go into their own fields, and any other
  // fields end up in details.
  service.script_agent(Reply::error(402, "insufficient_credits", "Out of credits",
                                    {{"balance_micro_credits", -5}, {"top_up_url", "https://pay.example"},
                                     {"plan", "free"}}));
  auto r = send(model(), request());
  ASSERT_FALSE(r.has_value());
  const auto* out = r.error().get<ModelError::OutOfCredits>();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->credits.balance_micro_credits, -5);
  EXPECT_EQ(out->credits.top_up_url, "https://pay.example");
  EXPECT_EQ(out->credits.details, nlohmann::json({{"plan", "free"}}));

  service.script_agent(Reply::error(400, "unsupported_client", "Please update").header("request-id", "req_u"));
  r = send(model(), request());
  ASSERT_FALSE(r.has_value());
  // Other refusals become RequestFailed, with the status, the code, the message and the request-id
  // header.
  EXPECT_EQ(r.error().get<ModelError::RequestFailed>()->text,
            "HTTP 400 unsupported_client: Please update [request-id req_u]");
  // Neither refusal opened a stream, so no event at all was reported.
  EXPECT_EQ(events, (std::vector<std::string>{}));  // no Opened without a stream
}

TEST_F(ModelCall, UnreachableServiceGivesTheUnreachableText) {
  // Nothing listens on this port, and the client has no token.
  ClosedPort closed;
  auto c = velmo_api_client::Client::create(closed.url(), std::nullopt, {});
  ServerModel m(c->with_clock(clock));
  auto r = send(m, request());
  ASSERT_FALSE(r.has_value());
  const auto* failed = r.error().get<ModelError::RequestFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text.rfind("Velmo's server could not be reached (", 0), 0u) << failed->text;
}

// A Stop during the request, the stream or a busy wait (20 s on held virtual time) ends the send
// at once: each stop comes while the send waits, and the virtual time never moves.
TEST(ModelCallStop, StopReturnsCancelledAtOnce) {
  FakeService service;
  // Held virtual time: a sleep waits for a stop instead of passing, so the busy wait can only end
  // by cancellation.
  FakeClock clock(FakeClock::Mode::Held);
  auto client = velmo_api_client::Client::create(service.url(), std::nullopt, {})->with_clock(clock);
  ServerModel model(client, clock);
  struct Case {
    const char* name;
    Reply reply;
    std::string partial;
    bool opened;
  } cases[] = {
      {"request", Reply::silence(), "", false},
      {"stream", Reply::sse(SseScript().message_start().text_block(0, {"Hel", "lo"}).text()).stall(), "Hello", true},
      {"busy wait", Reply::error(409, "call_in_progress", "running").header("retry-after", "20"), "", false},
  };
  const auto start = clock.now();
  for (auto& c : cases) {
    service.script_agent(c.reply);
    velmo::Cancel cancel;
    bool opened = false;
    std::atomic<bool> all_text{false};
    // The request count this case's send will reach, so the stopper knows the request has arrived.
    const auto expected = service.requests().size() + 1;
    std::thread stopper([&] {
      if (c.opened) {
        while (!all_text) std::this_thread::yield();
      } else if (std::string(c.name) == "busy wait") {
        clock.wait_for_sleep(1);
      } else {
        service.wait_for_requests(expected, 10s);
      }
      while (cancel.listeners() == 0) std::this_thread::yield();  // the send waits
      cancel.cancel();
    });
    velmo_protocol::AgentMessagesRequest req;
    req.client = {"velmo-window", "0.9.2", nlohmann::json::object()};
    std::string text;
    auto r = model.send(req, [&](ModelEvent e) {
      opened |= e.get<ModelEvent::Opened>() != nullptr;
      if (const auto* t = e.get<ModelEvent::Text>()) text += t->text;
      // Tells the stopper that every expected text has been reported, so the stop comes mid-stream
      // and not before.
      if (opened && text == c.partial) all_text = true;
    }, cancel);
    stopper.join();
    ASSERT_FALSE(r.has_value()) << c.name;
    const auto* cancelled = r.error().get<ModelError::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << c.name;
    EXPECT_EQ(cancelled->partial, c.partial) << c.name;
    EXPECT_EQ(opened, c.opened) << c.name;
  }
  // Only the busy wait slept, for the 20 s its retry-after asked for.
  EXPECT_EQ(clock.sleeps(), std::vector<velmo::Clock::Duration>{20s});
  // The stops ended every wait without moving the virtual time.
  EXPECT_EQ(clock.now(), start);
}

}  // namespace
