// The undo journal of a photo: one folder per photo with an index of the steps Velmo wrote and,
// per step, the develop settings from before and after it and sometimes a render from before it.
// Also the one comparison of two develop-settings maps, and the plan that restores earlier
// settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/files.h"
#include "base/result.h"

namespace velmo_core::revert {

using Json = nlohmann::json;

// A journal failure: the display text of the I/O error.
template <class T>
using Result = velmo::Result<T, std::string>;

// One recorded step.
struct Step {
  std::uint32_t n = 0;
  std::string name;      // the History step's name as written, prefix included
  std::string at;        // YYYY-MM-DDTHH:MM:SSZ, UTC
  std::int64_t photo_id = 0;
  std::string before;    // the before-settings file
  std::optional<std::string> after;   // the after-settings file, once recorded
  Json sent = Json::object();          // the settings sent, without the Look's "Table_" entries
  std::optional<std::string> render;  // the before-render file, when there is one

  bool operator==(const Step&) const = default;
};

// The index, journal.json.
struct JournalFile {
  std::string uuid;
  std::uint32_t next = 1;
  std::vector<Step> steps;              // oldest first
  std::vector<std::string> made_masks;  // ids of the masks Velmo made, each once, in order

  // Reads the index; the error is the reader's message. File names that reach outside the
  // journal's folder are refused.
  static Result<JournalFile> parse(std::string_view text);
  // Two-space indented, no final newline.
  std::string to_json() const;

  bool operator==(const JournalFile&) const = default;
};

// The folder name of a photo's journal: the uuid's '-', ASCII digits and ASCII letters.
std::string folder_name(std::string_view uuid);
// "0001-before.json" and the like: the number padded to four digits, then the suffix.
std::string file_name(std::uint32_t n, std::string_view suffix);

// A photo's undo journal, saved after every change. Its changes are ordered so that every file the
// index on disk names exists (a file is written before the index names it, and deleted only after
// an index without it was saved). A step, file or mask whose index could not be saved is taken
// back in memory too; only a pop (an undo that Lightroom already holds) stays done in memory.
class Journal {
 public:
  // The journal of the photo under data_dir/photos; a new, empty one when its index is missing.
  static Result<Journal> open(const std::string& data_dir, const std::string& uuid);

  const std::string& dir() const { return dir_; }
  const JournalFile& file() const { return file_; }
  const std::vector<Step>& steps() const { return file_.steps; }
  const std::vector<std::string>& made_masks() const { return file_.made_masks; }

  // Where the step times come from (its wall-clock time); the system clock unless set. The clock
  // outlives the journal.
  void set_clock(velmo::Clock& clock) { clock_ = &clock; }
  // What its files are written with; the file system unless set. The writer outlives the journal.
  void set_writer(velmo::files::Writer& writer) { writer_ = &writer; }

  // Writes the index through a temporary file that replaces journal.json only when complete.
  Result<void> save();
  // A settings map as a file of the folder (two-space indented), replacing any old one.
  Result<void> write_dump(const std::string& name, const Json& settings);
  Result<Json> load_dump(const std::string& name) const;
  Result<std::string> load_render(const std::string& name) const;

  // Records a new step before it is written to Lightroom: its before-settings file, then the
  // index. Returns the step's number. A step whose index could not be saved is not kept.
  Result<std::uint32_t> record_before(std::int64_t photo_id, const std::string& name, const Json& before,
                                      const Json& sent);
  // The newest step's before-render and after-settings files; nothing without steps.
  Result<void> record_render(std::string_view jpeg);
  Result<void> record_after(const Json& settings);
  // Remembers a mask Velmo made (once).
  Result<void> record_mask(const std::string& id);
  // Forgets the newest step (a write that changed nothing): the index without it is saved, then
  // its before-settings file is deleted. When the index cannot be saved the step and its files
  // stay.
  Result<void> discard_last();
  // Forgets the newest k steps (undone); their files stay.
  Result<void> pop(std::size_t k);

 private:
  std::string path(const std::string& name) const;

  std::string dir_;
  JournalFile file_;
  velmo::Clock* clock_ = &velmo::system_clock();
  velmo::files::Writer* writer_ = &velmo::files::system_writer();
};

// Whether two values count as equal (nullptr: absent). Numbers within 1e-6; a missing value
// equals an empty array or object.
bool same(const Json* a, const Json* b);
// The keys whose values differ between two settings maps, sorted. The "Look" is compared by its
// identity, amount and parameters (without its "Table_" and empty entries).
std::vector<std::string> changed_keys(const Json& a, const Json& b);

// The keys Lightroom writes itself while a switch is on, with their switch.
struct AnalysisKey {
  std::string_view key;
  std::string_view switch_key;
};
extern const std::array<AnalysisKey, 12> ANALYSIS_KEYS;
// The switch of an analysis key, or nothing.
std::optional<std::string_view> analysis_switch(std::string_view key);

// The settings sent switch Upright or the lens profile.
bool analyses(const Json& sent);

// The keys in which current differs from target: those Lightroom kept as analysis data of a
// switch that is unchanged, and all others.
struct Split {
  std::vector<std::string> kept;
  std::vector<std::string> differ;
};
Split split_analysis(const Json& target, const Json& current);

// How to restore earlier settings: the develop-apply stages in order, and what they cannot undo.
struct Plan {
  std::vector<Json> stages;
  std::vector<std::string> notes;
  std::vector<std::string> left;  // keys added since that the restore leaves as they are, in key order
};
Plan restore_plan(const Json& before, const Json& current);

}  // namespace velmo_core::revert
