// Writing steps on the fake Lightroom and the fake clock: develop batches, mask steps, and the
// commit under them (journal records, waits, Lightroom's own changes, failures at each stage).
#include <filesystem>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/failing_writer.h"
#include "velmo_core/editor.h"
#include "velmo_core/editor_test_support.h"

namespace velmo_core::editor {
namespace {

namespace fs = std::filesystem;
namespace img = velmo::testing::images;
using namespace std::chrono_literals;
using Kind = EditorError::Kind;
using Sleeps = std::vector<velmo::Clock::Duration>;

edit::ValidEdit sending(Json settings) {
  edit::ValidEdit e;
  e.changes.push_back({"x", "a", "b"});
  e.settings = std::move(settings);
  return e;
}

masks::Component part(std::string kind, bool subtract = false) {
  masks::Component c;
  c.kind = std::move(kind);
  c.subtract = subtract;
  if (c.kind == "linear") c = masks::Component{c.kind, "", 0.5, 0.1, 0.5, 0.5, 0, false, subtract};
  return c;
}

masks::LocalRequest new_mask(std::vector<masks::Component> components) {
  masks::LocalRequest r;
  r.components = std::move(components);
  r.adjustments = {{"Exposure", 0.6}};
  return r;
}

bridge::BridgeError busy() { return bridge::BridgeError::coded("TIMEOUT", "develop.apply: no answer within 20 s"); }

//-----------------------------------------------------------------------------------------------
// [SECTION] Develop batches
//-----------------------------------------------------------------------------------------------

TEST_F(EditorTest, ApplyWritesOneJournalledStep) {
  Editor editor = pin();
  lr->clear_calls();
  auto outcome = editor.apply(batch({{"Exposure", 0.5}}), "brighter").value();
  EXPECT_EQ(outcome.step, "Velmo: brighter");
  EXPECT_EQ(outcome.edit.settings, Json::parse(R"({"Exposure2012": 0.5})"));
  EXPECT_EQ(outcome.edit.changes, (std::vector<edit::Change>{{"Exposure", "0.00", "+0.50"}}));
  EXPECT_TRUE(outcome.edit.notes.empty());
  EXPECT_EQ(outcome.apply_time, 120ms);
  EXPECT_EQ(outcome.after.number("Exposure2012"), 0.5);
  EXPECT_EQ(lr->settings["Exposure2012"], 0.5);
  // The first step keeps a render from before, and checks the photo again after that preview;
  // nothing to wait for.
  EXPECT_EQ(lr->methods(),
            (std::vector<std::string>{"develop_get", "photo", "preview", "photo", "develop_apply", "develop_get"}));
  EXPECT_EQ(lr->writes().at(0).name, "Velmo: brighter");
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(journal_text(editor),
            "{\n"
            "  \"uuid\": \"5A1E7C9E-0042-4C8B-9F00-00000000FA4E\",\n"
            "  \"next\": 2,\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"n\": 1,\n"
            "      \"name\": \"Velmo: brighter\",\n"
            "      \"at\": \"2024-03-05T18:42:10Z\",\n"
            "      \"photo_id\": 42,\n"
            "      \"before\": \"0001-before.json\",\n"
            "      \"after\": \"0001-after.json\",\n"
            "      \"sent\": {\n"
            "        \"Exposure2012\": 0.5\n"
            "      },\n"
            "      \"render\": \"0001-before.jpg\"\n"
            "    }\n"
            "  ],\n"
            "  \"made_masks\": []\n"
            "}");
  EXPECT_EQ(editor.journal().load_dump("0001-before.json").value()["Exposure2012"], 0);
  EXPECT_EQ(editor.journal().load_dump("0001-after.json").value(), lr->settings);

  // A second plain step keeps no render; turning on the lens profile does, and waits for Lightroom
  // to settle (two quiet reads and at least 1.5 s), then says what Lightroom did by itself.
  lr->clear_calls();
  editor.apply(batch({{"Contrast", 10}}), "more contrast").value();
  EXPECT_EQ(lr->count("preview"), 0u);
  EXPECT_FALSE(editor.journal().steps().at(1).render);

  lr->settings["LensProfileVignettingScale"] = 100;
  lr->lens_profile = {{"LensProfileName", "Canon RF24-70mm F2.8 L IS USM"}, {"LensProfileVignettingScale", 80}};
  auto lens = editor.apply(batch({{"Enable Profile Corrections", 1}}), "lens corrections").value();
  EXPECT_EQ(lr->count("preview"), 1u);
  EXPECT_EQ(editor.journal().steps().at(2).render, "0003-before.jpg");
  EXPECT_EQ(clock->sleeps(), Sleeps(8, 200ms));
  EXPECT_EQ(lens.edit.notes, (std::vector<std::string>{
                                 "Lightroom also changed Profile Vignetting from 100 to 80",
                                 "Lightroom applied the lens profile \"Canon RF24-70mm F2.8 L IS USM\""}));
}

TEST_F(EditorTest, ARefusedBatchWritesNothing) {
  lr->settings.erase("Look");
  Editor editor = pin();
  auto refused = editor.apply(batch({{"Exposure", 0.5}}, "Original"), "original look");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Rejected);
  // Validation refuses a photo without a profile table before it looks at the choice.
  EXPECT_EQ(refused.error().problems.at(0).message,
            "profiles can be changed only on raw files here (a JPEG or other rendered file has no profile table "
            "that undo could restore)");
  EXPECT_EQ(lr->count("develop_apply"), 0u);
  EXPECT_FALSE(fs::exists(editor.journal().dir()));
}

TEST_F(EditorTest, AProfileWhoseTableLightroomDroppedIsUndone) {
  Editor editor = pin();
  editor.apply(batch({{"Exposure", 0.2}}), "first").value();
  // By hand, another profile; "original" then means the Look from before Velmo's first step.
  lr->settings["Look"]["Name"] = "Adobe Landscape";
  lr->settings["Look"]["UUID"] = "LANDSCAPE";
  const Json by_hand = lr->settings;
  lr->after_write = [once = true](Json& settings, const Json& sent) mutable {
    if (sent.contains("Look") && std::exchange(once, false)) settings["Look"]["Parameters"].erase("LookTable");
  };
  auto lost = editor.apply(batch({{"Exposure", 0.3}}, "original"), "original profile");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().to_string(),
            "Lightroom did not keep the table of the profile \"Adobe Color\" (it may be made for another camera), so "
            "the step was undone and the photo is as it was");
  EXPECT_EQ(editor.journal().steps().size(), 1u);
  EXPECT_TRUE(revert::changed_keys(lr->settings, by_hand).empty());
  ASSERT_EQ(lr->writes().size(), 3u);
  EXPECT_EQ(lr->writes()[1].settings["Look"]["Name"], "Adobe Color");
  EXPECT_EQ(lr->writes()[2].name, "Velmo: undo \"original profile\"");
}

