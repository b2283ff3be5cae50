// The editor's crop operations on the fake Lightroom, and the refusal of every write once the
// photo's id names another photo.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/numbers.h"
#include "velmo_core/editor.h"
#include "velmo_core/editor_test_support.h"

namespace velmo_core::editor {
namespace {

namespace fs = std::filesystem;
using Kind = EditorError::Kind;
using Names = std::vector<std::string>;

const crop::Aspect kThreeTwo{crop::Aspect::Ratio, 3, 2};
const crop::Frame kInner{0.1, 0.1, 0.9, 0.9, 0};

TEST_F(EditorTest, CropPlacesAndWritesAFrame) {
  Editor editor = pin();
  // Only worked out: nothing is written.
  auto proposal = editor.crop(kInner, kThreeTwo, false, false).value();
  EXPECT_FALSE(proposal.applied);
  EXPECT_EQ(proposal.placed, (crop::Placement{0.1, 0.1, 0.9, 0.9, 0, 4800, 3200}));
  EXPECT_EQ(proposal.change.cut_left, 0.1);
  EXPECT_EQ(lr->count("develop_apply"), 0u);

  auto cropped = editor.crop(kInner, kThreeTwo, false, true).value();
  ASSERT_TRUE(cropped.applied);
  EXPECT_EQ(cropped.applied->step, "Velmo: crop 3:2");
  EXPECT_EQ(cropped.applied->edit.settings,
            Json::parse(R"({"CropLeft": 0.1, "CropTop": 0.1, "CropRight": 0.9, "CropBottom": 0.9, "CropAngle": 0.0})"));
  EXPECT_EQ(cropped.applied->edit.changes,
            (std::vector<edit::Change>{{"Crop", "6000x4000 px (3:2)", "4800x3200 px (3:2)"}}));
  EXPECT_TRUE(cropped.applied->edit.notes.empty());
  EXPECT_EQ(lr->settings["CropLeft"], 0.1);
  EXPECT_EQ(editor.journal().steps().back().sent, cropped.applied->edit.settings);

  // Relative to the current render: the frame's fractions are of the crop, and a turned frame
  // adds its angle to the description.
  auto turned = editor.crop(crop::Frame{0.1, 0.1, 0.9, 0.9, 1.5}, crop::Aspect{}, false, true).value();
  EXPECT_EQ(turned.applied->step, "Velmo: crop " + crop::aspect_label(turned.placed.width, turned.placed.height) +
                                      ", angle 1.5\u00b0");
  EXPECT_EQ(turned.before, (photo::Crop{0.1, 0.1, 0.9, 0.9, 0}));

  // Lightroom moved the frame by itself.
  lr->crop_trigger = "CropLeft";
  lr->crop_reaction = {{"CropLeft", 0.12}};
  auto moved = editor.crop(kInner, kThreeTwo, true, true).value();
  EXPECT_EQ(moved.applied->edit.notes,
            (Names{"Lightroom did not keep the frame as sent: it moved it to left 0.1200 top 0.1000 right 0.9000 "
                   "bottom 0.9000 angle 0.00 (4680x3200 px, cutting away 3 % of the width on the left)"}));
  EXPECT_EQ(moved.applied->edit.changes.at(0).after, "4800x3200 px (3:2)");

  // A frame kept within 1e-4 is no news.
  lr->crop_reaction = {{"CropLeft", 0.00005}};
  auto nearly = editor.crop(crop::Frame{0, 0, 1, 1, 0}, crop::Aspect{}, true, true).value();
  EXPECT_EQ(nearly.placed.left, 0);
  EXPECT_TRUE(nearly.applied->edit.notes.empty());
}

TEST_F(EditorTest, CropDescriptionsAndRefusals) {
  // The angle is named when it changes by more than 1e-6.
  lr->settings["CropAngle"] = 0.000002;
  Editor editor = pin();
  EXPECT_EQ(editor.crop(crop::Frame{0, 0, 1, 1, 0}, crop::Aspect{}, true, true).value().applied->step,
            "Velmo: crop 3:2, angle 0.0\u00b0");
  EXPECT_EQ(editor.crop(crop::Frame{0, 0, 1, 1, 0}, crop::Aspect{}, true, true).value().applied->step,
            "Velmo: crop 3:2");

  const std::vector<std::function<Result<CropOutcome>(Editor&)>> requests = {
      [](Editor& e) { return e.crop(crop::Frame{0.1, 0.1, 0.12, 0.9, 0}, crop::Aspect{}, false, true); },
      [](Editor& e) { return e.crop(crop::Frame{0, 0, 1, 1, 10}, crop::Aspect{}, true, true); },
  };
  const Names messages = {
      "left must be less than right and top less than bottom, and each side at least 0.05 of the image",
      "the turned frame reaches past the edge of the photo; make it smaller or move it in",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto refused = requests[i](editor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().problems, (std::vector<edit::Problem>{{"crop", messages[i]}}));
  }

  // A mirrored photo has no geometry; a photo without a size has no crop at all.
  lr->settings["orientation"] = "AC";
  EXPECT_EQ(editor.crop(kInner, crop::Aspect{}, false, true).error().problems.at(0).subject, "crop");
  lr->info.dimensions.reset();
  auto sizeless = pin().crop(kInner, crop::Aspect{}, false, true);
  EXPECT_EQ(sizeless.error().to_string(), "Lightroom did not report the photo's size");
  EXPECT_EQ(lr->count("develop_apply"), 2u);
}

TEST_F(EditorTest, ResetCrop) {
  Editor editor = pin();
  auto nothing = editor.reset_crop();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().problems,
            (std::vector<edit::Problem>{{"crop", "the photo is not cropped: it already shows the whole image"}}));

