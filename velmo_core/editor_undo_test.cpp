// Undo and revert on the fake Lightroom, and one photo's story from a first step to a revert.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.h"
#include "velmo_core/editor.h"
#include "velmo_core/editor_test_support.h"

namespace velmo_core::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = EditorError::Kind;
using Names = std::vector<std::string>;

class UndoTest : public EditorTest {
 protected:
  // Three steps: Exposure, Contrast, Shadows.
  Editor three_steps() {
    Editor editor = pin();
    editor.apply(batch({{"Exposure", 0.5}}), "first").value();
    editor.apply(batch({{"Contrast", 10}}), "second").value();
    editor.apply(batch({{"Shadows", 20}}), "third").value();
    lr->clear_calls();
    return editor;
  }
  const Json original = lr->settings;
};

TEST_F(UndoTest, CountsAndStepNames) {
  Editor editor = pin();
  auto none = editor.undo(1, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Velmo has made no edits to this photo");

  editor = three_steps();
  auto one = editor.undo(1, false).value();
  EXPECT_EQ(one.undone, (Names{"Velmo: third"}));
  EXPECT_EQ(one.stages, 1u);
  EXPECT_TRUE(one.notes.empty() && one.differ.empty() && one.kept.empty());
  EXPECT_EQ(lr->writes().back().name, "Velmo: undo \"third\"");
  EXPECT_EQ(lr->settings["Shadows2012"], 0);
  EXPECT_EQ(lr->settings["Contrast2012"], 10);

  // A count of 0 undoes one step, under the revert name.
  auto zero = editor.undo(0, false).value();
  EXPECT_EQ(zero.undone, (Names{"Velmo: second"}));
  EXPECT_EQ(lr->writes().back().name, "Velmo: revert");

  // More than there are: all of them. The settings before the first step come back whole, and
  // masks added since are cleared.
  editor.apply(batch({{"Whites", 5}}), "fourth").value();
  auto all = editor.undo(10, false).value();
  EXPECT_EQ(all.undone, (Names{"Velmo: fourth", "Velmo: first"}));
  EXPECT_EQ(lr->writes().back().name, "Velmo: revert");
  EXPECT_EQ(lr->writes().back().settings["MaskGroupBasedCorrections"], Json::array());
  Json expected = original;
  expected["MaskGroupBasedCorrections"] = Json::array();
  EXPECT_EQ(lr->settings, expected);
  EXPECT_TRUE(revert::Journal::open(data.path(), lr->info.uuid).value().steps().empty());
}

TEST_F(UndoTest, AHandChangeSinceTheLastStepNeedsForce) {
  Editor editor = three_steps();
  lr->settings["Exposure2012"] = 1.2;  // by hand
  auto refused = editor.undo(1, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::ChangedSince);
  EXPECT_EQ(refused.error().to_string(),
            "the photo was changed since Velmo's last step (Exposure2012); undoing would discard that");
  EXPECT_EQ(lr->count("develop_apply"), 0u);
  EXPECT_EQ(editor.journal().steps().size(), 3u);

  auto forced = editor.undo(1, true).value();
  EXPECT_EQ(forced.undone, (Names{"Velmo: third"}));
  EXPECT_EQ(lr->settings["Exposure2012"], 0.5);
}

TEST_F(UndoTest, AnalysisDataLightroomKeeps) {
  // Upright and the lens profile switched on by one step; Lightroom keeps their analysis keys
  // when they are switched off again.
  lr->lens_profile = {{"LensProfileName", "Canon RF24-70mm F2.8 L IS USM"}};
  Editor editor = pin();
  editor.apply(batch({{"Exposure", 0.1}}), "first").value();
  editor.apply(batch({{"Upright", 1}, {"Enable Profile Corrections", 1}}), "straighten").value();
  ASSERT_TRUE(editor.journal().steps().back().render);
  auto undone = editor.undo(1, false).value();
  EXPECT_EQ(undone.kept, (Names{"LensProfileName", "UprightTransform_1"}));
  EXPECT_TRUE(undone.differ.empty());
  EXPECT_EQ(undone.kept_sentence(),
            "Lightroom kept its analysis data for Upright and the lens profile on the photo (it cannot be removed "
            "from outside Lightroom); the setting is off again and the picture is unchanged, checked against a "
            "render from before.");

  // Without the render from before, the keys are only reported as different.
  editor.apply(batch({{"Upright", 2}}), "straighten again").value();
  fs::remove(editor.journal().dir() + "/" + *editor.journal().steps().back().render);
  auto unchecked = editor.undo(1, false).value();
  EXPECT_TRUE(unchecked.kept.empty());
  EXPECT_FALSE(unchecked.kept_sentence());
  EXPECT_EQ(unchecked.differ, (Names{"UprightTransform_2"}));
}

TEST_F(UndoTest, WhatARestoreCannotUndo) {
  Editor editor = pin();
  editor.apply(batch({{"Exposure", 0.1}}), "first").value();
  // Since then, by hand (and recorded as the step's after, so no hand change is seen): spot
  // heals, an extended curve and a key Lightroom added.
  lr->settings.update(Json{{"RetouchAreas", {1}}, {"ExtendedToneCurvePV2012", {0, 0, 100, 90, 255, 255}},
                           {"NewKnob", 3}});
  editor.journal().record_after(lr->settings).value();
  auto undone = editor.undo(1, false).value();
  EXPECT_EQ(undone.stages, 2u);
  EXPECT_EQ(lr->writes().at(lr->writes().size() - 2).settings,
            (Json{{"ExtendedToneCurvePV2012", original["ToneCurvePV2012"]}}));
  EXPECT_EQ(undone.notes, (Names{"spot heals added since cannot be removed this way; delete them in LrC's Remove tool",
                                 "keys added since that a restore leaves as they are: NewKnob"}));
  EXPECT_EQ(undone.differ, (Names{"ExtendedToneCurvePV2012", "NewKnob", "RetouchAreas"}));
}

TEST_F(UndoTest, FailuresLeaveTheJournalForAnotherTry) {
  Editor editor = three_steps();
  lr->fail("develop_apply", bridge::BridgeError::coded("TIMEOUT", "develop.apply: no answer within 20 s"));
  EXPECT_EQ(editor.undo(std::nullopt, false).error().kind, Kind::Bridge);
  EXPECT_EQ(editor.journal().steps().size(), 3u);
  lr->fail("develop_get", bridge::BridgeError::plain("develop.get: Lightroom is busy"), 1);
  EXPECT_EQ(editor.undo(1, false).error().to_string(), "bridge: develop.get: Lightroom is busy");

  // A step file gone missing is an I/O error; nothing is written.
  fs::remove(editor.journal().dir() + "/0003-after.json");
  lr->clear_calls();
  auto missing = editor.undo(1, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Io);
  EXPECT_NE(missing.error().to_string().find("0003-after.json"), std::string::npos);
  EXPECT_EQ(lr->count("develop_apply"), 0u);
  EXPECT_EQ(editor.journal().steps().size(), 3u);
}

TEST_F(UndoTest, AnUndoThatHappenedIsReportedEvenWhenTheJournalCannotBeSaved) {
  Editor editor = three_steps();
  fs::remove(editor.journal().dir() + "/journal.json");
  fs::create_directory(editor.journal().dir() + "/journal.json");
  auto undone = editor.undo(1, false);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(undone->undone, (Names{"Velmo: third"}));
  ASSERT_EQ(undone->notes.size(), 1u);
  EXPECT_EQ(undone->notes[0].rfind("the undo journal could not be saved (", 0), 0u) << undone->notes[0];
  EXPECT_NE(undone->notes[0].find("), so after a restart it may still list the undone steps"), std::string::npos);
  EXPECT_EQ(editor.journal().steps().size(), 2u);  // as Lightroom is now
  EXPECT_EQ(lr->settings["Shadows2012"], 0);
}


// One photo from a first step to a revert: each stage checks Lightroom's settings, the journal on
// disk and the texts.
TEST_F(UndoTest, OnePhotoFromFirstStepToRevert) {
  Editor editor = pin();
  auto on_disk = [&] {
    Names names;
    const revert::Journal journal = revert::Journal::open(data.path(), lr->info.uuid).value();
    for (const auto& step : journal.steps())
      names.push_back(std::to_string(step.n) + " " + step.name);
    return names;
  };

  // A develop batch.
  editor.apply(batch({{"Exposure", 0.5}}), "brighter").value();
  EXPECT_EQ(lr->settings["Exposure2012"], 0.5);
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter"}));
  EXPECT_NE(editor.read().value().second.find("\nTone: Exposure +0.50, Contrast 0,"), std::string::npos);

  // A mask whose AI selects nothing is taken back; the mask is remembered as made.
  lr->ai_selects = [](const Json&) { return false; };
  masks::LocalRequest mask;
  mask.components = {masks::Component{"subject", "", 0, 0, 0, 0, 0, false, false}};
  mask.adjustments = {{"Exposure", -0.3}};
  auto local = editor.local(mask, "darken the subject", std::nullopt).value();
  EXPECT_EQ(local.found_nothing, (Names{"Subject 1"}));
  ASSERT_TRUE(local.undone);
  EXPECT_EQ(local.undone->undone, (Names{"Velmo: darken the subject"}));
  EXPECT_EQ(lr->writes().back().name, "Velmo: undo \"darken the subject\"");
  EXPECT_EQ(lr->settings["MaskGroupBasedCorrections"], Json::array());
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter"}));
  EXPECT_EQ(editor.journal().made_masks().size(), 1u);
  EXPECT_NE(editor.read().value().second.find("\nMasks: none."), std::string::npos);

  // A square crop; Lightroom redraws its render two renders late.
  clock = std::make_shared<velmo::testing::FakeClock>();
  editor.set_clock(clock);
  auto square = editor.crop(crop::Frame{0.1, 0.1, 0.9, 0.9, 0}, crop::Aspect{crop::Aspect::Ratio, 1, 1}, false, true)
                    .value();
  EXPECT_EQ(square.applied->step, "Velmo: crop 1:1");
  EXPECT_EQ(square.placed.width, 3200u);
  EXPECT_EQ(square.placed.height, 3200u);
  EXPECT_EQ(lr->settings["CropTop"], 0.1);
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter", "3 Velmo: crop 1:1"}));
  lr->late_redraws = 2;
  auto framed = editor.render_after_step(square.applied->after, std::nullopt).value();
  EXPECT_EQ(framed.first.first.width, framed.first.first.height);
  EXPECT_EQ(editor.late_redraws(), 1u);
  EXPECT_EQ(clock->sleeps(), (std::vector<velmo::Clock::Duration>(2, std::chrono::milliseconds(400))));
  const std::string cropped_text = editor.read().value().second;
  EXPECT_EQ(cropped_text.substr(0, cropped_text.find('\n')),
            "Photo: IMG_0042.CR3, raw (RAW), 6000x4000 px, cropped to left 0.233 top 0.100 right 0.767 bottom 0.900 "
            "of the full image (3200x3200 px).");

  // Reset, and a look at the whole image that changes nothing.
  auto reset = editor.reset_crop().value();
  EXPECT_EQ(reset.applied->edit.changes.at(0), (edit::Change{"Crop", "3200x3200 px (1:1)", "6000x4000 px (3:2)"}));
  EXPECT_EQ(lr->settings["CropLeft"], 0.0);
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter", "3 Velmo: crop 1:1", "4 Velmo: crop reset to the whole image"}));
  const std::size_t writes = lr->writes().size();
  auto whole = editor.full_frame().value();
  EXPECT_FALSE(whole.note);
  EXPECT_EQ(lr->writes().size(), writes);

  // Undo the reset: the square is back.
  auto undo = editor.undo(1, false).value();
  EXPECT_EQ(undo.undone, (Names{"Velmo: crop reset to the whole image"}));
  EXPECT_EQ(lr->writes().back().name, "Velmo: undo \"crop reset to the whole image\"");
  EXPECT_EQ(lr->settings["CropTop"], 0.1);
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter", "3 Velmo: crop 1:1"}));

  // Contrast by hand: undo refuses, then undoes when forced (and the hand change goes with it).
  lr->settings["Contrast2012"] = 25;
  auto refused = editor.undo(1, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "the photo was changed since Velmo's last step (Contrast2012); undoing would discard that");
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter", "3 Velmo: crop 1:1"}));
  auto forced = editor.undo(1, true).value();
  EXPECT_EQ(forced.undone, (Names{"Velmo: crop 1:1"}));
  EXPECT_EQ(lr->settings["Contrast2012"], 0);
  EXPECT_EQ(lr->settings["CropTop"], 0);
  EXPECT_EQ(on_disk(), (Names{"1 Velmo: brighter"}));

  // Revert: the photo as it was before Velmo's first step.
  auto reverted = editor.undo(std::nullopt, false).value();
  EXPECT_EQ(reverted.undone, (Names{"Velmo: brighter"}));
  EXPECT_EQ(lr->writes().back().name, "Velmo: revert");
  Json expected = original;
  expected["MaskGroupBasedCorrections"] = Json::array();
  EXPECT_EQ(lr->settings, expected);
  EXPECT_TRUE(on_disk().empty());
  EXPECT_EQ(revert::Journal::open(data.path(), lr->info.uuid).value().file().next, 5u);
  EXPECT_EQ(editor.undo(std::nullopt, false).error().to_string(), "Velmo has made no edits to this photo");
}

}  // namespace
}  // namespace velmo_core::editor
