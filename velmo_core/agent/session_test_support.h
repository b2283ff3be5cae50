// What the agent's tests share: an agent on the fake Lightroom, the scripted model and the fake
// clock, its events as short lines, and the session log on disk as short lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/fake_lightroom.h"
#include "testing/fake_model.h"
#include "testing/temp_dir.h"
#include "velmo_core/agent/session.h"

namespace velmo_core::agent::session {

// An event as one short line.
inline std::string describe(const AgentEvent& event) {
  // Line has one call operator for each kind of event in the variant that `std::visit` walks, so a
  // new event kind needs its own line here or the visit does not compile.
  struct Line {
    std::string operator()(const AgentEvent::Status& e) const { return "status: " + e.text; }
    std::string operator()(const AgentEvent::ImagesDropped& e) const {
      // For example, reason "budget" with image_tokens 1200 gives "dropped: budget (1200)".
      return "dropped: " + e.reason + " (" + std::to_string(e.image_tokens) + ")";
    }
    std::string operator()(const AgentEvent::CallStarted& e) const { return "call " + std::to_string(e.n); }
    std::string operator()(const AgentEvent::StreamOpened& e) const { return "opened " + std::to_string(e.n); }
    std::string operator()(const AgentEvent::TextDelta& e) const { return "text: " + e.text; }
    std::string operator()(const AgentEvent::ThinkingDelta& e) const { return "thinking: " + e.text; }
    std::string operator()(const AgentEvent::Resending& e) const { return "resending: " + e.text; }
    std::string operator()(const AgentEvent::ToolStarted& e) const { return "tool " + e.name + ": " + e.summary; }
    std::string operator()(const AgentEvent::ToolResult& e) const {
      return "result " + e.name + (e.ok ? " ok: " : " failed: ") + e.text;
    }
    std::string operator()(const AgentEvent::ImageShown& e) const {
      // A missing file prints as "-", and " | whole" is added only when whole_image is set.
      return "shown: " + e.text + " | " + e.caption + " | " + e.file.value_or("-") + (e.whole_image ? " | whole" : "");
    }
    std::string operator()(const AgentEvent::Notice& e) const { return "notice: " + e.text; }
    std::string operator()(const AgentEvent::Measured& e) const {
      // The line gives the number of spots, not their readings, and prints "-" when there is no
      // render.
      return "measured " + e.render.value_or("-") + " " + std::to_string(e.spots.size()) + (e.pointed ? " pointed" : "");
    }
    std::string operator()(const AgentEvent::ImageStored& e) const {
      return "stored: " + e.file + " " + e.label + " " + std::to_string(e.width) + "x" + std::to_string(e.height);
    }
    std::string operator()(const AgentEvent::CallFinished& e) const {
      return "finished " + std::to_string(e.n) + " " + e.stop_reason;
    }
  };
  return std::visit(Line{}, event.value);
}

// One content block of a logged message as a short text.
inline std::string describe_block(const nlohmann::json& b) {
  // A block without a "type" key gives an empty type, which falls through to the last line and
  // comes back empty. Any unknown type comes back as its bare name.
  const std::string type = b.value("type", "");
  if (type == "text") return "text";
  if (type == "image_ref") return "image " + b.value("file", "");
  if (type == "tool_use") return "tool_use " + b.value("name", "");
  if (type == "tool_result") {
    // For example, id "t1" with is_error true and content "bad" gives "result t1 error: bad".
    // Content that is not a string, such as a list of blocks, is left out.
    std::string s = "result " + b.value("tool_use_id", "") + (b.value("is_error", false) ? " error" : "");
    if (b.contains("content") && b["content"].is_string()) s += ": " + b["content"].get<std::string>();
    return s;
  }
  return type;
}

// One line of log.jsonl as a short text.
inline std::string describe_line(const nlohmann::json& e) {
  const std::string kind = e.value("kind", "");
  if (kind == "message") {
    std::vector<std::string> blocks;
    // Each block is described in its logged order.
    for (const auto& b : e["content"]) blocks.push_back(describe_block(b));
    std::string s = "message " + e.value("role", "") + (e.value("turn_start", false) ? " start" : "") + ":";
    // The first block follows the colon after a space and the others follow ", ", as in "message
    // assistant start: text, tool_use apply".
    for (std::size_t i = 0; i < blocks.size(); ++i) s += (i ? ", " : " ") + blocks[i];
    return s;
  }
  if (kind == "call") return "call " + std::to_string(e.value("n", 0)) + " " + e.value("stop_reason", "");
  if (kind == "discarded") return "discarded " + e.value("reason", "") + " | " + e.value("partial_text", "");
  if (kind == "note") return "note " + e.value("text", "");
  // The image name in brackets is added only when the entry has an "image" key.
  if (kind == "shown") return "shown " + e.value("text", "") + (e.contains("image") ? " [" + e.value("image", "") + "]" : "");
  if (kind == "measured")
    return "measured " + e.value("render", "-") + " " + std::to_string(e["spots"].size()) +
           (e.value("pointed", false) ? " pointed" : "");
  if (kind == "framing") return "framing " + e.value("file", "");
  if (kind == "prune") return "prune " + e.value("reason", "") + " " + std::to_string(e.value("image_tokens", 0));
  // The counts default to 0 when the entry lacks them.
  if (kind == "turn_end")
    return "turn_end " + e.value("outcome", "") + " calls=" + std::to_string(e.value("calls", 0)) +
           " ms=" + std::to_string(e.value("elapsed_ms", 0));
  // Kinds not listed above come back as the bare kind, so a test still sees that they were
  // written.
  return kind;
}

// The lines of a log file as short texts.
inline std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  // Each line must hold one JSON value; `nlohmann::json::parse` throws on one that does not. A
  // missing file yields no lines, because the first getline already fails.
  for (std::string line; std::getline(in, line);) out.push_back(describe_line(nlohmann::json::parse(line)));
  return out;
}

