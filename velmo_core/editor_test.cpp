// The editor on the fake Lightroom and the fake clock: pinning, reading, renders, and the write
// paths of develop batches and mask steps through commit.
#include "velmo_core/editor.h"

#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/fake_lightroom.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/editor_test_support.h"

namespace velmo_core::editor {
namespace {

namespace fs = std::filesystem;
namespace img = velmo::testing::images;
using namespace std::chrono_literals;
using velmo::testing::FakeLightroom;
using Kind = EditorError::Kind;

//-----------------------------------------------------------------------------------------------
// [SECTION] Pinning and reading
//-----------------------------------------------------------------------------------------------

TEST_F(EditorTest, PinningOpensTheJournalAndReadsTheCapture) {
  // The capture comes from the metadata reply read while pinning, so the reply is set before
  // pin(); a formatted camera model alone is enough for capture() to be present.
  lr->metadata_reply = capture::Metadata::from_reply(
      Json::parse(R"({"raw": {}, "formatted": {"cameraModel": "Canon EOS R5"}})"));
  Editor editor = pin();
  EXPECT_EQ(editor.photo().uuid, lr->info.uuid);
  EXPECT_TRUE(editor.journal().steps().empty());
  // The journal sits under the data directory in a folder named after the photo's id, and a fresh
  // pin starts with no steps.
  EXPECT_EQ(editor.journal().dir(), data.path() + "/photos/5A1E7C9E-0042-4C8B-9F00-00000000FA4E");
  EXPECT_EQ(editor.render_size(), 1568u);
  ASSERT_TRUE(editor.capture());

  // No metadata: no capture; a bridge that fails: the bridge's error.
  lr->metadata_reply.reset();
  // With no metadata reply the pin still succeeds, but without a capture.
  EXPECT_FALSE(pin().capture());
  lr->fail("current_photo", bridge::BridgeError::coded("TIMEOUT", "photo.current: no answer within 5 s"));
  // Editor::pin_current is called directly because pin() dereferences its result and would not
  // survive a failed pin.
  auto failed = Editor::pin_current(lr, data.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "bridge: TIMEOUT: photo.current: no answer within 5 s");

  // A journal that is not JSON fails the pin as an I/O error and is left alone.
  write_file(editor.journal().dir() + "/journal.json", "{not json");
  // Pinning by number reaches the same photo's folder, so the corrupt journal.json is opened and
  // the pin fails; rfind(..., 0) == 0 checks that the message starts with that file's path.
  auto broken = Editor::pin_photo(lr, 42, data.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::Io);
  EXPECT_EQ(broken.error().to_string().rfind(editor.journal().dir() + "/journal.json: ", 0), 0u);
}

TEST_F(EditorTest, ReadRefreshesThePhotoOnlyWhileItKeepsItsUuid) {
  Editor editor = pin();
  lr->info.file_name = "IMG_0042 renamed.CR3";
  lr->metadata_reply = capture::Metadata::from_reply(Json::parse(R"({"raw": {}, "formatted": {"cameraModel": "Nikon Z8"}})"));
  // read() returns the settings model and its text; the text's first line describes the refreshed
  // photo.
  auto [model, text] = editor.read().value();
  EXPECT_EQ(editor.photo().file_name, "IMG_0042 renamed.CR3");
  EXPECT_EQ(text.substr(0, text.find('\n')), "Photo: IMG_0042 renamed.CR3, raw (RAW), 6000x4000 px, not cropped.");
  ASSERT_TRUE(editor.capture() && editor.capture()->camera);

  // The id now names another photo: the pinned photo stays, the settings of the id are read.
  lr->info.uuid = "ANOTHER";
  lr->info.file_name = "other.jpg";
  lr->metadata_reply.reset();
  lr->settings["Exposure2012"] = 1.5;
  auto other = editor.read().value();
  EXPECT_EQ(editor.photo().file_name, "IMG_0042 renamed.CR3");
  EXPECT_TRUE(editor.capture());
  EXPECT_EQ(other.first.number("Exposure2012"), 1.5);

  // Failures of the read itself.
  lr->fail("develop_get", bridge::BridgeError::plain("develop.get: Lightroom is busy"));
  EXPECT_EQ(editor.read().error().to_string(), "bridge: develop.get: Lightroom is busy");
  // model() needs Temperature or IncrementalTemperature, so removing the only one present makes it
  // fail with that message.
  lr->settings.erase("Temperature");
  EXPECT_EQ(editor.model().error().to_string(),
            "the develop settings have neither Temperature nor IncrementalTemperature; is this a photo with "
            "develop settings?");
}

TEST_F(EditorTest, RenderAnalysesTheExport) {
  Editor editor = pin();
  auto [render, figures] = editor.render().value();
  EXPECT_EQ(render.source, bridge::RenderSource::exported());
  EXPECT_EQ(figures.width, 96u);
  EXPECT_EQ(figures.height, 64u);

  // Bytes that are not a JPEG fail the analysis as a plain message, not a bridge error.
  lr->scripted_renders.push_back(shot(10, 10, 1, bridge::RenderSource::exported(), "not a jpeg"));
  EXPECT_EQ(editor.render().error().kind, Kind::Message);
  // A bridge failure keeps its text behind "bridge: ".
  lr->fail("render", bridge::BridgeError::plain("photo.thumbnail: export failed"));
  EXPECT_EQ(editor.render().error().to_string(), "bridge: photo.thumbnail: export failed");
}

TEST_F(EditorTest, RenderAfterStepWaitsForAVisibleChange) {
  Editor editor = pin();
  const auto model = editor.model().value();
  const bridge::Render before = shot(96, 64, 110);

  // Without a render before: the first render, no waits.
  EXPECT_FALSE(editor.render_after_step(model, std::nullopt).value().second);
  // Two levels everywhere: no block moved by four, but the mean moved by two; changed at once.
  lr->scripted_renders.push_back(shot(96, 64, 112));
  // Grey 110 to 112 moves every block by two, under four, but the mean moved as well, which
  // already counts as a change.
  EXPECT_FALSE(editor.render_after_step(model, before).value().second);
  EXPECT_TRUE(clock->sleeps().empty());

  // Four renders that all look the same: three waits of 500 ms, and no visible change.
  for (int i = 0; i < 4; ++i) lr->scripted_renders.push_back(shot(96, 64, 110));
  // Four identical renders give three 500 ms waits between them, then the step is reported as
  // showing no change; that is not a late redraw.
  auto same = editor.render_after_step(model, before).value();
  EXPECT_TRUE(same.second);
  EXPECT_EQ(clock->sleeps(), (std::vector<velmo::Clock::Duration>(3, 500ms)));
  EXPECT_EQ(editor.late_redraws(), 0u);

  // The change shows on the second render: a late redraw.
  lr->scripted_renders.push_back(shot(96, 64, 110));
  lr->scripted_renders.push_back(shot(96, 64, 150));
  // The first render still matches the old picture and the second differs, so the second render is
  // returned and counted once in late_redraws().
  auto late = editor.render_after_step(model, before).value();
  EXPECT_FALSE(late.second);
  EXPECT_EQ(late.first.first.jpeg, shot(96, 64, 150).jpeg);
  EXPECT_EQ(editor.late_redraws(), 1u);
}

TEST_F(EditorTest, RenderFramedWaitsForTheCropsShape) {
  // CropRight 0.5 halves the 6000 px width to 3000x4000, a portrait crop, while every scripted
  // render is 96x64 landscape.
  lr->settings.update(Json{{"CropRight", 0.5}});  // 3000x4000: portrait
  Editor editor = pin();
  const auto model = editor.model().value();

  // Never redrawn: six renders, five waits of 0.4 s, then the message.
  for (int i = 0; i < 6; ++i) lr->scripted_renders.push_back(shot(96, 64, 110));
  // Six renders with 400 ms waits between them, five waits, then the error naming the render's
  // size and the crop's.
  auto never = editor.render_framed(model);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().to_string(),
            "Lightroom's render is still 96x64, not the shape of the photo's crop (3000x4000 px); it has not "
            "redrawn the photo yet");
  EXPECT_EQ(lr->count("render"), 6u);
  EXPECT_EQ(clock->sleeps(), (std::vector<velmo::Clock::Duration>(5, 400ms)));

