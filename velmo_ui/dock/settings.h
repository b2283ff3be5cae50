// The photographer's docking choices, kept in dock.json in the support folder, and the dock's
// diagnostic log, dock.log, beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "velmo_ui/dock/geometry.h"

namespace velmo_ui::dock::settings {

using geometry::Rect;

// Which edge of Lightroom's window the chat window docks to.
enum class Side { Right, Left };

// How the window docks.
enum class DockMode {
  Sidecar,  // beside Lightroom's window, outside it
  Overlay,  // over Lightroom's side panel, inside its window
  Free,     // no docking: the window stays where the photographer puts it
};

// Hand-set offsets of the docked window against Lightroom's window frame, in place of its panels.
struct Calibration {
  double top = 0;     // from the top of Lightroom's window to the top of the docked window
  double bottom = 0;  // from the bottom of the docked window to the bottom of Lightroom's window

  bool operator==(const Calibration&) const = default;
};

inline constexpr double kDefaultWidth = 340;
inline constexpr double kMinWidth = 320;
inline constexpr double kMaxWidth = 640;

// The settings of dock.json with their defaults.
struct DockSettings {
  DockMode mode = DockMode::Sidecar;
  Side side = Side::Right;
  double width = kDefaultWidth;            // whole points, 320 to 640 once read or set
  std::optional<Calibration> calibration;  // none: follow Lightroom's panels
  std::optional<Rect> free_frame;          // where the undocked window was last
  bool auto_collapse = true;               // collapse the overlay when Lightroom comes to the front

  bool operator==(const DockSettings&) const = default;

  // dock.json in the folder; missing, unreadable or not UTF-8 gives the defaults.
  static DockSettings load(const std::string& folder);
  // The lenient reading: anything invalid gives the defaults.
  static DockSettings parse(std::string_view text);
  // The file's text: pretty JSON, members in a fixed order, a line feed at the end.
  std::string serialise() const;
  // Creates the folder when missing and replaces dock.json atomically.
  velmo::Result<void, std::string> save(const std::string& folder) const;
};

// A width as stored: not finite gives 340, else clamped to 320..640 and rounded halves away from zero.
double normalise_width(double w);

// The log texts of the values: "Right" / "Left".
std::string log_text(Side side);

// dock.log: one line per event, each with the wall time in seconds since the epoch.
class DockLog {
 public:
  // The wall time comes from the clock, which outlives the log.
  explicit DockLog(velmo::Clock& clock = velmo::system_clock());
  ~DockLog();
  DockLog(const DockLog&) = delete;
  DockLog& operator=(const DockLog&) = delete;

  // Closes any open file and opens path for appending (started afresh past 1 MiB), never through
  // a symbolic link; on failure the log stays closed. Then writes "started".
  void open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Writes "<seconds> <text>" as one line with one write; failures are ignored.
  void write(std::string_view text);

 private:
  void close();
  velmo::Clock* clock_;
  int fd_ = -1;
};

// A log line's time: seconds since the epoch with three decimals, 0.000 before the epoch.
std::string log_time(std::chrono::system_clock::time_point t);

inline constexpr std::uintmax_t kLogLimit = 1048576;  // past this size the log starts afresh

}  // namespace velmo_ui::dock::settings
