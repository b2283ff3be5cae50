// update.json, the update the photographer dismissed: any file gives a version "X.Y.Z" or none,
// and a version read is saved and read back the same, in the file's own form.
#include <string>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_protocol/version.h"
#include "velmo_ui/updates.h"

namespace velmo::fuzz {

void one(std::string_view data) {
  const std::string folder = scratch("update");
  write_file(folder + "/update.json", data);
  auto dismissed = velmo_ui::updates::load_dismissed(folder);
  if (!dismissed) return;
  check(velmo_protocol::parse_version(*dismissed).has_value(), "a dismissed version is a version", *dismissed);

  const std::string saved_folder = scratch("update-saved");
  auto saved = velmo_ui::updates::save_dismissed(saved_folder, *dismissed);
  check(saved.has_value(), "a dismissed version is saved", saved ? "" : saved.error());
  check(velmo_ui::updates::load_dismissed(saved_folder) == dismissed, "a saved version reads back the same",
        *dismissed);
  auto text = files::read(saved_folder + "/update.json");
  check(text.has_value() && *text == "{\"dismissed\":" + json::dump(nlohmann::json(*dismissed)) + "}\n",
        "the file is the compact record and a line feed", text ? *text : "");
}

}  // namespace velmo::fuzz
