// The agent's turn on the fake Lightroom with the scripted model: how each turn ends, the events
// and log lines on the way, the model call with its resends and its sums; the set-up, resume,
// undo, snapshots and the decisions to drop older images.
//
// Index of this file:
// [SECTION] The model call's sums and entries
// [SECTION] Set-up and resume
// [SECTION] Between turns
// [SECTION] When older images leave the model's view

#include "velmo_core/agent/session.h"

#include <fstream>
#include <thread>

#include "anthropic/pricing.h"
#include "base/numbers.h"

#include <gtest/gtest.h>

#include "velmo_core/agent/session_test_support.h"
#include "velmo_core/agent/transcript.h"

namespace velmo_core::agent::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmo::testing::FakeClock;
using velmo::testing::FakeModel;
using anthropic::types::StopReason;

// The first lines of every first turn: the photo is read and rendered, the render stored.
const std::vector<std::string> kTurnStart{
    "status: reading the photo", "status: rendering the photo", "status: rendered 96x64 from the export in 0.0 s",
    "stored: images/0001.jpg With your message 96x64"};
// Runs the agent's turn against a fake bridge and a scripted model inside a World fixture,
// checking event lines, log lines, end labels, clock waits and request identity. The table test
// builds a fresh World for each case: the script queues model replies, an optional hook reacts to
// events, and the held mode runs the turn on a thread so that Stop can land during a resend wait.
// Other tests check summed usage and cost, the session entry and request fields, resume with its
// queued notes, notes from undo, revert and snapshots, and when the cache window or the image
// budget drops older images. Every log starts with the session entry.
const std::vector<std::string> kLogStart{"session"};
// The framing entry written for the first stored render; the message entry follows it.
const std::string kFraming = "framing images/0001.jpg";
const std::string kMessage = "message user start: image images/0001.jpg, text";
// The error answer the agent gives for a call to an unknown tool.
const std::string kNoTool =
    "there is no tool named \"nosuch\"; the tools are apply_develop_settings, crop, local_adjustment and measure";

// Builds a reply that comes from the fake model, with an optional stop reason; leaving the reason
// out tests the truncated ending.
FakeModel::Message message(std::vector<ContentBlock> content, std::optional<StopReason> stop) {
  FakeModel::Message m;
  m.model = "fake-model";
  m.content = std::move(content);
  m.stop_reason = std::move(stop);
  return m;
}
// A plain text block with no citations.
ContentBlock text(std::string t) { return anthropic::types::TextBlock{std::move(t), std::nullopt, {}}; }

// Turns the log file into a folder, so that every later write fails.
void break_log(const std::string& folder) {
  // The written lines are kept under a new name so the test can still read them. A folder then
  // takes the old name, so every later append fails.
  fs::rename(folder + "/log.jsonl", folder + "/log.jsonl.kept");
  fs::create_directory(folder + "/log.jsonl");
}

// Serialises a request so that two sends can be compared byte for byte.
std::string body(const velmo_protocol::AgentMessagesRequest& r) {
  velmo::json::Writer w;
  velmo_protocol::write_json(w, r);
  return w.take();
}

// The events and log lines of one round that asks for a tool that does not exist.
void unknown_tool_round(std::uint32_t n, std::vector<std::string>& events, std::vector<std::string>& log) {
  // Each such round makes one call that ends in tool_use and answers it with the error. For n = 2,
  // the events run "call 2", "opened 2", "finished 2 tool_use", then the result line.
  const std::string k = std::to_string(n);
  events.insert(events.end(), {"call " + k, "opened " + k, "finished " + k + " tool_use", "result nosuch failed: " + kNoTool});
  log.insert(log.end(), {"call " + k + " tool_use", "message assistant: tool_use nosuch",
                         "message user: result t1 error: " + kNoTool});
}

