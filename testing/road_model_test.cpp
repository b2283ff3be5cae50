/*
 * Tests the road model by building agent request bodies, passing them to road_answer and reading
 * the streamed answer back. hear turns a stream into its text, its tool's name, its tool input and
 * its stop reason; user and body build the messages and the request around them. The tests check
 * three things: each rule calls a tool whose input the agent's own parser accepts, the values
 * follow the photo state sent with the message, and a turn closes once a tool result comes back.
 */
#include "testing/road_model.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmo_core/agent/tools.h"

namespace velmo::testing {
namespace {

using json = nlohmann::json;

// What a stream carries, read back from its data lines.
struct Heard {
  std::string text;
  std::string tool;
  std::string input;
  std::string stop_reason;
};

// Splits the stream on '\n', and a last line without one still counts. Only lines starting "data:
// " are parsed. Tool input arrives as partial_json fragments, which are joined in order, so
// h.input is whole JSON only after every delta is heard. With several tool_use blocks, only the
// last block's name is kept.
Heard hear(const std::string& stream) {
  Heard h;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t end = stream.find('\n', at);
    if (end == std::string::npos) end = stream.size();
    const std::string line = stream.substr(at, end - at);
    at = end + 1;
    if (line.rfind("data: ", 0) != 0) continue;
    // A data line that is not JSON makes json::parse throw, which fails the test rather than
    // skipping the line.
    const json e = json::parse(line.substr(6));
    const std::string type = e.value("type", "");
    if (type == "content_block_start" && e["content_block"]["type"] == "tool_use") {
      h.tool = e["content_block"]["name"];
    } else if (type == "content_block_delta") {
      const auto& d = e["delta"];
      if (d["type"] == "text_delta") h.text += d["text"].get<std::string>();
      if (d["type"] == "input_json_delta") h.input += d["partial_json"].get<std::string>();
    } else if (type == "message_delta") {
      h.stop_reason = e["delta"]["stop_reason"];
    }
  }
  return h;
}

json user(const json& content) { return {{"role", "user"}, {"content", content}}; }

// The "messages" key is what road_answer reads; "protocol" only makes the body look like the
// service's request.
std::string body(const json& messages) { return json{{"protocol", 1}, {"messages", messages}}.dump(); }

TEST(RoadModel, EachRuleCallsAToolTheAgentAccepts) {
  struct Case {
    std::string message;
    std::string tool;
  };
  const std::vector<Case> cases = {
      // The welcome's examples.
      {"Make it brighter and a bit warmer", "apply_develop_settings"},
      {"Deepen the blue of the sky", "local_adjustment"},
      {"Make the subject stand out", "local_adjustment"},
      {"Straighten it and crop a little tighter", "crop"},
      {"Try it in black and white", "apply_develop_settings"},
      {"What would you change about this photo?", "measure"},
      // And the others.
      {"Make it brighter please", "apply_develop_settings"},
      {"a bit DARKER", "apply_develop_settings"},
      {"cooler, like dawn", "apply_develop_settings"},
      {"crop to 3:2", "crop"},
      {"measure the sky", "measure"},
      // The photo's state comes first; only the words after the agent's line count.
      {"Temperature 4500, a warm sky\n\nThe photographer says:\ncrop to 3:2", "crop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const json text = {{"type", "text"}, {"text", c.message}};
    // One user message holding a single text block, as the agent sends it.
    const Heard h = hear(road_answer(body(json::array({user(json::array({text}))}))));
    EXPECT_EQ(h.tool, c.tool);
    // Every rule here streams some text first and then stops on tool_use, because the agent must
    // run the tool before the turn can go on.
    EXPECT_EQ(h.stop_reason, "tool_use");
    EXPECT_FALSE(h.text.empty());
    // Checks the input against the agent's own tool parser; on failure the error text is printed
    // beside the message.
    const auto call = velmo_core::agent::tools::parse(h.tool, json::parse(h.input));
    EXPECT_TRUE(call.has_value()) << (call.has_value() ? "" : call.error());
  }
}

// Values come from the photo's state as the agent sends it, so that asking twice changes twice.
TEST(RoadModel, WorksFromThePhotosStateSentWithTheMessage) {
  // Imitates the agent's photo summary; only the words after the final "The photographer says:"
  // line pick the rule.
  const std::string state =
      "Photo: IMG_0042.CR3, raw (RAW), 6000x4000 px, cropped to left 0.030 top 0.040 right 0.970 bottom 0.960 "
      "of the full image, angle -1.80\u00B0 (5500x3600 px).\n"
      "White balance: Custom, Temp 5000 K, Tint -10\n"
      "Tone: Exposure +0.50, Contrast 15, Highlights 0\n"
      "Masks (1; refer to them by number in local_adjustment):\n"
      "1. \"Velmo: Deeper blue sky\" (made by you): Sky 1; Exposure -0.40\n\n"
      "The photographer says:\n";
  auto input = [&](const std::string& words) {
    const json text = {{"type", "text"}, {"text", state + words}};
    return json::parse(hear(road_answer(body(json::array({user(json::array({text}))})))).input);
  };
  // Values are relative to the state: Exposure +0.50 + 0.5 = 1.0 and Temp 5000 + 500 = 5500, so
  // asking again would move them further.
  EXPECT_EQ(input("Make it brighter and a bit warmer")["adjustments"],
            json::parse(R"([{"name": "Exposure", "value": 1.0}, {"name": "Temp", "value": 5500.0}])"));
  // The second adjustment is Contrast: the state's 15 plus the rule's +15 gives 30.
  EXPECT_EQ(input("Try it in black and white")["adjustments"][1], json::parse(R"({"name": "Contrast", "value": 30.0})"));
  // Level already: only tighter.
  EXPECT_EQ(input("Straighten it and crop a little tighter")["angle"], 0.0);
  // Without a state the crop turns by the horizon's tilt.
  const json text = {{"type", "text"}, {"text", "Straighten it"}};
  EXPECT_EQ(json::parse(hear(road_answer(body(json::array({user(json::array({text}))})))).input)["angle"], -1.8);
}

TEST(RoadModel, ClosesATurnOnceTheResultComesBackAndOtherwiseSaysWhatItCan) {
  // Content given as a plain string, not as a list of blocks.
  const json asked = user("brighter");
  // The assistant's earlier tool call with id t1, which the following tool_result answers by
  // tool_use_id.
  const json called = {{"role", "assistant"},
                       {"content", json::array({{{"type", "tool_use"}, {"id", "t1"},
                                                 {"name", "apply_develop_settings"}, {"input", json::object()}}})}};
  const json result = user(json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}}));
  // The last message is a tool result, so there is no new tool call and the turn ends; the closing
  // sentence follows the rule of the first message ("brighter").
  Heard h = hear(road_answer(body(json::array({asked, called, result}))));
  EXPECT_EQ(h.tool, "");
  EXPECT_EQ(h.stop_reason, "end_turn");
  EXPECT_EQ(h.text, "Done: the photo is half a stop brighter. Undo puts it back.");

  // A tool that failed: the model says so instead of claiming the edit.
  const json failed = user(json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"is_error", true},
                                         {"content", json::array({{{"type", "text"}, {"text", "Nothing was applied."}}})}}}));
  // A result with is_error set and its content as text blocks: the closing line quotes that text
  // after "That did not work: ".
  h = hear(road_answer(body(json::array({asked, called, failed}))));
  EXPECT_EQ(h.text, "That did not work: Nothing was applied.");

  // Three bodies: a message no rule matches, a body that is not JSON, and an empty message list.
  // Each one gets the same capability sentence.
  for (const std::string& b : {body(json::array({user("hello")})), std::string("not json"), body(json::array())}) {
    h = hear(road_answer(b));
    EXPECT_EQ(h.stop_reason, "end_turn");
    EXPECT_EQ(h.text,
              "I can make the photo brighter, darker, warmer or cooler, deepen the blue of the sky, make the "
              "subject stand out, straighten it and crop it a little tighter (or to 3:2), try it in black and "
              "white, measure the sky, or tell you what I would change.");
  }
}

}  // namespace
}  // namespace velmo::testing
