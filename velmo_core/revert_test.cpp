/*
 * Exercises the photo undo journal against real files in a temporary data folder, and the
 * comparisons that build a restore. The helpers parse JSON with repeated keys refused, write raw
 * files with their parent folders, and open a journal whose step times come from one fixed fake
 * clock. That clock lets the index text be compared byte for byte. The journal tests cover the
 * exact file forms, step numbering across discards and pops, taking a step back when a file or the
 * index cannot be written, and refusing bad index files. The settings tests cover same,
 * changed_keys, split_analysis and restore_plan.
 */
#include "velmo_core/revert.h"

#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"

namespace velmo_core::revert {
namespace {

namespace fs = std::filesystem;
using velmo::testing::TempDir;
using velmo::testing::images::read_file;

// Repeated keys are refused here too, matching the strictness the index reader is tested for
// below.
Json parse(std::string_view text) { return velmo::json::parse(text, velmo::json::Repeated::Refuse).value(); }

// Parent folders are created first so a test can plant an index before the journal ever made its
// folder; binary mode keeps the text byte for byte.
void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A clock whose wall time stands at 2024-03-05T18:42:10Z.
velmo::Clock& step_time() {
  // The clock is one static shared by all tests, but its wall time is set again on every call, so
  // each opened journal starts from the same time.
  static velmo::testing::FakeClock clock;
  clock.set_wall_seconds(1709664130);
  return clock;
}

// The default uuid "U-1" matches the folder that other tests write by hand; the clock is swapped
// in before any step, so every "at" field is the same string.
Journal open_journal(const TempDir& data, const std::string& uuid = "U-1") {
  auto journal = Journal::open(data.path(), uuid);
  EXPECT_TRUE(journal) << (journal ? "" : journal.error());
  journal->set_clock(step_time());
  return std::move(*journal);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The journal's files
//-----------------------------------------------------------------------------------------------

TEST(Journal, FilesInTheirExactForm) {
  TempDir data;
  // The braces and space are dropped from the folder name while '-', letters and digits stay,
  // giving AB12-cd; the index still stores the uuid as given.
  Journal journal = open_journal(data, "{AB 12-cd}");
  EXPECT_EQ(journal.dir(), data.path() + "/photos/AB12-cd");
  // Opening only reads, so the folder appears with the first recorded step.
  EXPECT_FALSE(fs::exists(journal.dir()));  // nothing is written before the first step

  // Both maps carry a "Table_" entry in the Look's parameters: the index below drops Table_9 from
  // sent, while the before file keeps Table_1.
  const Json before = parse(R"({"Exposure2012": 0, "Look": {"Name": "A", "Parameters": {"Table_1": "x", "LookTable": "T"}}})");
  const Json sent = parse(R"({"Look": {"Name": "B", "Parameters": {"Table_9": "big", "LookTable": "T2"}}})");
  // The first step is numbered 1 because a new index starts with next at 1.
  EXPECT_EQ(journal.record_before(42, "Velmo: warmer", before, sent).value(), 1u);
  // The render, the after-settings and both mask calls all attach to step 1, the newest step at
  // this point.
  ASSERT_TRUE(journal.record_render("JPEG"));
  ASSERT_TRUE(journal.record_after(parse(R"({"Exposure2012": 0.5})")));
  ASSERT_TRUE(journal.record_mask("M1"));
  ASSERT_TRUE(journal.record_mask("M1"));  // once only
  // Step 2 gets neither render nor after, which shows below as "after": null and no "render" key
  // at all.
  EXPECT_EQ(journal.record_before(42, "Velmo edit", before, parse(R"({"Exposure2012": 1})")).value(), 2u);

  // Keys keep the struct's order while the sent map's keys come out sorted; next is 3 after two
  // steps, and the text ends at the closing brace with no newline.
  EXPECT_EQ(read_file(journal.dir() + "/journal.json"),
            "{\n"
            "  \"uuid\": \"{AB 12-cd}\",\n"
            "  \"next\": 3,\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"n\": 1,\n"
            "      \"name\": \"Velmo: warmer\",\n"
            "      \"at\": \"2024-03-05T18:42:10Z\",\n"
            "      \"photo_id\": 42,\n"
            "      \"before\": \"0001-before.json\",\n"
            "      \"after\": \"0001-after.json\",\n"
            "      \"sent\": {\n"
            "        \"Look\": {\n"
            "          \"Name\": \"B\",\n"
            "          \"Parameters\": {\n"
            "            \"LookTable\": \"T2\"\n"
            "          }\n"
            "        }\n"
            "      },\n"
            "      \"render\": \"0001-before.jpg\"\n"
            "    },\n"
            "    {\n"
            "      \"n\": 2,\n"
            "      \"name\": \"Velmo edit\",\n"
            "      \"at\": \"2024-03-05T18:42:10Z\",\n"
            "      \"photo_id\": 42,\n"
            "      \"before\": \"0002-before.json\",\n"
            "      \"after\": null,\n"
            "      \"sent\": {\n"
            "        \"Exposure2012\": 1\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"made_masks\": [\n"
            "    \"M1\"\n"
            "  ]\n"
            "}");
  // The before-settings keep everything, tables included.
  EXPECT_EQ(read_file(journal.dir() + "/0001-before.json"),
            "{\n  \"Exposure2012\": 0,\n  \"Look\": {\n    \"Name\": \"A\",\n    \"Parameters\": {\n"
            "      \"LookTable\": \"T\",\n      \"Table_1\": \"x\"\n    }\n  }\n}");
  // The render is stored exactly as the bytes given.
  EXPECT_EQ(read_file(journal.dir() + "/0001-before.jpg"), "JPEG");
  EXPECT_EQ(journal.load_dump("0001-after.json").value(), parse(R"({"Exposure2012": 0.5})"));

  // Read back whole; no temporary files are left behind.
  EXPECT_EQ(Journal::open(data.path(), "{AB 12-cd}").value().file(), journal.file());
  // Any ".tmp" name left here would mean a save's temporary file never replaced the index.
  for (const auto& entry : fs::directory_iterator(journal.dir()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A step number is never reused: not after a discard, not after a pop, and not when the stored
// next is 0.
TEST(Journal, NumbersOnlyGrowOverDiscardsAndPops) {
  TempDir data;
  // A stored next of 0 is accepted and the first step still gets number 1.
  write_file(data / "photos/U-1/journal.json", R"({"uuid": "U-1", "next": 0, "steps": []})");
  Journal journal = open_journal(data);
  EXPECT_EQ(journal.record_before(1, "a", Json::object(), Json::object()).value(), 1u);
  EXPECT_EQ(journal.record_before(1, "b", Json::object(), Json::object()).value(), 2u);
  // Step 2 gets a render so the discard below can show which files it removes.
  ASSERT_TRUE(journal.record_render("J2"));

  // The discard saves the index without step 2, then deletes only 0002-before.json.
  ASSERT_TRUE(journal.discard_last());
  EXPECT_EQ(journal.steps().size(), 1u);
  EXPECT_FALSE(fs::exists(journal.dir() + "/0002-before.json"));
  EXPECT_TRUE(fs::exists(journal.dir() + "/0002-before.jpg"));  // only the settings file goes
  // The result is 3, not 2: the discarded step's number stays used.
  EXPECT_EQ(journal.record_before(1, "c", Json::object(), Json::object()).value(), 3u);

  // k greater than the number of steps removes them all without an error.
  ASSERT_TRUE(journal.pop(10));
  EXPECT_TRUE(journal.steps().empty());
  EXPECT_TRUE(fs::exists(journal.dir() + "/0003-before.json"));  // undone steps keep their files
  // Reopening shows the advanced next was saved by the pop.
  EXPECT_EQ(Journal::open(data.path(), "U-1").value().file().next, 4u);
  // No steps: records of a render or of settings after do nothing.
  EXPECT_TRUE(journal.record_after(Json::object()));
  EXPECT_FALSE(fs::exists(journal.dir() + "/0003-after.json"));
}

// A failed save takes the new step back in memory, yet next stays advanced, so the failed step's
// number is not handed out again.
TEST(Journal, AStepWhoseIndexWasNotSavedIsNotKept) {
  TempDir data;
  Journal journal = open_journal(data);
  EXPECT_EQ(journal.record_before(1, "a", Json::object(), Json::object()).value(), 1u);
  // journal.json turned into a folder: the index can no longer be replaced.
  fs::remove(journal.dir() + "/journal.json");
  // A folder named journal.json makes the final replace of the index fail after the before file
  // was written.
  fs::create_directory(journal.dir() + "/journal.json");
  auto failed = journal.record_before(1, "b", Json::object(), Json::object());
  ASSERT_FALSE(failed);
  // The error text names the index file.
  EXPECT_NE(failed.error().find("journal.json"), std::string::npos) << failed.error();
  EXPECT_EQ(journal.steps().size(), 1u);
  // next is 3 although only step 1 is kept.
  EXPECT_EQ(journal.file().next, 3u);

  // A before-settings file that cannot be written leaves the journal as it was.
  TempDir other;
  Journal blocked = open_journal(other);
  // A file named photos stops the journal folder from being created, so the very first write
  // fails.
  write_file(other / "photos", "a file where the folder should be");
  EXPECT_FALSE(blocked.record_before(1, "a", Json::object(), Json::object()));
  EXPECT_TRUE(blocked.steps().empty());
  // Nothing moved: no step and next still 1.
  EXPECT_EQ(blocked.file().next, 1u);
}

TEST(Journal, BadIndexFilesFailToOpen) {
  // Each case is an index text and a part of the expected error: bad syntax, a missing field, a
  // wrong type, a repeated key, a step without "sent", a file name climbing out of the folder, an
  // absolute render path, and a non-string mask id.
  const std::tuple<const char*, const char*> cases[] = {
      {"not json", "syntax error"},
      {R"({"uuid": "U-1", "next": 1})", "missing field \"steps\""},
      {R"({"uuid": "U-1", "next": "1", "steps": []})", "invalid type for \"next\""},
      {R"({"uuid": "U-1", "next": 1, "next": 2, "steps": []})", "next"},
      {R"({"uuid": "U-1", "next": 2, "steps": [{"n": 1, "name": "a", "at": "t", "photo_id": 1,
          "before": "0001-before.json"}]})", "steps[0]: missing field \"sent\""},
      {R"({"uuid": "U-1", "next": 2, "steps": [{"n": 1, "name": "a", "at": "t", "photo_id": 1,
          "before": "../../../../etc/passwd", "sent": {}}]})", "is not inside the journal's folder"},
      {R"({"uuid": "U-1", "next": 2, "steps": [{"n": 1, "name": "a", "at": "t", "photo_id": 1,
          "before": "0001-before.json", "render": "/tmp/x.jpg", "sent": {}}]})", "is not inside the journal's folder"},
      {R"({"uuid": "U-1", "next": 1, "steps": [], "made_masks": [1]})", "made_masks"},
  };
  for (const auto& [text, part] : cases) {
    TempDir data;
    const std::string index = data / "photos/U-1/journal.json";
    write_file(index, text);
    auto journal = Journal::open(data.path(), "U-1");
    ASSERT_FALSE(journal) << text;
    // rfind with position 0 is a starts-with check: every error begins with the index path and ":
    // ".
    EXPECT_EQ(journal.error().rfind(index + ": ", 0), 0u) << journal.error();
    EXPECT_NE(journal.error().find(part), std::string::npos) << journal.error();
    // A failed open leaves the bad index on disk untouched.
    EXPECT_EQ(read_file(index), text);  // left unchanged
  }

  // Optional keys may be missing or null.
  TempDir data;
  // Unknown keys are ignored, null "after" and "render" are accepted, a negative photo_id is kept,
  // and a missing made_masks reads as empty.
  write_file(data / "photos/U-1/journal.json",
             R"({"uuid": "U-1", "next": 2, "extra": true, "steps": [{"n": 1, "name": "a", "at": "t",
                 "photo_id": -3, "before": "0001-before.json", "after": null, "sent": {}, "render": null}]})");
  auto journal = Journal::open(data.path(), "U-1");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->steps().at(0).photo_id, -3);
  EXPECT_FALSE(journal->steps().at(0).after);
  EXPECT_TRUE(journal->made_masks().empty());
  // A step file that is missing or not JSON is an error of its own.
  EXPECT_NE(journal->load_dump("0001-before.json").error().find("0001-before.json"), std::string::npos);
  // "[1]" is valid JSON but not a settings map, and load_dump refuses it.
  write_file(journal->dir() + "/0001-before.json", "[1]");
  EXPECT_FALSE(journal->load_dump("0001-before.json"));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Comparing settings