// Failures at each stage of a commit: what reaches Lightroom, what the journal keeps.
TEST_F(EditorTest, FailedWritesLeaveAnHonestJournal) {
  Editor editor = pin();
  editor.apply(batch({{"Exposure", 0.5}}), "first").value();

  // The write failed and Lightroom shows the settings before: no trace but the counter.
  lr->fail("develop_apply", busy());
  auto failed = editor.apply(batch({{"Contrast", 10}}), "second");
  EXPECT_EQ(failed.error().to_string(), "bridge: TIMEOUT: develop.apply: no answer within 20 s");
  EXPECT_EQ(editor.journal().steps().size(), 1u);
  EXPECT_EQ(editor.journal().file().next, 3u);
  EXPECT_FALSE(fs::exists(editor.journal().dir() + "/0002-before.json"));

  // The write broke off half-way: the photo changed, so the step stays, without settings after.
  lr->fail_part_way(1, busy());
  EXPECT_FALSE(editor.apply(batch({{"Contrast", 10}, {"Shadows", 20}}), "third"));
  ASSERT_EQ(editor.journal().steps().size(), 2u);
  EXPECT_EQ(editor.journal().steps()[1].n, 3u);
  EXPECT_FALSE(editor.journal().steps()[1].after);
  EXPECT_EQ(lr->settings["Contrast2012"], 10);

  // The write failed and the photo cannot be read: the step stays too.
  lr->fail("develop_apply", busy());
  lr->fail("develop_get", bridge::BridgeError::plain("develop.get: Lightroom is busy"));
  EXPECT_FALSE(editor.commit(lr->settings, sending({{"Whites2012", 5}}), "fourth", std::nullopt));
  EXPECT_EQ(editor.journal().steps().size(), 3u);

  // The read after a successful write fails: the step stays without settings after.
  lr->fail("develop_get", bridge::BridgeError::plain("develop.get: Lightroom is busy"));
  auto unread = editor.commit(lr->settings, sending({{"Blacks2012", -5}}), "fifth", std::nullopt);
  EXPECT_EQ(unread.error().to_string(), "bridge: develop.get: Lightroom is busy");
  EXPECT_EQ(lr->settings["Blacks2012"], -5);
  EXPECT_FALSE(editor.journal().steps().back().after);
}

