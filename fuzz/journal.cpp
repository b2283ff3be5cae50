// A photo's undo journal as the editor opens it: journal.json in the photo's folder under
// "photos" reads as the index or fails with the path and a reason; an index read is saved and
// read back the same; the step file names it gives stay inside the photo's folder, and the
// journal's own changes (a step recorded, completed, discarded and undone, a mask remembered)
// touch no file outside it and read back as they were made.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_core/revert.h"

namespace velmo::fuzz {

namespace {

namespace fs = std::filesystem;
namespace revert = velmo_core::revert;
using Json = nlohmann::json;

constexpr const char* kUuid = "6F1C2D3E-0000-4000-8000-000000000001";

// Whether the name, joined to the folder, stays inside it.
bool inside(const fs::path& folder, const std::string& name) {
  const fs::path joined = (folder / name).lexically_normal();
  const fs::path relative = joined.lexically_relative(folder.lexically_normal());
  return !name.empty() && !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

void names_inside(const fs::path& folder, const revert::JournalFile& file) {
  for (const auto& step : file.steps) {
    check(inside(folder, step.before), "a before-settings file stays in the journal's folder", step.before);
    if (step.after) check(inside(folder, *step.after), "an after-settings file stays in the journal's folder", *step.after);
    if (step.render) check(inside(folder, *step.render), "a render file stays in the journal's folder", *step.render);
  }
}

revert::JournalFile reopened(const std::string& data_dir) {
  auto again = revert::Journal::open(data_dir, kUuid);
  check(again.has_value(), "a saved journal opens", again ? "" : again.error());
  return again->file();
}

}  // namespace

void one(std::string_view data) {
  const std::string data_dir = scratch("journal");
  empty_folder(data_dir);
  const fs::path folder = fs::path(data_dir) / "photos" / revert::folder_name(kUuid);
  fs::create_directories(folder);
  write_file((folder / "journal.json").string(), data);
  // Files beside the journal's folder that nothing of the journal may touch.
  const fs::path outside[] = {fs::path(data_dir) / "settings.json", fs::path(data_dir) / "photos" / "other.json"};
  for (const auto& f : outside) write_file(f.string(), "{}");

  auto parsed = revert::JournalFile::parse(data);
  auto journal = revert::Journal::open(data_dir, kUuid);
  check(parsed.has_value() == journal.has_value(), "the journal opens exactly when its index reads");
  if (!journal) {
    check(journal.error().find("journal.json: ") != std::string::npos && !parsed.error().empty(),
          "a refused journal names its index and says why", journal.error());
    return;
  }
  check(journal->file() == *parsed, "the journal holds the index read");
  names_inside(folder, journal->file());

  // Read, write, read.
  const std::string written = journal->file().to_json();
  auto saved = journal->save();
  check(saved.has_value(), "a journal read is saved", saved ? "" : saved.error());
  const revert::JournalFile again = reopened(data_dir);
  check(again == journal->file(), "a saved journal reads back the same", written);
  check(again.to_json() == written, "a saved journal writes the same text", written);

  // What a step's read and the undo's comparisons do with the steps read.
  for (const auto& step : journal->steps()) {
    (void)journal->load_dump(step.before);
    if (step.render) (void)journal->load_render(*step.render);
    check(revert::changed_keys(step.sent, step.sent).empty(), "settings differ from themselves in nothing",
          json::dump(step.sent));
    (void)revert::restore_plan(step.sent, Json::object());
    (void)revert::split_analysis(step.sent, Json::object());
  }

  // The journal's own changes, each saved, read back as made, and nothing outside it touched.
  auto check_saved = [&](auto result, std::string_view what) {
    check(result.has_value(), what, result ? "" : result.error());
    check(reopened(data_dir) == journal->file(), "a changed journal reads back as it was changed", what);
  };
  check_saved(journal->discard_last(), "the newest step is discarded");
  check_saved(journal->record_mask("MASK-1"), "a mask is remembered");
  const Json before = {{"Exposure2012", 0.5}, {"Look", {{"Name", "Adobe Color"}}}};
  const Json sent = {{"Exposure2012", 1.0}, {"Look", {{"Parameters", {{"Table_1", "x"}, {"Clarity2012", 8}}}}}};
  auto n = journal->record_before(42, "Velmo: brighter", before, sent);
  check(n.has_value(), "a step is recorded", n ? "" : n.error());
  check(journal->steps().back().n == *n && *n >= 1, "a recorded step has its number");
  check(!journal->steps().back().sent["Look"]["Parameters"].contains("Table_1"), "a step keeps no Look table");
  check_saved(journal->record_render("\xFF\xD8\xFF"), "a render is recorded");
  check_saved(journal->record_after(sent), "the settings after are recorded");
  names_inside(folder, journal->file());
  check_saved(journal->pop(2), "steps are undone");
  check_saved(journal->discard_last(), "the newest step is discarded");
  for (const auto& f : outside) check(fs::exists(f), "nothing outside the journal's folder is removed", f.string());
}

}  // namespace velmo::fuzz