//-----------------------------------------------------------------------------------------------

TEST(Settings, SameAndChangedKeys) {
  // Each pair is checked both ways, and nullptr stands for a missing key. For example, 0.5 and
  // 0.5000004 fall within 1e-6, {} equals [], and a missing value equals an empty array but not
  // null. In the object case, "b": [] equals b being absent.
  const std::tuple<const char*, const char*, bool> values[] = {
      {"0.5", "0.5000004", true},  {"1", "1.0", true},       {"[]", nullptr, true},     {"{}", nullptr, true},
      {"{}", "[]", true},          {"null", nullptr, false}, {"1", "\"1\"", false},     {"[1, 2]", "[1]", false},
      {"[1, 2]", "[1.0000001, 2]", true}, {"{\"a\": 1}", "{\"a\": 1, \"b\": []}", true}, {"true", "true", true},
      {"\"a\"", "\"b\"", false},
  };
  for (const auto& [a, b, want] : values) {
    const Json x = parse(a);
    // The null from Json() is only used when b is set, and then it is replaced by parse(b).
    const Json y = b ? parse(b) : Json();
    EXPECT_EQ(same(&x, b ? &y : nullptr), want) << a << " / " << (b ? b : "missing");
    EXPECT_EQ(same(b ? &y : nullptr, &x), want) << "reversed: " << a;
  }

  // The base Look has Amount 1, a Group, a Table_ entry and empty entries. The first case changes
  // only Group and Table_1 and omits Amount, yet matches. A changed Amount, a missing UUID or a
  // different LookTable each mark "Look" as changed.
  const char* look = R"({"Name": "Vivid", "UUID": "V", "Amount": 1, "Group": "g",
                         "Parameters": {"LookTable": "T", "Table_1": "a", "Empty": "", "List": []}})";
  const std::tuple<const char*, std::vector<std::string>> looks[] = {
      {R"({"Name": "Vivid", "UUID": "V", "Group": "other", "Parameters": {"LookTable": "T", "Table_1": "b"}})", {}},
      {R"({"Name": "Vivid", "UUID": "V", "Amount": 0.9, "Parameters": {"LookTable": "T"}})", {"Look"}},
      {R"({"Name": "Vivid", "Amount": 1, "Parameters": {"LookTable": "T"}})", {"Look"}},
      {R"({"Name": "Vivid", "UUID": "V", "Parameters": {"LookTable": "T3"}})", {"Look"}},
  };
  for (const auto& [other, want] : looks) {
    const Json a{{"Look", parse(look)}, {"Exposure2012", 0}};
    const Json b{{"Look", parse(other)}, {"Exposure2012", 0}};
    EXPECT_EQ(changed_keys(a, b), want) << other;
  }
  // Keys from both maps are compared and sorted: "c" holds an empty array where the other map has
  // none, so it is not listed, while the added "d" is.
  EXPECT_EQ(changed_keys(parse(R"({"b": 1, "a": 2, "c": []})"), parse(R"({"a": 3, "d": 4, "b": 1})")),
            (std::vector<std::string>{"a", "d"}));
}

