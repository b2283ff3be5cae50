// Camera and creative profiles installed for Lightroom Classic and Camera Raw: finding them,
// reading their .xmp presets with a small purpose-built scanner, resolving a name the model
// wrote, building the Look object an edit writes, and the listing the model is given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace velmo_core::profiles {

// Where a profile came from, in listing order.
enum class Source {
  Adobe,         // inside the Lightroom Classic application
  Photographer,  // the Camera Raw settings folders
};

// One installed profile preset.
struct Profile {
  std::string name;
  std::string group;  // empty when the file has none
  std::string uuid;
  std::filesystem::path path;
  std::optional<std::string> camera_restriction;
  Source source = Source::Adobe;
  bool monochrome = false;
  bool supports_amount = false;
  bool scene_referred = true;
  bool gain_table_map = false;

  // May be chosen for a raw photo and is listed to the model.
  bool offered() const;
};

// A folder to scan and the source its profiles count as.
struct Dir {
  std::filesystem::path path;
  Source source = Source::Adobe;
};

// A preset file larger than this is not read (a profile is a few hundred kilobytes at most).
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t(16) << 20;

// The profile folders, in order: Adobe's inside the application, then the Camera Raw Settings
// and ImportedSettings folders inside the given Application Support folder (left out when
// there is none).
std::vector<Dir> default_dirs(const std::optional<std::filesystem::path>& application_support);
// The same for the Application Support folder of the home folder named by HOME.
std::vector<Dir> default_dirs();

// Every file below the folder whose extension is "xmp" in any case. Unreadable folders and
// entries are skipped; links to folders are not followed.
std::vector<std::filesystem::path> walk(const std::filesystem::path& dir);

// Scans the folders in order, keeps the first profile of each uuid and sorts the list by
// source, group and name.
std::vector<Profile> scan(const std::vector<Dir>& dirs);

// Reads one preset text; nothing when it is not a Look preset with a name and a uuid.
std::optional<Profile> parse(std::string_view text, const std::filesystem::path& path,
                             Source source);

// The crs: attributes of the first rdf:Description tag, in file order, values unescaped.
std::vector<std::pair<std::string, std::string>> attributes(std::string_view text);

// The first list item of the crs:<name> element, trimmed and unescaped; empty for a
// self-closing item; nothing when the element or its item is missing.
std::optional<std::string> alt_text(std::string_view text, std::string_view name);

// Replaces the five named XML entities and numeric character references; leaves every other
// "&...;" sequence as written.
std::string unescape(std::string_view text);

// The installed profiles, scanned once per process on first use.
const std::vector<Profile>& installed();
// Sets the folders that installed() scans instead of default_dirs(). Only a call made before
// the first installed() has an effect; meant for tests.
void use_dirs(std::vector<Dir> dirs);

// The offered profile that the name stands for, or a message for the model.
velmo::Result<const Profile*, std::string> find(const std::vector<Profile>& profiles,
                                                std::string_view name);

// The Look object for the photo's develop settings, built from the profile's file as it is
// now; current_look is the photo's current "Look" (or null). The error names the file.
velmo::Result<nlohmann::json, std::string> look(const Profile& profile,
                                                const nlohmann::json* current_look,
                                                double amount);
// The Look built from a preset text already read.
nlohmann::json look_from(std::string_view text, const Profile& profile,
                         const nlohmann::json* current_look, double amount);

// The compact listing of the offered profiles, grouped by source and group; the
// photographer's groups longer than `threshold` are cut to their first names.
std::string listing(const std::vector<Profile>& profiles, std::size_t threshold);

// Names joined by ", ", with runs of three or more numbered names of one stem written as a
// range ("Look 01–03").
std::string compact(const std::vector<std::string>& names);

}  // namespace velmo_core::profiles