TEST(AgentTurn, EveryEndingWithItsEventsAndLogLines) {
  // call_of_send maps each send to its call: {0, 0} means the second request is a resend of the
  // first, and {0, 1} means two separate calls.
  struct Case {
    std::string name;
    std::function<void(FakeModel&)> script;
    std::vector<std::string> events;  // after kTurnStart
    std::vector<std::string> log;     // after the session entry
    std::string end;
    std::vector<int> call_of_send;  // which call each request belongs to (same id and body)
    std::vector<velmo::Clock::Duration> waits = {};
    // Acts when an event is given: "stop" on Resending presses Stop, "break" on an event breaks the log.
    std::function<void(World&, Agent&, const AgentEvent&)> hook = nullptr;
    bool held = false;  // the clock waits for the test; Stop is pressed during the first wait
  };

  std::vector<std::string> cap_events, cap_log{kFraming, kMessage};
  // Six rounds of unknown tools reach the cap, so the turn ends with "call cap" and makes no
  // seventh call.
  for (std::uint32_t n = 1; n <= 6; ++n) unknown_tool_round(n, cap_events, cap_log);
  cap_log.push_back("turn_end call cap calls=6 ms=0");

  std::vector<std::string> sixth_events, sixth_log{kFraming, kMessage};
  // Five full rounds, then a broken sixth call; being the last allowed call, it is not resent.
  for (std::uint32_t n = 1; n <= 5; ++n) unknown_tool_round(n, sixth_events, sixth_log);
  sixth_events.insert(sixth_events.end(), {"call 6", "opened 6", "text: Hal"});
  sixth_log.insert(sixth_log.end(), {"discarded mid-stream error: stream reset | Hal",
                                     "turn_end failed (the response broke off: stream reset) calls=6 ms=0"});

  // Pressing Stop the moment the resend is announced ends the turn before any wait.
  auto stop_on_resend = [](World& w, Agent&, const AgentEvent& e) {
    if (e.get<AgentEvent::Resending>()) w.cancel.cancel();
  };
  const auto nosuch = FakeModel::tool_calls({FakeModel::call("t1", "nosuch", nlohmann::json::object())});
  anthropic::types::StopDetails details;
  details.category = "cyber";
  details.explanation = "It asked for something harmful.";

  const std::vector<Case> cases{
      {"an answer",
       [](FakeModel& m) { m.then(FakeModel::answer("Done.")); },
       {"call 1", "opened 1", "text: Done.", "finished 1 end_turn"},
       {kFraming, kMessage, "call 1 end_turn", "message assistant: text", "turn_end answered calls=1 ms=0"},
       "answered",
       {0}},
      {"an answer still carrying a tool call",
       [](FakeModel& m) {
         // An end_turn reply that still holds a tool call ends the turn; the call is answered as
         // not run.
         m.then(FakeModel::reply(message({text("Done."), FakeModel::call("t1", "measure", nlohmann::json::object())},
                                         StopReason::EndTurn)));
       },
       {"call 1", "opened 1", "text: Done.", "finished 1 end_turn"},
       {kFraming, kMessage, "call 1 end_turn", "message assistant: text, tool_use measure",
        "message user: result t1 error: This call was not run: the turn had ended.",
        "turn_end answered calls=1 ms=0"},
       "answered",
       {0}},
      {"the cap on calls", [&](FakeModel& m) { m.otherwise(nosuch); }, cap_events, cap_log, "call cap",
       {0, 1, 2, 3, 4, 5}},
      {"a stream broken on the sixth request is not resent",
       [&](FakeModel& m) {
         for (int i = 0; i < 5; ++i) m.then(nosuch);
         // The sixth reply breaks after sending "Hal".
         m.then(FakeModel::broken("stream reset", "Hal"));
       },
       sixth_events, sixth_log, "failed (the response broke off: stream reset)", {0, 1, 2, 3, 4, 5}},
      {"a resend after a broken stream",
       [](FakeModel& m) { m.then(FakeModel::broken("connection reset", "Half an ")).then(FakeModel::answer("Done.")); },
       {"call 1", "opened 1", "text: Half an ", "resending: connection reset; resending", "call 2", "opened 2",
        "text: Done.", "finished 2 end_turn"},
       {kFraming, kMessage, "discarded mid-stream error: connection reset | Half an ", "call 2 end_turn",
        "message assistant: text", "turn_end answered calls=2 ms=1000"},
       "answered",
       {0, 0},
       {1000ms}},
      {"a second resend",
       [](FakeModel& m) {
         // The waits grow from 1000 ms to 2000 ms, so the turn's ms is 3000 while the calls count
         // is 3.
         m.then(FakeModel::broken("e1")).then(FakeModel::broken("e2")).then(FakeModel::answer("Done."));
       },
       {"call 1", "opened 1", "resending: e1; resending", "call 2", "opened 2", "resending: e2; resending", "call 3",
        "opened 3", "text: Done.", "finished 3 end_turn"},
       {kFraming, kMessage, "discarded mid-stream error: e1 | ", "discarded mid-stream error: e2 | ", "call 3 end_turn",
        "message assistant: text", "turn_end answered calls=3 ms=3000"},
       "answered",
       {0, 0, 0},
       {1000ms, 2000ms}},
      {"giving up after two resends",
       [](FakeModel& m) {
         // A third break gives up: only two resends are made after a broken stream.
         m.then(FakeModel::broken("e1")).then(FakeModel::broken("e2")).then(FakeModel::broken("e3", "x"));
       },
       {"call 1", "opened 1", "resending: e1; resending", "call 2", "opened 2", "resending: e2; resending", "call 3",
        "opened 3", "text: x"},
       {kFraming, kMessage, "discarded mid-stream error: e1 | ", "discarded mid-stream error: e2 | ",
        "discarded mid-stream error: e3 | x", "turn_end failed (the response broke off: e3) calls=3 ms=3000"},
       "failed (the response broke off: e3)",
       {0, 0, 0},
       {1000ms, 2000ms}},
      {"Stop mid-stream",
       [](FakeModel& m) {
         // The opened step is set by hand, so that Stop can fall between "Half " and "more".
         auto s = FakeModel::answer("Half more");
         s.steps = {FakeModel::ModelEvent{FakeModel::ModelEvent::Opened{}}};
         m.then(s.text("Half ").stop().text("more"));
       },
       {"call 1", "opened 1", "text: Half "},
       {kFraming, kMessage, "discarded cancelled by the photographer | Half ", "turn_end cancelled calls=1 ms=0"},
       "cancelled",
       {0}},
      {"Stop during the wait before a resend",
       [](FakeModel& m) { m.then(FakeModel::broken("e1", "Ha")).then(FakeModel::answer("never sent")); },
       {"call 1", "opened 1", "text: Ha", "resending: e1; resending"},
       {kFraming, kMessage, "discarded mid-stream error: e1 | Ha", "turn_end cancelled calls=1 ms=0"},
       "cancelled",
       {0},
       {1000ms},
       nullptr,
       true},
      {"Stop as the resend is announced",
       [](FakeModel& m) { m.then(FakeModel::broken("e1")).then(FakeModel::answer("never sent")); },
       {"call 1", "opened 1", "resending: e1; resending"},
       {kFraming, kMessage, "discarded mid-stream error: e1 | ", "turn_end cancelled calls=1 ms=0"},
       "cancelled",
       {0},
       {},
       stop_on_resend},
      {"out of credits",
       [](FakeModel& m) { m.then(FakeModel::out_of_credits({-5, "https://velmo.app/pricing", {}})); },
       {"call 1"},
       {kFraming, kMessage, "turn_end out of credits calls=1 ms=0"},
       "out of credits",
       {0}},
      {"a request that fails before its stream",
       [](FakeModel& m) { m.then(FakeModel::request_failed("HTTP 503 overloaded_error: busy")); },
       {"call 1"},
       {kFraming, kMessage, "turn_end failed (HTTP 503 overloaded_error: busy) calls=1 ms=0"},
       "failed (HTTP 503 overloaded_error: busy)",
       {0}},
      {"a refusal",
       [&](FakeModel& m) {
         // A refusal with text is logged as the answer; its details ride on the ending.
         auto refused = message({text("I can't help with that.")}, StopReason::Refusal);
         refused.stop_details = details;
         m.then(FakeModel::reply(refused));
       },
       {"call 1", "opened 1", "text: I can't help with that.", "finished 1 refusal"},
       {kFraming, kMessage, "call 1 refusal", "message assistant: text", "turn_end refused calls=1 ms=0"},
       "refused",
       {0}},
      {"a truncated answer",
       [](FakeModel& m) { m.then(FakeModel::truncated("Half")); },
       {"call 1", "opened 1", "text: Half", "finished 1 max_tokens"},
       {kFraming, kMessage, "call 1 max_tokens", "message assistant: text", "turn_end truncated (max_tokens) calls=1 ms=0"},
       "truncated (max_tokens)",
       {0}},
      {"an answer without a stop reason that holds a tool call",
       [](FakeModel& m) {
         // A missing stop reason with a tool call discards the reply rather than running the call.
         m.then(FakeModel::reply(message({text("Half"), FakeModel::call("t1", "measure", nlohmann::json::object())}, std::nullopt)));
       },
       {"call 1", "opened 1", "text: Half", "finished 1 none"},
       {kFraming, kMessage, "call 1 none", "discarded no stop reason | Half", "turn_end truncated (no stop reason) calls=1 ms=0"},
       "truncated (no stop reason)",
       {0}},
      {"the message cannot be logged",
       [](FakeModel&) {},
       {},
       {},  // the framing of the render could not be written either
       "failed (could not write the log: Is a directory (os error 21))",
       {},
       {},
       [](World&, Agent& a, const AgentEvent& e) {
         // The log breaks as soon as the first image is stored. Even the framing and the message
         // entries fail, so no call is made and only the session line remains.
         if (e.get<AgentEvent::ImageStored>()) break_log(a.log().folder());
       }},
      {"the tool results cannot be logged",
       [&](FakeModel& m) { m.then(nosuch); },
       {"call 1", "opened 1", "finished 1 tool_use", "result nosuch failed: " + kNoTool},
       {kFraming, kMessage, "call 1 tool_use", "message assistant: tool_use nosuch"},
       "failed (could not write the log: Is a directory (os error 21))",
       {0},
       {},
       [](World&, Agent& a, const AgentEvent& e) {
         // The log breaks as the tool's result is given, so the user's result entry and the
         // turn_end entry cannot be written.
         if (e.get<AgentEvent::ToolResult>()) break_log(a.log().folder());
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held makes every sleep wait for the test, while Jump moves the clock forward at once.
    World w(c.held ? FakeClock::Mode::Held : FakeClock::Mode::Jump);
    c.script(*w.model);
    Agent agent = w.start();
    // The hook captures agent by reference, which is why it is set after start.
    if (c.hook) w.on_event = [&](const AgentEvent& e) { c.hook(w, agent, e); };

    TurnReport report;
    // In held mode, the turn runs on a thread and Stop is pressed once the clock reports its first
    // sleep, i.e. during the resend wait.
    if (c.held) {
      std::thread turn([&] { report = w.send(agent, "Brighter, please."); });
      ASSERT_TRUE(w.clock->wait_for_sleep(1));
      w.cancel.cancel();
      turn.join();
    } else {
      report = w.send(agent, "Brighter, please.");
    }

    std::vector<std::string> events = kTurnStart;
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(w.events, events);
    std::vector<std::string> log = kLogStart;
    log.insert(log.end(), c.log.begin(), c.log.end());
    const std::string folder = agent.log().folder();
    // After a break, the lines are read from the kept file, which holds everything written before
    // the break.
    EXPECT_EQ(log_lines(fs::is_directory(folder + "/log.jsonl") ? folder + "/log.jsonl.kept" : folder + "/log.jsonl"),
              log);
    EXPECT_EQ(report.end.label(), c.end);
    EXPECT_EQ(w.clock->sleeps(), c.waits);

    // Every send of one call carries the same request and call id; calls differ.
    const auto requests = w.model->requests();
    // Every send must carry a call id. Two sends share the id exactly when they belong to one
    // call, and sends of the same call must have identical bodies.
    ASSERT_EQ(requests.size(), c.call_of_send.size());
    EXPECT_EQ(report.calls, requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      ASSERT_TRUE(requests[i].call_id);
      for (std::size_t j = 0; j < i; ++j) {
        const bool same = c.call_of_send[i] == c.call_of_send[j];
        EXPECT_EQ(requests[i].call_id == requests[j].call_id, same) << i << " " << j;
        if (same) {
          EXPECT_EQ(body(requests[i]), body(requests[j]));
        }
      }
    }
  }
}

TEST(AgentTurn, EndingsCarryTheirDetails) {
  World w;
  // The credits carry their top-up link and details through to the ending unchanged.
  w.model->then(FakeModel::out_of_credits({1200, "https://velmo.app/pricing", {{"plan", "free"}}}));
  Agent agent = w.start();
  auto end = w.send(agent, "hi").end;
  ASSERT_TRUE(end.get<TurnEnd::OutOfCredits>());
  EXPECT_EQ(end.get<TurnEnd::OutOfCredits>()->credits.top_up_url, "https://velmo.app/pricing");
  EXPECT_EQ(end.get<TurnEnd::OutOfCredits>()->credits.details, (nlohmann::json{{"plan", "free"}}));

  anthropic::types::StopDetails details;
  details.category = "cyber";
  auto refused = message({}, StopReason::Refusal);
  refused.stop_details = details;
  // The first refusal has no text but a category. The second has text but no details, so it ends
  // with an empty Refused.
  w.model->then(FakeModel::reply(refused)).then(FakeModel::refusal("No."));
  EXPECT_EQ(w.send(agent, "hi").end, (TurnEnd{TurnEnd::Refused{"cyber", std::nullopt}}));
  EXPECT_EQ(w.send(agent, "hi").end, (TurnEnd{TurnEnd::Refused{}}));
  // An empty refusal leaves a discarded entry; one with text is logged as the answer.
  const auto log = w.log(agent);
  // Only the empty refusal leaves a discarded entry; the second refusal's text is the message
  // before its turn_end.
  EXPECT_EQ(std::count(log.begin(), log.end(), "discarded refusal | "), 1);
  EXPECT_EQ(log[log.size() - 2], "message assistant: text");
}

TEST(AgentTurn, LabelsOfEveryEnding) {
  const std::vector<std::pair<TurnEnd, std::string>> cases{
      {{TurnEnd::Answered{}}, "answered"},
      {{TurnEnd::CallCap{}}, "call cap"},
      {{TurnEnd::Cancelled{}}, "cancelled"},
      {{TurnEnd::Refused{"cyber", "why"}}, "refused"},
      {{TurnEnd::Truncated{"no stop reason"}}, "truncated (no stop reason)"},
      {TurnEnd::failed(""), "failed ()"},
      {{TurnEnd::OutOfCredits{}}, "out of credits"},
  };
  // Each ending has a fixed label; failed wraps its reason in brackets even when that reason is
  // empty.
  for (const auto& [end, label] : cases) EXPECT_EQ(end.label(), label);
}


//-----------------------------------------------------------------------------------------------
// [SECTION] The model call's sums and entries
//-----------------------------------------------------------------------------------------------

TEST(AgentCall, UsageCostAndTimesAreSummedOverTheCalls) {
  World w;
  anthropic::types::Usage first;
  first.input_tokens = 1000;
  first.output_tokens = 100;
  first.cache_creation_input_tokens = 500;
  anthropic::types::Usage second;
  second.input_tokens = 20;
  second.output_tokens = 5;
  second.cache_read_input_tokens = 30;
  auto priced = message({FakeModel::call("t1", "nosuch", nlohmann::json::object())}, StopReason::ToolUse);
  priced.model = "claude-sonnet-5-5";
  // The first reply takes 3 s, the second send breaks at once, and the resend pauses 2 s before
  // its "!". Only the first and last replies carry usage.
  w.model->then(FakeModel::reply(priced).delay(3s).usage(first))
      .then(FakeModel::broken("reset"))
      .then(FakeModel::answer("Done.").pause(2s).text("!").usage(second));
  Agent agent = w.start();
  const TurnReport report = w.send(agent, "hi");

  // Only the first reply names a model with a price; the fake model has none, so its cost is null
  // and the sum equals this one cost.
  const double cost = anthropic::pricing::estimate_cost("claude-sonnet-5-5", first).value();
  EXPECT_GT(cost, 0);
  // The token counts are summed over both priced replies: 1000 + 20 and 100 + 5. The cache counts
  // come from one reply each.
  EXPECT_EQ(report.usage.input_tokens, 1020u);
  EXPECT_EQ(report.usage.output_tokens, 105u);
  EXPECT_EQ(report.usage.cache_creation_input_tokens, 500u);
  EXPECT_EQ(report.usage.cache_read_input_tokens, 30u);
  EXPECT_DOUBLE_EQ(report.cost, cost);
  EXPECT_EQ(report.calls, 3u);
  // Elapsed adds the 1 s wait before the resend to the 5 s of model time.
  EXPECT_EQ(report.model_time, 5s);  // the broken send took no time; the resend wait is not model time
  EXPECT_EQ(report.elapsed, 6s);

  // The call entries as written: the priced call with its cost and no first text; the answer
  // (after a resend) without a cost, with the time to its first text and its request id.
  std::vector<std::string> calls;
  // The call entries are read straight from the file, so that their exact JSON, including nulls,
  // is checked.
  std::ifstream in(agent.log().folder() + "/log.jsonl");
  for (std::string line; std::getline(in, line);)
    if (line.find("\"kind\":\"call\"") != std::string::npos) calls.push_back(line);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "{\"kind\":\"call\",\"n\":1,\"model\":\"claude-sonnet-5-5\",\"usage\":{\"input_tokens\":1000,"
                      "\"output_tokens\":100,\"cache_creation_input_tokens\":500},\"stop_reason\":\"tool_use\","
                      "\"elapsed_ms\":3000,\"first_text_ms\":null,\"request_id\":\"req_1\",\"cost\":" +
                          velmo::numbers::shortest(cost) + "}");
  EXPECT_EQ(calls[1], "{\"kind\":\"call\",\"n\":3,\"model\":\"fake-model\",\"usage\":{\"input_tokens\":20,"
                      "\"output_tokens\":5,\"cache_read_input_tokens\":30},\"stop_reason\":\"end_turn\","
                      "\"elapsed_ms\":2000,\"first_text_ms\":0,\"request_id\":\"req_3\",\"cost\":null}");
  const auto log = w.log(agent);
  EXPECT_EQ(log.back(), "turn_end answered calls=3 ms=6000");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Set-up and resume
//-----------------------------------------------------------------------------------------------

TEST(AgentSetUp, NewChatWritesItsSessionEntryAndRequestsCarryTheSettings) {
  World w;
  w.config.model = "claude-sonnet-5-5";
  w.config.effort = anthropic::types::Effort::High;
  w.config.thinking_display = anthropic::types::ThinkingDisplay::Summarized;
  w.config.profiles = ProfileList::given("Profiles: Adobe Color");
  Agent agent = w.start();

  const auto& entries = agent.log().entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto* session = entries[0].get<log::Entry::Session>();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->model, "claude-sonnet-5-5");
  EXPECT_EQ(session->effort, "high");
  EXPECT_EQ(session->photo, agent.editor().photo());
  EXPECT_EQ(agent.session_id(), *session->id);

  // A new chat's request carries no call id and no messages yet; the profile listing is its one
  // system extra.
  const auto r = agent.request();
  EXPECT_EQ(r.client.name, "velmo-core");
  EXPECT_EQ(r.client.version, "0.9.2");
  EXPECT_EQ(r.protocol, 1u);
  EXPECT_EQ(r.tools_version, 2u);
  EXPECT_EQ(r.session_id, *session->id);
  EXPECT_EQ(r.photo_id, "42");
  EXPECT_FALSE(r.call_id);
  EXPECT_TRUE(r.messages.empty());
  ASSERT_EQ(r.system_extra.size(), 1u);
  EXPECT_EQ(r.system_extra[0].to_json(), R"({"type":"text","text":"Profiles: Adobe Color"})");
  EXPECT_EQ(r.model, "claude-sonnet-5-5");
  EXPECT_EQ(r.effort, anthropic::types::Effort::High);
  EXPECT_EQ(r.thinking_display, anthropic::types::ThinkingDisplay::Summarized);
  EXPECT_EQ(effort_name(anthropic::types::Effort::Xhigh), "xhigh");

  // The listing of no profiles at all, and none.
  World bare;
  // Listing installed profiles on an editor that has none still yields a line saying none were
  // found.
  bare.config.profiles = ProfileList::installed();
  auto editor = bare.pin();
  editor.set_profiles({});
  auto log = log::SessionLog::create(bare.data.path(), 42, *bare.clock).value();
  Agent listed = Agent::create(std::move(editor), bare.model, std::move(log), bare.config).value();
  ASSERT_EQ(listed.system_extra().size(), 1u);
  EXPECT_EQ(listed.system_extra()[0].to_json(),
            R"({"type":"text","text":"Profiles you can choose on a raw file (by name):\nNo profiles were found on this computer."})");
  EXPECT_TRUE(w.start().system_extra().empty() == false);
  World none;
  // A config with no profile listing adds no system extra.
  EXPECT_TRUE(none.start().request().system_extra.empty());

  // A session entry that cannot be written builds no agent.
  World broken;
  auto unwritable = log::SessionLog::create(broken.data.path(), 42, *broken.clock).value();
  // A folder standing where the log file belongs makes the session entry fail, so create returns
  // the error.
  fs::create_directory(unwritable.folder() + "/log.jsonl");
  auto refused = Agent::create(broken.pin(), broken.model, std::move(unwritable), broken.config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Is a directory (os error 21)");
}

TEST(AgentSetUp, ResumeQueuesTheNotesAfterTheLastMessageAndDropsTheImagesOfTheEarlierRun) {
  World w;
  w.model->otherwise(FakeModel::answer("Done."));
  std::string folder;
  {
    Agent agent = w.start();
    agent.note("before the message");
    w.send(agent, "hi");
    EXPECT_TRUE(agent.pending_notes().empty());
    // Notes added after the last message are still pending when the run ends; resume must queue
    // them again.
    agent.note("The photographer undid your last step (Velmo: warmer).");
    agent.note("second");
    folder = agent.log().folder();
  }
  auto log = log::SessionLog::open(folder, *w.clock).value();
  Agent agent = Agent::resume(w.pin(), w.model, std::move(log), w.config);
  agent.set_clock(w.clock);
  EXPECT_EQ(agent.pending_notes(),
            (std::vector<std::string>{"The photographer undid your last step (Velmo: warmer).", "second"}));
  EXPECT_EQ(agent.session_id(), agent.log().entries()[0].get<log::Entry::Session>()->id);
  EXPECT_EQ(agent.framing().count("images/0001.jpg"), 1u);
  // After resume, the framing of stored images is kept, but nothing counts as seen and no call has
  // been made.
  EXPECT_FALSE(agent.seen() || agent.last_render() || agent.last_call());

  // The first turn after opening: the render still in view leaves (no call since the chat was
  // opened), the photo is rendered again, and the notes lead the message.
  w.events.clear();
  w.send(agent, "  again \n");
  // With no call since the chat was opened, the image still in view is dropped as expired, and its
  // 12 tokens are named.
  EXPECT_EQ(w.events[0], "dropped: the cache has expired (12)");
  EXPECT_TRUE(agent.pending_notes().empty());
  const auto& entries = agent.log().entries();
  auto start = std::find_if(entries.rbegin(), entries.rend(), [](const log::Entry& e) {
    auto* m = e.get<log::Entry::Message>();
    return m && m->turn_start;
  });
  ASSERT_NE(start, entries.rend()) << "the log holds no message that starts a turn";
  const auto& content = start->get<log::Entry::Message>()->content;
  ASSERT_FALSE(content.empty());
  const auto* said = content.back().get<anthropic::types::TextBlock>();
  ASSERT_NE(said, nullptr) << "the turn's first message does not end with a text";
  const std::string text = said->text;
  EXPECT_EQ(text.rfind("The photographer undid your last step (Velmo: warmer).\nsecond\n\nThe photo right now (render "
                       "above; read just now, including any edits by hand):\nPhoto: IMG_0042.CR3",
                       0),
            0u)
      << text;
  // The photographer's words are trimmed and placed last in the message.
  EXPECT_EQ(text.substr(text.size() - 30), "\n\nThe photographer says:\nagain");
  const auto lines = w.log(agent);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "prune the cache has expired 12"), lines.end());

  // A log that does not begin with a session entry: the folder's name is the session id.
  velmo::testing::TempDir other{"agent-resume"};
  // The folder name serves as the session id when the log has no session entry.
  const std::string bare = other.path() + "/20250114T093012Z-42";
  fs::create_directories(bare);
  std::ofstream(bare + "/log.jsonl") << R"({"kind":"note","text":"only a note"})" << "\n";
  Agent opened = Agent::resume(w.pin(), w.model, log::SessionLog::open(bare).value(), w.config);
  EXPECT_EQ(opened.session_id(), "20250114T093012Z-42");
  EXPECT_EQ(opened.pending_notes(), (std::vector<std::string>{"only a note"}));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Between turns
//-----------------------------------------------------------------------------------------------

edit::EditRequest batch(std::vector<edit::Adjustment> adjustments) {
  edit::EditRequest r;
  r.adjustments = std::move(adjustments);
  return r;
}

TEST(AgentBetweenTurns, UndoAndRevertNoteWhatHappenedAndASnapshotShowsThePhoto) {
  World w;
  w.lr->lens_profile = {{"LensProfileName", "Canon RF24-70mm F2.8 L IS USM"}};
  Agent agent = w.start();
  auto& editor = agent.editor();
  editor.apply(batch({{"Exposure", 0.1}}), "first").value();
  editor.apply(batch({{"Upright", 1}, {"Enable Profile Corrections", 1}}), "straighten").value();

  // Undoing the step that turned on profile corrections, which the snapshot test below expects to
  // leave a kept sentence.
  auto undone = agent.undo(1, false);
  ASSERT_TRUE(undone) << undone.error().to_string();
  const std::string kept = undone->kept_sentence().value();
  // The calls are cleared so that only the snapshot's own bridge calls are compared.
  w.lr->clear_calls();
  auto shot = agent.snapshot("After the undo");
  ASSERT_TRUE(shot) << shot.error().to_string();
  EXPECT_EQ(shot->first, "images/0001.jpg");
  EXPECT_EQ(w.lr->methods(), (std::vector<std::string>{"preview", "develop_get"}));

  // Once more: the kept sentence is not told again. Then a revert of every step.
  editor.apply(batch({{"Upright", 2}}), "straighten").value();
  // A second undo of the same kind still has its kept sentence, but the log below shows it noted
  // only once.
  ASSERT_TRUE(agent.undo(1, false).value().kept_sentence());
  editor.apply(batch({{"Contrast", 10}}), "Velmo: second").value();
  editor.apply(batch({{"Shadows", 20}}), "third").value();
  // With no count, the undo reverts every step; the notice names each of them.
  ASSERT_TRUE(agent.undo(std::nullopt, false));

  EXPECT_EQ(w.log(agent), (std::vector<std::string>{
                              "session",
                              "note The photographer undid your last step (Velmo: straighten).",
                              "shown Undid \"straighten\".",
                              "shown " + kept,
                              "note " + kept,
                              "framing images/0001.jpg",
                              "shown After the undo [images/0001.jpg]",
                              "note The photographer undid your last step (Velmo: straighten).",
                              "shown Undid \"straighten\".",
                              "note The photographer reverted all of your steps (Velmo: third, Velmo: Velmo: second, "
                              "Velmo: first).",
                              "shown Reverted all of Velmo's steps (third, Velmo: second, first).",
                          }));
  // Four notes are waiting: two undos, the kept sentence and the revert.
  EXPECT_EQ(agent.pending_notes().size(), 4u);

  // Failures pass through and log nothing.
  const auto before = agent.log().entries().size();
  // With every step undone, a further undo fails with NoEdits and adds no log entry.
  auto nothing = agent.undo(1, false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, editor::EditorError::Kind::NoEdits);
  w.lr->fail("preview", bridge::BridgeError::plain("preview: Lightroom is busy"));
  EXPECT_EQ(agent.snapshot("The photo now").error().to_string(), "bridge: preview: Lightroom is busy");
  EXPECT_EQ(agent.log().entries().size(), before);
}

// Settings added since the step cannot be removed by a restore from outside Lightroom: the undo's
// line is followed by a notice naming them, by their labels where the catalogue has one.
TEST(AgentBetweenTurns, AnUndoThatLeavesSettingsAsTheyAreSaysWhichStay) {
  World w;
  // Removing the setting first means that setting it again by hand adds a key that did not exist
  // at the step.
  w.lr->settings.erase("Clarity2012");
  Agent agent = w.start();
  agent.editor().apply(batch({{"Exposure", 0.1}}), "first").value();
  w.lr->settings["Clarity2012"] = 10;  // by hand, since the step
  w.lr->settings["LensBlur"] = Json::object();
  const std::size_t before = agent.log().entries().size();
  auto undone = agent.undo(1, true);
  ASSERT_TRUE(undone) << undone.error().to_string();
  // left lists the raw keys, while the notice shows the catalogue's label where one exists
  // (Clarity) and the key itself otherwise.
  EXPECT_EQ(undone->left, (std::vector<std::string>{"Clarity2012", "LensBlur"}));

  const std::vector<log::Entry> added(agent.log().entries().begin() + static_cast<std::ptrdiff_t>(before),
                                      agent.log().entries().end());
  using transcript::Item;
  EXPECT_EQ(transcript::from_log(added, std::nullopt),
            (std::vector<Item>{Item{Item::Notice{"Undid \"first\"."}},
                               Item{Item::Notice{"These stay as Lightroom has them: Clarity, LensBlur."}}}));

  // A restore that leaves nothing adds no such line.
  agent.editor().apply(batch({{"Exposure", 0.2}}), "second").value();
  const std::size_t again = agent.log().entries().size();
  // The second undo finds nothing left over, so only the undo line is added.
  ASSERT_TRUE(agent.undo(1, false));
  const std::vector<log::Entry> plain(agent.log().entries().begin() + static_cast<std::ptrdiff_t>(again),
                                      agent.log().entries().end());
  EXPECT_EQ(transcript::from_log(plain, std::nullopt), (std::vector<Item>{Item{Item::Notice{"Undid \"second\"."}}}));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] When older images leave the model's view
//-----------------------------------------------------------------------------------------------

TEST(AgentPrune, TheCacheExpiresAtExactlyTheWindowAndTheBudgetIsExceededJustPastIt) {
  World w;
  w.model->otherwise(FakeModel::answer("Done."));
  Agent agent = w.start();
  w.send(agent, "one");  // a 96x64 render: 4 x 3 = 12 image tokens
  // 269 s is still inside the window, so the render stays in view and the photo is not rendered
  // again.
  w.clock->advance(269s);
  w.events.clear();
  w.send(agent, "two");
  EXPECT_EQ(w.events[0], "status: reading the photo");
  EXPECT_EQ(w.events[1], "status: unchanged since the last render; not rendering");
  auto last_text = [&] {
    const auto& entries = agent.log().entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (auto* m = it->get<log::Entry::Message>(); m && m->turn_start) return m->content;
    return std::vector<ContentBlock>{};
  };
  auto content = last_text();
  ASSERT_EQ(content.size(), 1u);
  EXPECT_NE(content[0].get<anthropic::types::TextBlock>()->text.find(
                "The photo is unchanged since the last render you were given (sent with an earlier message); no new "
                "render is attached. Its settings, read just now (including any edits by hand):\nPhoto: "),
            std::string::npos);

  // 270 s since the last call reaches the window exactly, so the render is dropped and the seen
  // image is attached again, first in the content.
  w.clock->advance(270s);
  w.events.clear();
  w.send(agent, "three");
  EXPECT_EQ(w.events[0], "dropped: the cache has expired (12)");
  content = last_text();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0].to_json(), agent.seen()->image.to_json());
  EXPECT_NE(content[1].get<anthropic::types::TextBlock>()->text.find(
                "(sent with an earlier message); that render is attached again above."),
            std::string::npos);

  // The budget: a second render brings the tokens in view to 24.
  for (const auto& [budget, dropped] : std::vector<std::pair<std::uint64_t, bool>>{{24, false}, {23, true}}) {
    SCOPED_TRACE(budget);
    World b;
    b.config.image_budget = budget;
    b.model->otherwise(FakeModel::answer("Done."));
    Agent a = b.start();
    b.send(a, "one");
    // A change by hand makes the second turn render again, which adds the second image.
    b.lr->settings["Exposure2012"] = 0.4;  // by hand: the next turn renders again
    b.send(a, "two");
    b.events.clear();
    b.send(a, "three");
    EXPECT_EQ(b.events[0] == "dropped: past the image budget (24)", dropped) << b.events[0];
    const auto lines = b.log(a);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "prune past the image budget 24"), dropped ? 1 : 0);
  }
}

}  // namespace
}  // namespace velmo_core::agent::session