TEST(Settings, AnalysisKeysKeptWhileTheirSwitchIsUnchanged) {
  // PerspectiveUpright is unchanged, so UprightTransform_3 is kept as analysis data.
  // LensProfileEnable changed from 0 to 1, so it and LensProfileName both land in differ, sorted
  // with the plain keys.
  const Json target = parse(R"({"PerspectiveUpright": 0, "LensProfileEnable": 0, "Exposure2012": 0})");
  const Json current = parse(R"({"PerspectiveUpright": 0, "LensProfileEnable": 1, "Exposure2012": 0.3,
                                 "UprightTransform_3": "t", "LensProfileName": "L", "Other": 1})");
  const Split split = split_analysis(target, current);
  EXPECT_EQ(split.kept, (std::vector<std::string>{"UprightTransform_3"}));
  EXPECT_EQ(split.differ, (std::vector<std::string>{"Exposure2012", "LensProfileEnable", "LensProfileName", "Other"}));
  // Sending a switch counts even when it is 0, while other perspective keys do not count.
  EXPECT_TRUE(analyses(parse(R"({"LensProfileEnable": 0})")));
  EXPECT_FALSE(analyses(parse(R"({"PerspectiveVertical": 10})")));
}

TEST(Settings, RestorePlan) {
  // Extended curves added since, masks added since, spot heals and other keys added since.
  const Json before = parse(R"({"Exposure2012": 0, "ToneCurvePV2012": [0, 0, 128, 120, 255, 255]})");
  const Json current = parse(R"({"Exposure2012": 1, "ExtendedToneCurvePV2012Red": [0, 0, 255, 255],
      "RetouchAreas": [1], "MaskGroupBasedCorrections": [1], "UprightTransform_1": "u", "Zeta": 1, "Alpha": 2})");
  const Plan plan = restore_plan(before, current);
  ASSERT_EQ(plan.stages.size(), 2u);
  // The first stage writes before's point curve into the extended curve key, so the extended
  // curves added since are replaced.
  EXPECT_EQ(plan.stages[0], parse(R"({"ExtendedToneCurvePV2012": [0, 0, 128, 120, 255, 255]})"));
  EXPECT_EQ(plan.stages[1], parse(R"({"Exposure2012": 0, "ToneCurvePV2012": [0, 0, 128, 120, 255, 255],
                                      "MaskGroupBasedCorrections": []})"));
  // Spot heals only produce a note. The left keys are listed sorted, while UprightTransform_1 and
  // the extended red curve are not.
  EXPECT_EQ(plan.notes, (std::vector<std::string>{
                            "spot heals added since cannot be removed this way; delete them in LrC's Remove tool",
                            "keys added since that a restore leaves as they are: Alpha, Zeta"}));

  // Without a curve before, the identity; with extended curves before, no curve stage; masks kept.
  EXPECT_EQ(restore_plan(Json::object(), parse(R"({"ExtendedToneCurvePV2012": [1]})")).stages[0],
            parse(R"({"ExtendedToneCurvePV2012": [0, 0, 255, 255]})"));
  // When before already had extended curves there is no curve stage, and before's own masks are
  // restored as they were.
  const Plan same_curves = restore_plan(parse(R"({"ExtendedToneCurvePV2012": [1], "MaskGroupBasedCorrections": [7]})"),
                                        parse(R"({"ExtendedToneCurvePV2012": [2]})"));
  ASSERT_EQ(same_curves.stages.size(), 1u);
  EXPECT_EQ(same_curves.stages[0]["MaskGroupBasedCorrections"], parse("[7]"));
  EXPECT_TRUE(same_curves.notes.empty());
}

}  // namespace
}  // namespace velmo_core::revert