  // Uncropped but Constrain Crop on: reset anyway, and Constrain Crop goes off.
  lr->settings["CropConstrainToWarp"] = 1;
  auto reset = editor.reset_crop().value();
  EXPECT_EQ(reset.applied->step, "Velmo: crop reset to the whole image");
  EXPECT_EQ(reset.applied->edit.settings, Json::parse(R"({"CropLeft": 0.0, "CropTop": 0.0, "CropRight": 1.0,
      "CropBottom": 1.0, "CropAngle": 0.0, "CropConstrainToWarp": 0})"));
  EXPECT_EQ(reset.applied->edit.changes, (std::vector<edit::Change>{{"Crop", "6000x4000 px (3:2)", "6000x4000 px (3:2)"},
                                                                    {"Constrain Crop", "on", "off"}}));
  EXPECT_EQ(reset.applied->edit.notes,
            (Names{"Constrain Crop was turned off so that Lightroom keeps this frame instead of cropping again by "
                   "itself; if the frame reaches into blank edges left by a transform, they now show"}));
  EXPECT_EQ(lr->settings["CropConstrainToWarp"], 0);
  EXPECT_TRUE(reset.whole);
}

TEST_F(EditorTest, FullFrameLeavesTheCropAsItWas) {
  lr->settings.update(Json{{"CropLeft", 0.1}, {"CropTop", 0.1}, {"CropRight", 0.9}, {"CropBottom", 0.9},
                           {"CropConstrainToWarp", 1}});
  const Json before = lr->settings;
  Editor editor = pin();
  auto whole = editor.full_frame().value();
  EXPECT_FALSE(whole.note);
  EXPECT_EQ(whole.whole_size, (std::pair<std::uint32_t, std::uint32_t>{6000, 4000}));
  EXPECT_EQ(whole.crop_size, (std::pair<std::uint32_t, std::uint32_t>{4800, 3200}));
  EXPECT_EQ(whole.crop, (photo::Crop{0.1, 0.1, 0.9, 0.9, 0}));
  EXPECT_EQ(whole.crop_on_full[0], (crop::Point{0.1, 0.1}));
  EXPECT_EQ(whole.render.width, 96u);
  EXPECT_EQ(whole.render.height, 64u);
  const auto& asked = lr->calls().back().method == "preview_with" ? lr->calls().back() : lr->calls().at(lr->calls().size() - 2);
  EXPECT_EQ(asked.name, "Velmo: view of the whole image (no change)");
  EXPECT_EQ(asked.settings, Json::parse(R"({"CropLeft": 0, "CropTop": 0, "CropRight": 1, "CropBottom": 1,
      "CropAngle": 0, "CropConstrainToWarp": 0})"));
  EXPECT_EQ(lr->count("develop_apply"), 0u);

  // Lightroom kept the temporary crop: it goes back as a step of its own.
  lr->keeps_preview_settings = true;
  auto kept = editor.full_frame().value();
  EXPECT_EQ(kept.note, "Lightroom kept the temporary change (CropBottom, CropConstrainToWarp, CropLeft, CropRight, "
                       "CropTop), so it was put back as a step of its own");
  EXPECT_EQ(lr->writes().back().name, "Velmo: put the crop back");
  EXPECT_EQ(lr->settings, before);

  // The settings cannot be read after the preview: every temporary key goes back anyway, and the
  // read's failure is reported.
  lr->fail("develop_get", bridge::BridgeError::plain("develop.get: Lightroom is busy"), 1, 1);
  auto unread = editor.full_frame();
  EXPECT_EQ(unread.error().to_string(), "bridge: develop.get: Lightroom is busy");
  EXPECT_EQ(lr->writes().back().settings, Json::parse(R"({"CropLeft": 0.1, "CropTop": 0.1, "CropRight": 0.9,
      "CropBottom": 0.9, "CropAngle": 0, "CropConstrainToWarp": 1})"));
  EXPECT_EQ(lr->settings, before);

  // The preview failed after Lightroom took the settings: put back first, then the failure.
  lr->fail("preview_with", bridge::BridgeError::plain("develop.preview: rendered without the settings sent"));
  auto failed = editor.full_frame();
  EXPECT_EQ(failed.error().to_string(), "bridge: develop.preview: rendered without the settings sent");
  EXPECT_EQ(lr->settings, before);

  // A put-back that fails is reported even when the preview succeeded.
  lr->fail("develop_apply", bridge::BridgeError::plain("develop.apply: failed"));
  EXPECT_EQ(editor.full_frame().error().to_string(), "bridge: develop.apply: failed");
  EXPECT_TRUE(editor.journal().steps().empty());  // none of this is a step of Velmo's
}

// Once Lightroom gives the pinned photo's id to another photo, no write path writes to it.
TEST_F(EditorTest, EveryWriteRefusesAnotherPhoto) {
  using Write = std::function<bool(Editor&)>;
  edit::EditRequest exposure;
  exposure.adjustments = {{"Exposure", 0.5}};
  edit::EditRequest brighter;
  brighter.adjustments = {{"Exposure", 0.9}};
  masks::LocalRequest mask;
  mask.components = {masks::Component{"subject", "", 0, 0, 0, 0, 0, false, false}};
  mask.adjustments = {{"Exposure", 0.5}};
  const std::vector<std::pair<const char*, Write>> writes = {
      {"apply", [&](Editor& e) { return e.apply(brighter, "x").error().kind == Kind::Message; }},
      {"local", [&](Editor& e) { return !e.local(mask, "x", std::nullopt); }},
      {"crop", [](Editor& e) { return !e.crop(kInner, crop::Aspect{}, false, true); }},
      {"reset", [](Editor& e) { return !e.reset_crop(); }},
      {"full frame", [](Editor& e) { return !e.full_frame(); }},
      {"undo", [](Editor& e) { return !e.undo(1, false); }},
      {"revert", [](Editor& e) { return !e.undo(std::nullopt, true); }},
      {"commit", [](Editor& e) {
         auto r = e.commit(Json::object(), edit::ValidEdit{{{"a", "b", "c"}}, {}, {{"Exposure2012", 1}}}, "x", std::nullopt);
         return !r && r.error().to_string() ==
                          "the photo in Lightroom is no longer the chat's photo: Lightroom now gives its id to "
                          "other.jpg, so nothing was written";
       }},
  };
  for (const auto& [name, write] : writes) {
    lr = std::make_shared<velmo::testing::FakeLightroom>();
    lr->settings["CropLeft"] = 0.2;
    lr->settings["CropConstrainToWarp"] = 1;
    Editor editor = pin();
    editor.apply(exposure, "before the switch").value();
    const std::string journal = journal_text(editor);
    lr->info.uuid = "ANOTHER-PHOTO";
    lr->info.file_name = "other.jpg";
    const Json settings = lr->settings;
    lr->clear_calls();
    EXPECT_TRUE(write(editor)) << name;
    EXPECT_EQ(lr->count("develop_apply") + lr->count("preview_with") + lr->count("update_ai"), 0u) << name;
    EXPECT_EQ(lr->settings, settings) << name;
    EXPECT_EQ(journal_text(editor), journal) << name;
  }
}

// The id comes to stand for another photo while a preview is being taken (the one before a first
// step, the whole-image view): the write that would follow the preview does not reach it, and the
// journal keeps no step.
TEST_F(EditorTest, NoWriteReachesAPhotoThatTookTheIdDuringAPreview) {
  using Write = std::function<Result<void>(Editor&)>;
  const auto done = [](auto r) { return r ? Result<void>{} : velmo::Err(std::move(r).error()); };
  masks::LocalRequest mask;
  mask.components = {masks::Component{"subject", "", 0, 0, 0, 0, 0, false, false}};
  mask.adjustments = {{"Exposure", 0.5}};
  const std::vector<std::pair<const char*, Write>> writes = {
      {"apply", [&](Editor& e) { return done(e.apply(batch({{"Exposure", 0.9}}), "x")); }},
      {"local", [&](Editor& e) { return done(e.local(mask, "x", std::nullopt)); }},
      {"crop", [&](Editor& e) { return done(e.crop(kInner, crop::Aspect{}, false, true)); }},
      {"full frame", [&](Editor& e) { return done(e.full_frame()); }},
  };
  for (const auto& [name, write] : writes) {
    lr = std::make_shared<velmo::testing::FakeLightroom>();
    lr->settings["CropLeft"] = 0.2;
    lr->keeps_preview_settings = true;  // the whole-image view leaves a crop to put back
    Editor editor = pin();
    lr->while_previewing = [lr = lr.get()] {
      lr->info.uuid = "ANOTHER-PHOTO";
      lr->info.file_name = "other.jpg";
    };
    auto written = write(editor);
    EXPECT_FALSE(written) << name;
    if (written) continue;
    EXPECT_EQ(written.error().to_string(),
              "the photo in Lightroom is no longer the chat's photo: Lightroom now gives its id to other.jpg, so "
              "nothing was written")
        << name;
    EXPECT_EQ(lr->count("develop_apply") + lr->count("update_ai"), 0u) << name;
    EXPECT_TRUE(editor.journal().steps().empty()) << name;
    EXPECT_TRUE(revert::Journal::open(data.path(), "5A1E7C9E-0042-4C8B-9F00-00000000FA4E").value().steps().empty())
        << name;
  }
}

}  // namespace
}  // namespace velmo_core::editor
