/*
 * Drives FakeModel through a FakeClock across three scenarios. In the first, queued scripts are
 * taken in order, then a send fails once the queue is empty, then otherwise() answers all later
 * sends. The second checks each failure and stop shape for its error and reported events. The
 * third cancels from another thread while a send is inside a pause.
 */
#include "testing/fake_model.h"

#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using Event = FakeModel::ModelEvent;
using Error = FakeModel::ModelError;

// The events of one send, written short: "opened", "text:Hi", "thinking:..", "tool:measure".
struct Recorder {
  std::vector<std::string> seen;
  // The sink captures this, so the Recorder must outlive the send it is passed to.
  FakeModel::EventSink sink() {
    return [this](Event e) {
      if (e.get<Event::Opened>()) seen.push_back("opened");
      if (const auto* t = e.get<Event::Text>()) seen.push_back("text:" + t->text);
      if (const auto* t = e.get<Event::Thinking>()) seen.push_back("thinking:" + t->text);
      if (const auto* t = e.get<Event::ToolUse>()) seen.push_back("tool:" + t->name);
    };
  }
};

FakeModel::Request request(std::string session) {
  FakeModel::Request r;
  r.session_id = std::move(session);
  return r;
}

TEST(FakeModel, AnswersInScriptedOrderAndKeepsTheRequests) {
  FakeClock clock;
  FakeModel model(clock);
  FakeModel::Message thought;
  // The empty thinking block must produce no event; only "hmm" appears below.
  thought.content.push_back(anthropic::types::ThinkingBlock{"", "sig", {}});
  thought.content.push_back(anthropic::types::ThinkingBlock{"hmm", "sig", {}});
  thought.content.push_back(anthropic::types::TextBlock{"ok", std::nullopt, {}});
  thought.stop_reason = anthropic::types::StopReason::EndTurn;
  // tool_calls puts the text block first and the calls after it, so content index 2 is the "t2"
  // call.
  model.then(FakeModel::tool_calls({FakeModel::call("t1", "measure", R"({"spots": []})"),
                                    FakeModel::call("t2", "crop", nlohmann::json{{"apply", true}})},
                                   "Looking.")
                 .delay(2s)
                 .usage(120, 30))
      .then(FakeModel::reply(thought).pause(1s))
      .then(FakeModel::truncated("Cut"));

  Recorder first;
  auto r1 = model.send(request("a"), first.sink(), Cancel());
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(first.seen, (std::vector<std::string>{"opened", "text:Looking.", "tool:measure", "tool:crop"}));
  EXPECT_EQ(r1->message.stop_reason, anthropic::types::StopReason::ToolUse);
  ASSERT_EQ(r1->message.content.size(), 3u);
  const auto* call = r1->message.content[2].get<anthropic::types::ToolUseBlock>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->id, "t2");
  EXPECT_EQ(call->input, (nlohmann::json{{"apply", true}}));
  EXPECT_EQ(r1->message.usage.input_tokens, 120u);
  EXPECT_EQ(r1->message.usage.output_tokens, 30u);
  EXPECT_EQ(r1->request_id, "req_1");
  // The only pause is the 2s delay before Opened, so elapsed and the first text are both 2s.
  EXPECT_EQ(r1->elapsed, 2s);
  EXPECT_EQ(r1->first_text, 2s);

  Recorder second;
  auto r2 = model.send(request("b"), second.sink(), Cancel());
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(second.seen, (std::vector<std::string>{"opened", "thinking:hmm", "text:ok"}));
  EXPECT_EQ(r2->message.text(), "ok");
  EXPECT_EQ(r2->request_id, "req_2");
  EXPECT_EQ(r2->elapsed, 1s);
  // The 1s pause is appended after all events: text arrives at 0s, but the send still lasts 1s.
  EXPECT_EQ(r2->first_text, 0s);

  auto r3 = model.send(request("c"), [](Event) {}, Cancel());
  ASSERT_TRUE(r3.has_value());
  EXPECT_EQ(r3->message.stop_reason, anthropic::types::StopReason::MaxTokens);

  EXPECT_EQ(model.left(), 0u);
  auto r4 = model.send(request("d"), [](Event) {}, Cancel());
  ASSERT_FALSE(r4.has_value());
  ASSERT_NE(r4.error().get<Error::RequestFailed>(), nullptr);
  EXPECT_EQ(r4.error().get<Error::RequestFailed>()->text, "no scripted answer for send 4");

  // One fallback answers both following sends.
  model.otherwise(FakeModel::refusal());
  for (int i = 0; i < 2; ++i) {
    auto r = model.send(request("e"), [](Event) {}, Cancel());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->message.stop_reason, anthropic::types::StopReason::Refusal);
  }

  std::vector<std::string> sessions;
  for (const auto& r : model.requests()) sessions.push_back(r.session_id);
  // "d" is kept even though that send failed for lack of a script.
  EXPECT_EQ(sessions, (std::vector<std::string>{"a", "b", "c", "d", "e", "e"}));
  // The third script has no pause, so only the 2s delay and the 1s pause reach the clock.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{2s, 1s}));
}