  // Redrawn on the third render: one late redraw.
  lr->clear_calls();
  for (int i = 0; i < 2; ++i) lr->scripted_renders.push_back(shot(96, 64, 110));
  // After the two scripted landscape renders the fake makes the third itself, 96 px high; it is
  // accepted and counted as one late redraw.
  auto third = editor.render_framed(model).value();
  EXPECT_EQ(third.first.height, 96u);
  EXPECT_EQ(lr->count("render"), 3u);
  EXPECT_EQ(editor.late_redraws(), 1u);

  // A failed render is returned at once.
  lr->fail("render", bridge::BridgeError::plain("export failed"));
  EXPECT_EQ(editor.render_framed(model).error().to_string(), "bridge: export failed");
}

TEST(ShowsFrame, AspectOrThePreviewsOwnSize) {
  using S = bridge::RenderSource;
  // Exported renders and unmarked previews are judged by aspect: 1200x801 is about 1.498 against
  // 1.5 and passes, 1200x820 is about 1.463 and fails. A preview marked with its own size is
  // judged by that size: 1502x998 passes against 1500x1000, 1503x1000 does not.
  const std::tuple<std::uint32_t, std::uint32_t, S, std::uint32_t, std::uint32_t, bool> cases[] = {
      {1200, 801, S::exported(), 1500, 1000, true},
      {1200, 820, S::exported(), 1500, 1000, false},
      {1568, 1045, S::preview(1568, 1045), 1500, 1000, true},  // unmarked preview: by aspect
      {1568, 1045, S::preview(1502, 998, true), 1500, 1000, true},
      {1568, 1045, S::preview(1503, 1000, true), 1500, 1000, false},
      {100, 0, S::exported(), 100, 0, true},
  };
  for (const auto& [w, h, source, fw, fh, want] : cases) {
    bridge::Render r;
    r.width = w;
    r.height = h;
    r.source = source;
    EXPECT_EQ(shows_frame(r, fw, fh), want) << w << "x" << h << " against " << fw << "x" << fh;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Names, prefixes and small rules
//-----------------------------------------------------------------------------------------------

TEST(StepNames, DescriptionsAndPrefixes) {
  const std::string eighty(80, 'a');
  // Blank text gives the plain name; otherwise it is trimmed and prefixed, and more than 80
  // characters are cut to 80 plus an ellipsis. The count is in characters, so 79 'a' plus two
  // two-byte é keep one é whole.
  const std::tuple<std::string, std::string> names[] = {
      {"   ", "Velmo edit"},
      {"  warmer  ", "Velmo: warmer"},
      {eighty, "Velmo: " + eighty},
      {eighty + "b", "Velmo: " + eighty + "\u2026"},
      {std::string(79, 'a') + "\u00e9\u00e9", "Velmo: " + std::string(79, 'a') + "\u00e9\u2026"},
  };
  for (const auto& [description, name] : names) EXPECT_EQ(step_name(description), name) << description;

  // Two prefixes count as history prefixes; stripping removes one, so a doubled prefix keeps its
  // second copy.
  EXPECT_TRUE(has_history_prefix("Velmo: warmer"));
  EXPECT_TRUE(has_history_prefix("Tarnell: warmer"));
  EXPECT_FALSE(has_history_prefix("Velmo edit"));
  EXPECT_EQ(strip_history_prefix("Velmo: Velmo: twice"), "Velmo: twice");
  EXPECT_EQ(strip_history_prefix("Tarnell: old"), "old");
  EXPECT_EQ(strip_history_prefix("Velmo edit"), "Velmo edit");
}

TEST(StepNames, NeedsSettle) {
  // Look and mask groups always need a settle; perspective and distortion keys need one only when
  // CropConstrainToWarp was on before, as 1 or 1.0; Exposure never does.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {R"({"Exposure2012": 1})", R"({"CropConstrainToWarp": 0})", false},
      {R"({"Look": {}})", "{}", true},
      {R"({"MaskGroupBasedCorrections": []})", "{}", true},
      {R"({"PerspectiveVertical": 10})", R"({"CropConstrainToWarp": 0})", false},
      {R"({"PerspectiveVertical": 10})", R"({"CropConstrainToWarp": 1})", true},
      {R"({"LensManualDistortionAmount": 10})", R"({"CropConstrainToWarp": 1.0})", true},
      {R"({"Exposure2012": 1})", R"({"CropConstrainToWarp": 1})", false},
  };
  for (const auto& [sent, before, want] : cases)
    EXPECT_EQ(needs_settle(Json::parse(sent), Json::parse(before)), want) << sent << " " << before;
}

TEST(StepNames, LostTable) {
  const char* sent = R"({"Look": {"Name": "Vivid", "UUID": "V", "Parameters": {"LookTable": "T", "Other": 1}}})";
  // A table counts as kept when the Look after has the same UUID and any LookTable, even another
  // one; a missing table, another UUID or no Look reports the sent Look's name, or "?" when it has
  // none.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {sent, R"({"Look": {"UUID": "V", "Parameters": {"LookTable": "X"}}})", std::nullopt},
      {sent, R"({"Look": {"UUID": "V", "Parameters": {}}})", "Vivid"},
      {sent, R"({"Look": {"UUID": "W", "Parameters": {"LookTable": "T"}}})", "Vivid"},
      {sent, "{}", "Vivid"},
      {R"({"Look": {"Parameters": {"RGBTable": "R"}}})", R"({"Look": {"Parameters": {"RGBTable": "R"}}})", std::nullopt},
      {R"({"Look": {"Parameters": {"RGBTable": "R"}}})", R"({"Look": {}})", "?"},
      {R"({"Exposure2012": 1})", "{}", std::nullopt},
  };
  for (const auto& [s, after, want] : cases) EXPECT_EQ(lost_table(Json::parse(s), Json::parse(after)), want) << after;
}

TEST(StepNames, DefaultDataDir) {
  // The old value is copied because the pointer from getenv may not stay valid once setenv runs;
  // the test puts it back, or removes the variable, at the end.
  const char* old = std::getenv("VELMO_PORT_FILE");
  const std::string kept = old ? old : "";
  ::setenv("VELMO_PORT_FILE", "bridge.json", 1);
  // The data directory is "agent" beside the port file, so a bare file name gives a relative
  // "agent".
  EXPECT_EQ(default_data_dir().value(), "agent");
  ::setenv("VELMO_PORT_FILE", "/some/where/bridge.json", 1);
  EXPECT_EQ(default_data_dir().value(), "/some/where/agent");
  if (old)
    ::setenv("VELMO_PORT_FILE", kept.c_str(), 1);
  else
    ::unsetenv("VELMO_PORT_FILE");
}

}  // namespace
}  // namespace velmo_core::editor
