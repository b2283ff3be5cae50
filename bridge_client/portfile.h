// The plug-in's port file bridge.json: where it is, reading and checking it, waiting for it; and
// the one-time move of the settings folder from the product's earlier name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace bridge_client::portfile {

struct PortFile {
  std::uint16_t command_port = 0;
  std::uint16_t reply_port = 0;
  std::string plugin_version;
  std::uint32_t protocol_version = 0;
  std::string instance_id;
  std::string started_at;
};

struct PortFileError {
  enum class Kind { NoHome, Missing, Unreadable, Invalid };
  Kind kind = Kind::NoHome;
  std::string path;
  std::string error;   // Unreadable: the system's text
  std::string reason;  // Invalid

  static PortFileError no_home() { return {Kind::NoHome, {}, {}, {}}; }
  static PortFileError missing(std::string path) { return {Kind::Missing, std::move(path), {}, {}}; }
  static PortFileError unreadable(std::string path, std::string error) {
    return {Kind::Unreadable, std::move(path), std::move(error), {}};
  }
  static PortFileError invalid(std::string path, std::string reason) {
    return {Kind::Invalid, std::move(path), {}, std::move(reason)};
  }
  std::string to_string() const;
};

// The settings folder under the earlier name, set once while its plug-in still runs.
std::optional<std::string> legacy_in_use();
// Sets it unless it is set already; true when this call set it.
bool set_legacy_in_use(const std::string& path);

// $HOME/Library/Application Support.
velmo::Result<std::string, PortFileError> application_support();
// VELMO_PORT_FILE, else the earlier folder's port file while in use, else .../Velmo/bridge.json.
velmo::Result<std::string, PortFileError> default_path();
velmo::Result<PortFile, std::string> parse(std::string_view text);
velmo::Result<PortFile, PortFileError> read(const std::string& path);
// Reads until the file is there and whole, every 50 ms, until the deadline.
velmo::Result<PortFile, PortFileError> wait_for(const std::string& path,
                                                velmo::Clock::Instant deadline,
                                                velmo::Clock& clock = velmo::system_clock());

//-----------------------------------------------------------------------------------------------
// [SECTION] The move of the settings folder from the earlier name
//-----------------------------------------------------------------------------------------------

struct LegacyDir {
  enum class Kind { Nothing, Moved, Kept, InUse, Halfway, Failed };
  Kind kind = Kind::Nothing;
  std::string old_path;  // Kept, InUse
  std::string new_path;  // Moved, Kept; Halfway: the partial folder
  std::string error;     // Failed
};

// How the move looks at the world; the defaults are the real clock and the real check of Lightroom.
struct LegacyProbe {
  velmo::Clock* clock = nullptr;               // null: the system clock
  bool (*lightroom_running)() = nullptr;       // null: the real check
};

LegacyDir adopt_legacy_support_dir(const LegacyProbe& probe = {});
// The line adopt_legacy_support_dir_and_say writes for an outcome (empty for Nothing).
std::string legacy_line(const LegacyDir& outcome, std::string_view program);
void adopt_legacy_support_dir_and_say(std::string_view program, const LegacyProbe& probe = {});
// Whether Lightroom Classic runs (as Lightroom.exe, under Wine): whether a process's program, the
// first argument of its command line, is named so; false when the processes cannot be listed.
bool lightroom_running();
bool has_contents(const std::string& path);

}  // namespace bridge_client::portfile