// An agent on a fresh chat, with everything it talks to.
struct World {
  // The model is built on the clock so that its scripted timings run on the same fake time. This
  // relies on clock being declared before model, since members are set up in declaration order.
  explicit World(velmo::testing::FakeClock::Mode mode = velmo::testing::FakeClock::Mode::Jump)
      : clock(std::make_shared<velmo::testing::FakeClock>(mode)),
        model(std::make_shared<velmo::testing::FakeModel>(*clock)) {
    // Each test starts with no profiles unless it sets config.profiles before calling start.
    config.profiles = ProfileList::none();
  }

  editor::Editor pin() {
    auto editor = editor::Editor::pin_current(lr, data.path());
    // The editor's error text is streamed into the failure message only when the pin failed.
    EXPECT_TRUE(editor) << (editor ? "" : editor.error().to_string());
    editor->set_clock(clock);
    return std::move(*editor);
  }
  Agent start() {
    // Each call creates a new session log in the data folder.
    auto log = log::SessionLog::create(data.path(), 42, *clock);
    EXPECT_TRUE(log);
    // The agent takes a freshly pinned editor, the shared model, the log and a copy of config as
    // it stands now, so tests must change config before calling start.
    auto agent = Agent::create(pin(), model, std::move(*log), config);
    EXPECT_TRUE(agent);
    agent->set_clock(clock);
    return std::move(*agent);
  }
  EventSink sink() {
    // The sink records every event as a describe line in events, then passes the raw event to
    // on_event if a test set one. It captures this, so the World must outlive every sink it hands
    // out.
    return [this](AgentEvent e) {
      events.push_back(describe(e));
      if (on_event) on_event(e);
    };
  }
  TurnReport send(Agent& agent, std::string_view message, const std::optional<Points>& points = std::nullopt) {
    // The turn runs with the World's own cancel, so a test can cancel mid-turn, for example from
    // on_event.
    return agent.send_with(message, points, sink(), cancel);
  }
  // The file is read again on each call, so the result shows whatever the agent has written so
  // far.
  std::vector<std::string> log(const Agent& agent) const { return log_lines(agent.log().folder() + "/log.jsonl"); }

  std::shared_ptr<velmo::testing::FakeLightroom> lr = std::make_shared<velmo::testing::FakeLightroom>();
  std::shared_ptr<velmo::testing::FakeClock> clock;
  std::shared_ptr<velmo::testing::FakeModel> model;
  // This folder holds both the pinned editor's data and the session logs.
  velmo::testing::TempDir data{"agent-test"};
  AgentConfig config;
  velmo::Cancel cancel;
  // Each entry is one describe line, in the order the sink received the events.
  std::vector<std::string> events;
  std::function<void(const AgentEvent&)> on_event;
};

}  // namespace velmo_core::agent::session