TEST(FakeModel, FailuresAndStops) {
  velmo_protocol::InsufficientCredits credits;
  credits.balance_micro_credits = 5;
  struct Case {
    const char* what;
    FakeModel::Script script;
    bool cancel_before = false;
    std::vector<std::string> events;
    std::string error;  // "broken:<error>|<partial>", "failed:<text>", "credits:<balance>", "cancelled:<partial>"
  };
  // "stop mid-stream" uses answer(""), which has no text block, so Opened is the only event before
  // "Hel". The Stop keeps "lo" from ever being reported. "stop after the last event" is caught by
  // the check that follows the step loop.
  const Case cases[] = {
      {"broken stream", FakeModel::broken("overloaded_error (mid-stream): busy", "Half"), false,
       {"opened", "text:Half"}, "broken:overloaded_error (mid-stream): busy|Half"},
      {"request failed", FakeModel::request_failed("HTTP 500 api_error: boom"), false, {},
       "failed:HTTP 500 api_error: boom"},
      {"out of credits", FakeModel::out_of_credits(credits), false, {}, "credits:5"},
      {"set before the send", FakeModel::answer("Hi"), true, {}, "cancelled:"},
      {"stop mid-stream", FakeModel::answer("").text("Hel").stop().text("lo"), false, {"opened", "text:Hel"},
       "cancelled:Hel"},
      {"stop after the last event", FakeModel::answer("Done").stop(), false, {"opened", "text:Done"},
       "cancelled:Done"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FakeModel model(clock);
    model.then(c.script);
    Cancel cancel;
    if (c.cancel_before) cancel.cancel();
    Recorder events;
    auto r = model.send(request("s"), events.sink(), cancel);
    ASSERT_FALSE(r.has_value()) << c.what;
    std::string got;
    if (const auto* b = r.error().get<Error::Broken>()) got = "broken:" + b->error + "|" + b->partial;
    if (const auto* f = r.error().get<Error::RequestFailed>()) got = "failed:" + f->text;
    if (const auto* o = r.error().get<Error::OutOfCredits>()) got = "credits:" + std::to_string(o->credits.balance_micro_credits);
    if (const auto* x = r.error().get<Error::Cancelled>()) got = "cancelled:" + x->partial;
    EXPECT_EQ(got, c.error) << c.what;
    EXPECT_EQ(events.seen, c.events) << c.what;
    // Each case counts as one send, including the one cancelled before its first step.
    EXPECT_EQ(model.sends(), 1u) << c.what;
  }
}

TEST(FakeModel, AStopFromAnotherThreadEndsAPauseAtOnce) {
  FakeClock clock(FakeClock::Mode::Held);
  FakeModel model(clock);
  model.then(FakeModel::answer("late").delay(30s));
  Cancel cancel;
  std::thread stopper([&] {
    // Cancelling only after the first sleep begins makes the cancel land inside the 30s delay, not
    // before the first step.
    ASSERT_TRUE(clock.wait_for_sleep(1));
    cancel.cancel();
  });
  Recorder events;
  auto r = model.send(request("s"), events.sink(), cancel);
  stopper.join();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().get<Error::Cancelled>(), nullptr);
  // The delay precedes Opened, so nothing was reported: the partial text is empty and no event was
  // seen.
  EXPECT_EQ(r.error().get<Error::Cancelled>()->partial, "");
  EXPECT_TRUE(events.seen.empty());
}

}  // namespace
}  // namespace velmo::testing