TEST_F(EditorTest, NothingReachesLightroomWhenTheJournalCannotRecord) {
  Editor editor = pin();
  // The step's before-settings cannot be written: an I/O error, no write.
  write_file(data / "photos", "a file where the folder should be");
  auto blocked = editor.apply(batch({{"Exposure", 0.5}}), "brighter");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, Kind::Io);
  EXPECT_EQ(lr->count("develop_apply"), 0u);
  fs::remove(data / "photos");

  // The render from before cannot be kept: the step is dropped before any write.
  fs::create_directories(editor.journal().dir() + "/0001-before.jpg");
  auto no_render = editor.apply(batch({{"Exposure", 0.5}}), "brighter");
  ASSERT_FALSE(no_render);
  EXPECT_EQ(no_render.error().kind, Kind::Io);
  EXPECT_EQ(lr->count("develop_apply"), 0u);
  EXPECT_TRUE(editor.journal().steps().empty());
  EXPECT_TRUE(revert::Journal::open(data.path(), lr->info.uuid).value().steps().empty());

  // A dump without temperature keys after the write is a message.
  lr->after_write = [](Json& settings, const Json&) { settings.erase("Temperature"); };
  fs::remove(editor.journal().dir() + "/0001-before.jpg");
  auto unreadable = editor.apply(batch({{"Exposure", 0.5}}), "brighter");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, Kind::Message);
}

