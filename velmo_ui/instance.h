// One window per support folder, and the Lightroom plug-in's requests to open the window on a
// photo. The support folder is the folder of the bridge's port file: the window holds an advisory
// lock on window.lock there and records its process id in window.pid; the plug-in leaves
// open-request.json there, which the window takes at start-up and then every 300 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"

namespace velmo_ui::instance {

// What the plug-in asks for: a photo, and when it asked (seconds since 1970; 0 when not said).
struct OpenRequest {
  std::int64_t photo_id = 0;
  double requested_at = 0;

  bool operator==(const OpenRequest&) const = default;
};

inline constexpr std::string_view kLockFile = "window.lock";
inline constexpr std::string_view kPidFile = "window.pid";
inline constexpr std::string_view kRequestFile = "open-request.json";

// The folder of the given port file, else of the default port file. None when the default cannot
// be found or the path has no folder above it (a root, an empty path); a bare file name gives the
// empty path, which stands for the working folder. A given path never falls back to the default.
std::optional<std::string> support_dir(const std::optional<std::string>& port_file);

// A file of the support folder: the folder joined with the name. Every file kept there is named
// through this, since the folder may be the empty path, which stands for the working folder.
std::string support_file(const std::string& folder, std::string_view name);

// The held lock: the open window.lock. Closing it (destroying this) releases the lock.
class Lock {
 public:
  explicit Lock(int fd) : fd_(fd) {}
  ~Lock();
  Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Another process holds the lock.
struct Held {};
// The folder, the lock file or the lock could not be had: the system's message.
struct LockError {
  std::string message;
};

// Takes the lock in the folder (made when missing) without waiting and records the process id
// in window.pid. The lock file is closed in programs this process starts, so that they never
// keep the lock alive after the window has gone.
std::variant<Lock, Held, LockError> acquire(const std::string& folder);

// Takes open-request.json from the folder: the file is first claimed under a name of this
// process's own, so a request the plug-in writes meanwhile stays for the next look, then read
// and deleted. A file that cannot be read (missing, unreadable, not UTF-8) is left in place; a
// file that was read is deleted also when it does not parse.
std::optional<OpenRequest> take_request(const std::string& folder);

// An object {"photoId": integer, "requestedAt": number} (other keys ignored, each of the two at
// most once) or an array [photoId] / [photoId, requestedAt], with white space around it.
std::optional<OpenRequest> parse_request(std::string_view text);

// True when the part after the last slash or backslash is "open-request.json" in any letter case.
bool is_request_argument(std::string_view argument);

// Removes the open requests that a window claimed (renamed to "open-request.json.{pid}-{n}.taken")
// and never finished with because it ended meanwhile: those claimed at least the stale limit of
// a request before `now` (seconds since 1970). Called at start-up.
void remove_abandoned_claims(const std::string& folder, double now);

// Seconds since 1970 with the fraction, by the clock's wall time; 0 before 1970.
double now_seconds(const velmo::Clock& clock = velmo::system_clock());

// A request found at start-up counts when it is less than this old (one from the future counts).
inline constexpr double kFreshSeconds = 120;
bool is_fresh(const OpenRequest& request, double now);

}  // namespace velmo_ui::instance
