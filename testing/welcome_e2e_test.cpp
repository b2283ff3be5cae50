// The welcome's six examples, each sent to a fresh agent over the live bridge to the fake plug-in,
// with the road model answering through the fake service: each one gets its fitting tool call
// accepted, an answer, and (for the five edits) a render after the step that differs from the
// one sent with the message.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/road_model.h"
#include "testing/temp_dir.h"
#include "velmo_core/agent/server_model.h"
#include "velmo_core/agent/session.h"
#include "velmo_core/agent/session_test_support.h"
#include "velmo_core/live_bridge.h"
#include "velmo_core/regions.h"

namespace {

using velmo::testing::FakeClock;
using velmo::testing::FakePlugin;
using velmo::testing::FakeService;
using velmo::testing::TmpdirGuard;
using namespace velmo_core::agent::session;
using Json = nlohmann::json;

// One turn of a fresh agent on the fake plug-in's photo, the road model answering.
struct Turn {
  TurnReport report;
  std::vector<std::string> events;
  std::string answer;  // the text of the last model call
  // The share of the picture that changed between the render sent with the message and the one
  // after the step (1 when their sizes differ); none without a render after a step.
  std::optional<double> changed;
};

Turn send(const std::string& message) {
  TmpdirGuard tmpdir;
  FakePlugin plugin;
  ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
  FakeService service;
  velmo::testing::serve_road_model(service);
  velmo::testing::TempDir data{"welcome-e2e"};
  auto clock = std::make_shared<FakeClock>();

  Turn turn;
  auto live = velmo_core::bridge::LiveBridge::create(plugin.port_file(), {clock.get(), {}, {data.path()}});
  auto editor = velmo_core::editor::Editor::pin_current(
      std::make_shared<velmo_core::bridge::LiveBridge>(std::move(*live)), data.path());
  if (!editor) {
    ADD_FAILURE() << editor.error().to_string();
    return turn;
  }
  editor->set_clock(clock);
  auto client = velmo_api_client::Client::create(service.url(), std::string("velm_tok"), {});
  auto model = std::make_shared<velmo_core::agent::model::ServerModel>(client->with_clock(*clock), *clock);
  auto log = velmo_core::agent::log::SessionLog::create(data.path(), 42, *clock);
  AgentConfig config;
  config.client = {"velmo-window", "0.9.2", Json::object()};
  config.profiles = ProfileList::given("Profiles: Adobe Color");
  auto agent = Agent::create(std::move(*editor), model, std::move(*log), config);
  agent->set_clock(clock);

  velmo::Cancel cancel;
  std::shared_ptr<const std::string> before, after;
  turn.report = agent->send_with(message, std::nullopt, [&](AgentEvent e) {
    if (e.get<AgentEvent::CallStarted>()) turn.answer.clear();
    if (const auto* text = e.get<AgentEvent::TextDelta>()) turn.answer += text->text;
    if (const auto* image = e.get<AgentEvent::ImageStored>()) {
      if (image->label == "With your message") before = image->jpeg;
      if (image->label.rfind("After", 0) == 0) after = image->jpeg;
    }
    turn.events.push_back(describe(e));
  }, cancel);
  if (before && after) {
    const auto a = velmo_core::regions::decode(*before);
    const auto b = velmo_core::regions::decode(*after);
    if (a && b && (a->width != b->width || a->height != b->height)) {
      turn.changed = 1;
    } else if (a && b) {
      if (auto map = velmo_core::regions::compare(*a, *b)) turn.changed = map->share;
    }
  }
  return turn;
}

TEST(WelcomeE2E, EachExampleGetsItsEditAndARenderThatShowsIt) {
  struct Example {
    std::string message;
    std::string tool;
    std::string answer_starts;
    std::size_t steps;
    double changed;  // at least this share of the picture changes with the step
  };
  const Example examples[] = {
      {"Make it brighter and a bit warmer", "apply_develop_settings", "Done: the photo is half a stop brighter and a little warmer", 1, 0.9},
      {"Deepen the blue of the sky", "local_adjustment", "Done: the sky is a deeper blue", 1, 0.3},
      {"Make the subject stand out", "local_adjustment", "Done: the tree is lighter", 1, 0.02},
      {"Straighten it and crop a little tighter", "crop", "Done: the horizon is level", 1, 0.5},
      {"Try it in black and white", "apply_develop_settings", "Done: the photo is black and white", 1, 0.5},
      {"What would you change about this photo?", "measure",
       "I measured the sky, the tree and the meadow. Here is what I would change: the horizon tilts", 0, 0},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.message);
    const Turn turn = send(e.message);
    EXPECT_EQ(turn.report.end.label(), "answered");
    EXPECT_EQ(turn.report.steps, e.steps);
    EXPECT_EQ(turn.answer.rfind(e.answer_starts, 0), 0u) << turn.answer;
    const bool called = std::any_of(turn.events.begin(), turn.events.end(), [&](const std::string& line) {
      return line.rfind("tool " + e.tool + ":", 0) == 0;
    });
    EXPECT_TRUE(called) << ::testing::PrintToString(turn.events);
    if (e.steps == 0) {
      EXPECT_FALSE(turn.changed.has_value());
    } else {
      ASSERT_TRUE(turn.changed.has_value()) << ::testing::PrintToString(turn.events);
      EXPECT_GE(*turn.changed, e.changed);
    }
  }
}

}  // namespace
