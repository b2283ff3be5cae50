// One whole turn of the editing agent end to end: the photographer's message, a streamed answer
// that asks for an apply, the step written into the fake plug-in over loopback, its render, and
// the final answer, with the model reached through the fake service.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "base/base64.h"
#include "velmo_core/agent/server_model.h"
#include "velmo_core/agent/session.h"
#include "velmo_core/agent/session_test_support.h"
#include "velmo_core/live_bridge.h"

namespace {

namespace img = velmo::testing::images;
using velmo::testing::FakeClock;
using velmo::testing::FakePlugin;
using velmo::testing::FakeService;
using velmo::testing::Reply;
using velmo::testing::SseScript;
using velmo::testing::TmpdirGuard;
using namespace velmo_core::agent::session;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One send_with call is checked from four sides: the report and the event list, the plug-in's
// settings and requests, the session log on disk, and the bodies the fake service received. Every
// expected string below follows from the two replies scripted before the call.
TEST(AgentE2E, AWholeTurnWithAnApply) {
  TmpdirGuard tmpdir;
  FakePlugin plugin;
  ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
  // Both renders in the turn report 1568x1045 because the preview is already that size, so the
  // expected events repeat it for the photo and for the after-image.
  plugin.set_preview(img::jpeg(img::picture(1568, 1045)));
  FakeService service;
  velmo::testing::TempDir data{"agent-e2e"};
  // The one fake clock goes to the bridge, editor, model, log and agent, so every time they
  // measure is virtual and the logged turn time is the same on each run.
  auto clock = std::make_shared<FakeClock>();

  // The third options member lists the data folder as one of the window's own folders, and renders
  // are refused from there; the session log is created under the same path.
  auto live = velmo_core::bridge::LiveBridge::create(plugin.port_file(), {clock.get(), {}, {data.path()}});
  ASSERT_TRUE(live) << live.error().to_string();
  auto editor = velmo_core::editor::Editor::pin_current(
      std::make_shared<velmo_core::bridge::LiveBridge>(std::move(*live)), data.path());
  ASSERT_TRUE(editor) << editor.error().to_string();
  editor->set_clock(clock);
  // This token comes back as "Bearer velm_tok" in each request's authorization header.
  auto client = velmo_api_client::Client::create(service.url(), std::string("velm_tok"), {});
  ASSERT_TRUE(client);
  auto model = std::make_shared<velmo_core::agent::model::ServerModel>(client->with_clock(*clock), *clock);
  // 42 matches the fake plug-in's photo id, and each request body carries it as the string "42".
  auto log = velmo_core::agent::log::SessionLog::create(data.path(), 42, *clock);
  ASSERT_TRUE(log);
  AgentConfig config;
  // Only the name and the version reach the request bodies; the compared client field has no third
  // member.
  config.client = {"velmo-window", "0.9.2", Json::object()};
  // This text is sent with each call as the single text block of system_extra.
  config.profiles = ProfileList::given("Profiles: Adobe Color");
  auto agent = Agent::create(std::move(*editor), model, std::move(*log), config);
  ASSERT_TRUE(agent) << agent.error().text();
  agent->set_clock(clock);

  // The first reply streams its text in two pieces and the tool input JSON in two fragments that
  // parse only once joined. Its tool_use stop reason makes the agent run the tool and then call
  // the service again.
  service.script_agent(Reply::sse(SseScript()
                                      .message_start("claude-test", 1200)
                                      .text_block(0, {"A little ", "brighter."})
                                      .tool_use_block(1, "toolu_1", "apply_develop_settings",
                                                      {R"({"description": "Brighter", )",
                                                       R"("adjustments": [{"name": "Exposure", "value": 0.5}]})"})
                                      .message_delta("tool_use", 40)
                                      .message_stop()
                                      .text(),
                                  9));
  // The second reply is a plain answer, which ends the turn with end_turn.
  service.script_agent(Reply::sse(SseScript::answer({"Done: ", "brighter by half a stop."}).text()));

  std::vector<std::string> events;
  velmo::Cancel cancel;
  // The message has spaces at both ends, and the text sent to the model ends in "Brighter,
  // please." with them trimmed. The cancel is never triggered.
  const TurnReport report = agent->send_with(" Brighter, please. ", std::nullopt,
                                             [&](AgentEvent e) { events.push_back(describe(e)); }, cancel);

  EXPECT_EQ(report.end.label(), "answered");
  // Two calls match the two scripted replies, and one step is the single apply.
  EXPECT_EQ(report.calls, 2u);
  EXPECT_EQ(report.steps, 1u);
  // The tool's "Exposure" adjustment is written to the plug-in as the Exposure2012 setting.
  EXPECT_EQ(plugin.settings()["Exposure2012"], 0.5);
  // Order matters. The photo is read, rendered and stored as images/0001.jpg before call 1. The
  // after-image is rendered and stored as images/0002.jpg between the tool result and call 2.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "status: reading the photo",
                        "status: rendering the photo",
                        "status: rendered 1568x1045 from the preview (1568x1045) in 0.0 s",
                        "stored: images/0001.jpg With your message 1568x1045",
                        "call 1",
                        "opened 1",
                        "text: A little ",
                        "text: brighter.",
                        "finished 1 tool_use",
                        "tool apply_develop_settings: \"Brighter\": Exposure 0.5",
                        "status: rendered 1568x1045 from the preview (1568x1045) in 0.0 s",
                        "result apply_develop_settings ok: Velmo: Brighter (Exposure 0.00 \u2192 +0.50)",
                        "stored: images/0002.jpg After \"Brighter\" 1568x1045",
                        "call 2",
                        "opened 2",
                        "text: Done: ",
                        "text: brighter by half a stop.",
                        "finished 2 end_turn",
                    }));

  // The step in Lightroom, under its History name.
  const auto plugin_requests = plugin.requests();
  // The History name is the description "Brighter" with "Velmo: " in front, the same as in the
  // tool result text checked further down.
  auto write = std::find_if(plugin_requests.begin(), plugin_requests.end(),
                            [](const auto& r) { return r.method == "develop.apply"; });
  ASSERT_NE(write, plugin_requests.end());
  EXPECT_EQ(write->params["historyName"], "Velmo: Brighter");

  // The log on disk, read back as it was written.
  const std::string folder = agent->log().folder();
  // log_lines reduces each JSON line to a short label. The order follows the event list, and each
  // framing entry comes before the user message that carries its image.
  EXPECT_EQ(log_lines(folder + "/log.jsonl"),
            (std::vector<std::string>{"session", "framing images/0001.jpg",
                                      "message user start: image images/0001.jpg, text", "call 1 tool_use",
                                      "message assistant: text, tool_use apply_develop_settings",
                                      "framing images/0002.jpg", "message user: result toolu_1", "call 2 end_turn",
                                      "message assistant: text", "turn_end answered calls=2 ms=1500"}));
  // Reopening from disk must give as many entries as the live log holds, so the file has every
  // entry the agent recorded.
  auto reopened = velmo_core::agent::log::SessionLog::open(folder, *clock);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->entries().size(), agent->log().entries().size());

  // What the service received: two calls of one session, each with its own id; the images go
  // as the stored files' bytes, never as references to them.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<Json> bodies;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/agent/messages");
    EXPECT_EQ(r.header("authorization"), "Bearer velm_tok");
    // No body may mention image_ref, because images travel inline as base64 data; they are checked
    // against the stored files below.
    EXPECT_EQ(r.body.find("image_ref"), std::string::npos);
    bodies.push_back(Json::parse(r.body));
  }
  const std::string first_image = img::read_file(folder + "/images/0001.jpg");
  const std::string second_image = img::read_file(folder + "/images/0002.jpg");
  for (const Json& body : bodies) {
    EXPECT_EQ(body["protocol"], 1);
    EXPECT_EQ(body["client"], (Json{{"name", "velmo-window"}, {"version", "0.9.2"}}));
    EXPECT_EQ(body["session_id"], agent->session_id());
    EXPECT_EQ(body["photo_id"], "42");
    EXPECT_EQ(body["system_extra"], Json::parse(R"([{"type": "text", "text": "Profiles: Adobe Color"}])"));
  }
  // Both calls share the session id, but each has its own call id.
  EXPECT_NE(bodies[0]["call_id"], bodies[1]["call_id"]);

  // Decoding with value_or("") turns bad base64 into an empty string. That cannot equal a stored
  // JPEG, so a decode failure still fails the comparison.
  auto image_bytes = [](const Json& block) {
    EXPECT_EQ(block["type"], "image");
    EXPECT_EQ(block["source"]["media_type"], "image/jpeg");
    return velmo::base64::decode(block["source"]["data"].get<std::string>()).value_or("");
  };
  const Json& asked = bodies[0]["messages"];
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["role"], "user");
  ASSERT_EQ(asked[0]["content"].size(), 2u);
  EXPECT_EQ(image_bytes(asked[0]["content"][0]), first_image);
  const std::string text = asked[0]["content"][1]["text"];
  // rfind with position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(text.rfind("The photo right now (render above; read just now, including any edits by hand):\n", 0), 0u);
  // 42 is the length of the expected suffix: 2 newlines, the 22 characters of "The photographer
  // says:", 1 newline and the 17 characters of "Brighter, please.".
  EXPECT_EQ(text.substr(text.size() - 42), "\n\nThe photographer says:\nBrighter, please.");

  // The second call sends the whole conversation again: the unchanged first message, the assistant
  // turn rebuilt from the stream, and the tool result.
  const Json& then = bodies[1]["messages"];
  ASSERT_EQ(then.size(), 3u);
  EXPECT_EQ(then[0], asked[0]);
  EXPECT_EQ(then[1]["role"], "assistant");
  EXPECT_EQ(then[1]["content"][0], (Json{{"type", "text"}, {"text", "A little brighter."}}));
  // The two input fragments arrive here as one parsed object, not as text.
  EXPECT_EQ(then[1]["content"][1],
            Json::parse(R"({"type": "tool_use", "id": "toolu_1", "name": "apply_develop_settings",
                            "input": {"description": "Brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]}})"));
  EXPECT_EQ(then[2]["role"], "user");
  const Json& result = then[2]["content"][0];
  EXPECT_EQ(result["type"], "tool_result");
  EXPECT_EQ(result["tool_use_id"], "toolu_1");
  // A successful tool result carries no is_error field at all.
  EXPECT_FALSE(result.contains("is_error"));
  ASSERT_EQ(result["content"].size(), 2u);
  // The result text names the History step and shows the change in signed two-decimal form, from
  // 0.00 to +0.50.
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind(
                "Applied as the History step \"Velmo: Brighter\".\nChanged: Exposure 0.00 \u2192 +0.50.\n\n", 0),
            0u);
  // The image after the step is byte for byte the file stored as images/0002.jpg.
  EXPECT_EQ(image_bytes(result["content"][1]), second_image);
}

}  // namespace