TEST_F(EditorTest, UprightWaitsForItsTransform) {
  struct Row {
    Json upright;
    int after_reads;
    std::size_t sleeps;  // the Upright wait's, then the settle wait's eight
  };
  const Row rows[] = {
      {3, 4, 3 + 8},   // the transform appears on the fourth read after the write
      {3, -1, 30 + 8}, // never: the wait gives up at 6 s
      {3, 0, 0 + 8},   // at once
      {0, -1, 8},      // off, negative or fractional: no Upright wait
      {-2, -1, 8},
      {2.5, -1, 8},
  };
  for (const Row& row : rows) {
    auto editor = pin();
    lr->upright_after_reads = row.after_reads;
    const auto before_sleeps = clock->sleeps().size();
    auto outcome = editor.commit(lr->settings, sending({{"PerspectiveUpright", row.upright}}), "upright", std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(clock->sleeps().size() - before_sleeps, row.sleeps) << row.upright << " " << row.after_reads;
    if (row.after_reads >= 0 && row.upright == 3) {
      EXPECT_TRUE(outcome->after.settings.contains("UprightTransform_3"));
    }
    lr = std::make_shared<velmo::testing::FakeLightroom>();
  }
}

TEST_F(EditorTest, SettleWaits) {
  Editor editor = pin();
  // Only Exposure, Constrain Crop off: no wait.
  editor.commit(lr->settings, sending({{"Exposure2012", 0.2}}), "a", std::nullopt).value();
  EXPECT_TRUE(clock->sleeps().empty());
  // A Look: at least 1.5 s.
  editor.commit(lr->settings, sending({{"Look", lr->settings["Look"]}}), "b", std::nullopt).value();
  EXPECT_EQ(clock->sleeps(), Sleeps(8, 200ms));
  // Constrain Crop on and a Perspective slider: the same wait.
  lr->settings["CropConstrainToWarp"] = 1;
  editor.commit(lr->settings, sending({{"PerspectiveVertical", 10}}), "c", std::nullopt).value();
  EXPECT_EQ(clock->sleeps().size(), 16u);
  // Settings that change on every read: the wait ends at 4 s with the last read.
  lr->on_read = [](Json& settings, int n) { settings["Dehaze"] = n; };
  auto restless = editor.commit(lr->settings, sending({{"PerspectiveVertical", 12}}), "d", std::nullopt).value();
  EXPECT_EQ(clock->sleeps().size(), 16u + 20u);
  EXPECT_EQ(restless.after.settings["Dehaze"], lr->settings["Dehaze"]);
  EXPECT_EQ(editor.journal().load_dump(*editor.journal().steps().back().after).value()["Dehaze"],
            lr->settings["Dehaze"]);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Mask steps
//-----------------------------------------------------------------------------------------------

TEST_F(EditorTest, AnAiMaskThatSelectsNothingIsTakenBack) {
  Editor editor = pin();
  lr->ai_selects = [](const Json&) { return false; };
  auto outcome = editor.local(new_mask({part("subject")}), "brighten the subject", std::nullopt).value();
  EXPECT_EQ(outcome.found_nothing, (std::vector<std::string>{"Subject 1"}));
  ASSERT_TRUE(outcome.undone);
  EXPECT_EQ(outcome.undone->undone, (std::vector<std::string>{"Velmo: brighten the subject"}));
  EXPECT_FALSE(outcome.render);
  EXPECT_FALSE(outcome.render_error);
  // Lightroom computed the mask, found nothing, and the step went: no masks again.
  ASSERT_TRUE(outcome.applied.ai);
  EXPECT_EQ(outcome.applied.ai->took, 1500ms);
  EXPECT_EQ(lr->count("update_ai"), 1u);
  EXPECT_EQ(lr->settings["MaskGroupBasedCorrections"], Json::array());
  EXPECT_EQ(outcome.applied.after.settings["MaskGroupBasedCorrections"], Json::array());
  EXPECT_TRUE(editor.journal().steps().empty());
  EXPECT_EQ(editor.journal().made_masks().size(), 1u);
  // The settle wait of the step (eight polls), then four re-renders a second apart that still
  // showed nothing.
  Sleeps expected(8, 200ms);
  expected.insert(expected.end(), 4, 1s);
  EXPECT_EQ(clock->sleeps(), expected);
}

TEST_F(EditorTest, WhatMakesAMaskStepStay) {
  struct Row {
    const char* title;
    std::vector<masks::Component> components;
    std::vector<std::string> found_nothing;
    bool taken_back;
  };
  const Row rows[] = {
      {"a subject that finds nothing beside a gradient", {part("subject"), part("linear")}, {"Subject 1"}, false},
      {"a sky that finds nothing, less a gradient", {part("sky"), part("linear", true)}, {"Sky 1"}, true},
      {"a sky that finds something", {part("sky")}, {}, false},
  };
  for (const Row& row : rows) {
    Editor editor = pin();
    lr->ai_selects = [&](const Json&) { return row.title == std::string("a sky that finds something"); };
    auto outcome = editor.local(new_mask(row.components), row.title, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->found_nothing, row.found_nothing) << row.title;
    EXPECT_EQ(outcome->undone.has_value(), row.taken_back) << row.title;
    EXPECT_EQ(outcome->render.has_value(), !row.taken_back) << row.title;
    EXPECT_EQ(editor.journal().steps().size(), row.taken_back ? 0u : 1u) << row.title;
    EXPECT_TRUE(outcome->change) << row.title;  // kept, also when the step was taken back
    lr = std::make_shared<velmo::testing::FakeLightroom>();
    std::filesystem::remove_all(data.path() + "/photos");
  }
}

TEST_F(EditorTest, AMaskStepWhoseRenderFails) {
  Editor editor = pin();
  const bridge::Render before = shot(96, 64, 110);
  lr->fail("render", bridge::BridgeError::plain("photo.thumbnail: export failed"));
  auto outcome = editor.local(new_mask({part("linear")}), "darken the sky", before).value();
  EXPECT_FALSE(outcome.render);
  EXPECT_FALSE(outcome.change);
  EXPECT_EQ(outcome.render_error, "bridge: photo.thumbnail: export failed");
  EXPECT_FALSE(outcome.applied.ai);
  EXPECT_EQ(editor.journal().steps().size(), 1u);
  EXPECT_EQ(lr->count("update_ai"), 0u);
}

// A first step (six journal writes: before-settings, index, render, index, after-settings, index;
// a discard saves the index once more) with every single and double write failure, for a write
// that reaches Lightroom and for one that fails and changes nothing. After each the index names
// only files that exist and says what memory holds, the journal opens again and a revert brings
// the photo back; and a step that reached Lightroom is reported applied, with the warning that
// the journal could not record it when that is so.
TEST_F(EditorTest, EveryFailedJournalWriteLeavesAJournalThatOpensAndReverts) {
  constexpr int kWrites = 7;
  std::vector<std::set<int>> failures;
  for (int i = 1; i <= kWrites; ++i) {
    failures.push_back({i});
    for (int j = i + 1; j <= kWrites; ++j) failures.push_back({i, j});
  }
  int n = 0;
  for (const bool lightroom_fails : {false, true}) {
    for (const std::set<int>& failing : failures) {
      std::string where = lightroom_fails ? "failed write, failing" : "write, failing";
      for (int f : failing) where += " " + std::to_string(f);
      lr = std::make_shared<velmo::testing::FakeLightroom>();
      lr->info.uuid = "PHOTO-" + std::to_string(++n);  // a journal folder of its own
      const Json original = lr->settings;
      Editor editor = pin();
      velmo::testing::FailingWriter writer(failing);
      editor.journal().set_writer(writer);
      if (lightroom_fails) lr->fail("develop_apply", busy());

      auto outcome = editor.apply(batch({{"Exposure", 0.5}}), "brighter");
      const bool reached = lr->settings != original;
      EXPECT_EQ(outcome.has_value(), reached) << where << ": " << (outcome ? "" : outcome.error().to_string());
      if (outcome) {
        EXPECT_EQ(outcome->unsaved.has_value(), failing.count(5) || failing.count(6)) << where;
      }

      auto reopened = revert::Journal::open(data.path(), lr->info.uuid);
      ASSERT_TRUE(reopened) << where;
      EXPECT_EQ(reopened->steps(), editor.journal().steps()) << where;  // the counter may run ahead in memory
      EXPECT_EQ(reopened->made_masks(), editor.journal().made_masks()) << where;
      for (const revert::Step& step : reopened->steps()) {
        for (const std::optional<std::string>& file : {std::optional(step.before), step.after, step.render}) {
          if (file) {
            EXPECT_TRUE(fs::exists(reopened->dir() + "/" + *file)) << where << ": " << *file;
          }
        }
      }

      // A later run, with Lightroom as this one left it.
      auto left = std::make_shared<velmo::testing::FakeLightroom>();
      left->info = lr->info;
      left->settings = lr->settings;
      lr = left;
      Editor later = pin();
      auto reverted = later.undo(std::nullopt, true);
      if (!reverted) {
        EXPECT_EQ(reverted.error().kind, Kind::NoEdits) << where << ": " << reverted.error().to_string();
      }
      EXPECT_EQ(lr->settings["Exposure2012"], original["Exposure2012"]) << where;
    }
  }
}

TEST_F(EditorTest, AFailedAiUpdateStillRecordsTheSettingsAfter) {
  Editor editor = pin();
  lr->fail("update_ai", bridge::BridgeError::coded("TIMEOUT", "develop.updateAI: no answer within 60 s"));
  auto failed = editor.local(new_mask({part("subject")}), "subject", std::nullopt);
  EXPECT_EQ(failed.error().to_string(), "bridge: TIMEOUT: develop.updateAI: no answer within 60 s");
  ASSERT_EQ(editor.journal().steps().size(), 1u);
  EXPECT_EQ(editor.journal().steps()[0].after, "0001-after.json");
}


// Every call of a mask step with an AI part failing in turn: the failure comes back as the
// bridge's, and the journal on disk stays whole and agrees with the one in memory.
TEST_F(EditorTest, AFailureAtAnyCallOfAStep) {
  const char* methods[] = {"photo", "develop_get", "render", "preview", "develop_apply", "update_ai"};
  for (const char* method : methods) {
    for (int after = 0; after < 6; ++after) {
      lr = std::make_shared<velmo::testing::FakeLightroom>();
      std::filesystem::remove_all(data.path() + "/photos");
      Editor editor = pin();
      lr->fail(method, bridge::BridgeError::coded("TIMEOUT", "no answer"), 1, after);
      auto outcome = editor.local(new_mask({part("subject"), part("linear")}), "mask", std::nullopt);
      const std::string where = std::string(method) + " after " + std::to_string(after);
      if (!outcome) {
        EXPECT_EQ(outcome.error().to_string(), "bridge: TIMEOUT: no answer") << where;
      }
      auto on_disk = revert::Journal::open(data.path(), lr->info.uuid);
      ASSERT_TRUE(on_disk) << where;
      EXPECT_EQ(on_disk->file(), editor.journal().file()) << where;
      for (const auto& step : on_disk->steps()) EXPECT_TRUE(on_disk->load_dump(step.before)) << where;
      // A write that never happened, or failed and changed nothing, leaves no step.
      const bool unwritten = lr->writes().empty() || (std::string(method) == "develop_apply" && after == 0);
      if (unwritten) {
        EXPECT_TRUE(on_disk->steps().empty()) << where;
      }
    }
  }
}

}  // namespace
}  // namespace velmo_core::editor
