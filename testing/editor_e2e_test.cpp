// The editor through the live bridge against the fake plug-in: steps written and undone over
// loopback, with their History names, their journal and the render kept from before them.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_plugin.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/live_bridge.h"
#include "velmo_core/editor.h"

namespace {

namespace fs = std::filesystem;
namespace img = velmo::testing::images;
using velmo::testing::FakePlugin;
using velmo::testing::TmpdirGuard;
using velmo_core::bridge::LiveBridge;
using velmo_core::editor::Editor;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Exposure and Contrast are given under the editor's names; the plugin must receive them as
// Exposure2012 and Contrast2012.
TEST(EditorE2E, ApplyAndUndoThroughTheLiveBridge) {
  TmpdirGuard tmpdir;
  FakePlugin plugin;
  ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
  // The plugin's preview is set to a JPEG of a 2048x1365 picture.
  plugin.set_preview(img::jpeg(img::picture(2048, 1365)));
  velmo::testing::TempDir data{"editor-e2e"};
  // The bridge and the editor each get their own fake clock, so moving one leaves the other's time
  // as it was.
  velmo::testing::FakeClock bridge_clock;
  auto clock = std::make_shared<velmo::testing::FakeClock>();

  velmo_core::bridge::Timeouts timeouts;
  // Only the apply timeout is set; the others keep their Timeouts defaults.
  timeouts.apply = 2s;
  auto live = LiveBridge::create(plugin.port_file(), {&bridge_clock, timeouts, {data.path()}});
  ASSERT_TRUE(live) << live.error().to_string();
  // The editor is built on the shared bridge and the data folder; it holds the plugin's current
  // photo, id 42 as checked below.
  auto pinned = Editor::pin_current(std::make_shared<LiveBridge>(std::move(*live)), data.path());
  ASSERT_TRUE(pinned) << pinned.error().to_string();
  Editor editor = std::move(*pinned);
  editor.set_clock(clock);
  EXPECT_EQ(editor.photo().photo_id, 42);

  velmo_core::edit::EditRequest request;
  request.adjustments = {{"Exposure", 0.5}, {"Contrast", 15}};
  auto applied = editor.apply(request, "brighter, more contrast");
  ASSERT_TRUE(applied) << applied.error().to_string();
  // The History name is the description with "Velmo: " in front.
  EXPECT_EQ(applied->step, "Velmo: brighter, more contrast");
  EXPECT_EQ(plugin.settings()["Exposure2012"], 0.5);
  EXPECT_EQ(plugin.settings()["Contrast2012"], 15);
  const auto requests = plugin.requests();
  // The first develop.apply recorded is the step's own write.
  auto write = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "develop.apply"; });
  ASSERT_NE(write, requests.end());
  // JSON objects compare by content, so the order the keys were sent in does not matter.
  EXPECT_EQ(write->params, (Json{{"photoId", 42},
                                 {"settings", {{"Contrast2012", 15}, {"Exposure2012", 0.5}}},
                                 {"historyName", "Velmo: brighter, more contrast"}}));
  ASSERT_EQ(editor.journal().steps().size(), 1u);
  const auto& step = editor.journal().steps()[0];
  // Both the render and the after-dump are optional, so they are checked before being read.
  ASSERT_TRUE(step.render && step.after);
  EXPECT_GT(fs::file_size(editor.journal().dir() + "/" + *step.render), 0u);
  // The after-dump reloaded from the journal must equal the plugin's settings key for key.
  EXPECT_EQ(editor.journal().load_dump(*step.after).value(), plugin.settings());

  auto undone = editor.undo(1, false);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(undone->undone, std::vector<std::string>{"Velmo: brighter, more contrast"});
  // After its restoring write, the editor's last request reads the settings back.
  EXPECT_EQ(plugin.requests().back().method, "develop.get");
  const auto after_undo = plugin.requests();
  // Searching from the end finds the undo's own write rather than the step's.
  auto restore = std::find_if(after_undo.rbegin(), after_undo.rend(), [](const auto& r) { return r.method == "develop.apply"; });
  EXPECT_EQ(restore->params["historyName"], "Velmo: undo \"brighter, more contrast\"");
  // The restored state is the plugin's defaults with MaskGroupBasedCorrections as an empty array.
  Json as_before = FakePlugin::default_settings();
  as_before["MaskGroupBasedCorrections"] = Json::array();
  EXPECT_EQ(plugin.settings(), as_before);
  // Reopening the journal from disk by the photo's uuid must find no steps: the undone step is
  // gone there as well, not only in the editor.
  EXPECT_TRUE(velmo_core::revert::Journal::open(data.path(), editor.photo().uuid).value().steps().empty());
}

// The photo carries every setting Lightroom reports, crop keys included: an undone crop leaves the
// whole image, and the next step is undone without asking about changes by hand.
TEST(EditorE2E, AnUndoneCropLeavesTheWholePhoto) {
  TmpdirGuard tmpdir;
  FakePlugin plugin;
  ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
  velmo::testing::TempDir data{"editor-e2e"};
  velmo::testing::FakeClock bridge_clock;
  auto clock = std::make_shared<velmo::testing::FakeClock>();
  // Here every bridge timeout keeps its default.
  auto live = LiveBridge::create(plugin.port_file(), {&bridge_clock, {}, {data.path()}});
  ASSERT_TRUE(live) << live.error().to_string();
  auto pinned = Editor::pin_current(std::make_shared<LiveBridge>(std::move(*live)), data.path());
  ASSERT_TRUE(pinned) << pinned.error().to_string();
  Editor editor = std::move(*pinned);
  editor.set_clock(clock);

  auto cropped = editor.crop({0.1, 0.1, 0.9, 0.9, 1.5}, {}, false, true);
  ASSERT_TRUE(cropped) << cropped.error().to_string();
  // The crop reached the plugin: CropLeft is no longer 0.
  EXPECT_NE(plugin.settings()["CropLeft"], 0);
  auto undone = editor.undo(1, false);
  ASSERT_TRUE(undone) << undone.error().to_string();
  // No differing keys may be reported; the list is printed when it is not empty.
  EXPECT_TRUE(undone->differ.empty()) << ::testing::PrintToString(undone->differ);
  // Each crop key must be back at the plugin's default value.
  for (const char* key : {"CropLeft", "CropTop", "CropRight", "CropBottom", "CropAngle"})
    EXPECT_EQ(plugin.settings()[key], FakePlugin::default_settings()[key]) << key;

  velmo_core::edit::EditRequest brighter;
  brighter.adjustments = {{"Exposure", 0.5}};
  // A step applied after the undone crop must also undo with no differing keys.
  ASSERT_TRUE(editor.apply(brighter, "brighter"));
  auto again = editor.undo(1, false);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->differ.empty()) << ::testing::PrintToString(again->differ);
}

}  // namespace
