// The docking state machine: on each update it decides whether the chat window docks beside
// Lightroom Classic's main window, over its panels, stays free or hides, then moves and orders
// the window, saves the settings a little later, and keeps a status and a notice for the view.
// It reaches the platform only through the tracker and the window handle it owns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/platform.h"
#include "velmo_ui/dock/settings.h"

namespace velmo_ui::dock::controller {

using geometry::Rect;
using platform::DockWindow;
using platform::Stacking;
using platform::TargetWindowTracker;
using settings::Calibration;
using settings::DockMode;
using settings::DockSettings;
using settings::Side;
using Instant = velmo::Clock::Instant;

// Where the chat window stands with respect to Lightroom.
struct DockStatus {
  enum class Kind {
    Free,                 // not docked: mode free or no place found (also before the first update)
    NeedsPermission,      // the permission to follow Lightroom's window is missing
    WaitingForLightroom,  // Lightroom is not running, or has no main window while not docked
    Hidden,               // the chat window is hidden along with Lightroom's window
    Docked,               // docked on `side`, over Lightroom's panels when `inside`
  };
  Kind kind = Kind::Free;
  Side side = Side::Right;  // only when docked
  bool inside = false;      // only when docked

  static DockStatus of(Kind k) { return {k, Side::Right, false}; }
  static DockStatus docked(Side side, bool inside) { return {Kind::Docked, side, inside}; }
  bool is(Kind k) const { return kind == k; }

  // Equal in kind, and in side and inside when docked.
  bool operator==(const DockStatus& o) const {
    return kind == o.kind && (kind != Kind::Docked || (side == o.side && inside == o.inside));
  }
};

// What the view shows as a banner until dismissed.
enum class DockNotice { LightroomClosed };

// "Free", …, "Docked { side: Left, inside: true }".
std::string log_text(const DockStatus& s);
// "None" or "Some(LightroomClosed)".
std::string log_text(const std::optional<DockNotice>& n);

// Where diagnostics go (standard error unless a test says otherwise); given whole lines.
using Diagnostics = std::function<void(std::string_view)>;

class Controller {
 public:
  // Takes the tracker and the window; the settings come from dock.json in the folder, or are the
  // defaults without one. Does not update.
  Controller(std::unique_ptr<TargetWindowTracker> tracker, std::unique_ptr<DockWindow> window,
             std::optional<std::string> folder, std::function<void()> repaint,
             velmo::Clock& clock = velmo::system_clock());
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // One docking step at the instant given.
  void update(Instant now);

  // The operations behind the dock controls.
  void set_mode(DockMode mode);
  void set_side(Side side);
  void set_width(double width);
  void set_calibration(std::optional<Calibration> calibration);
  void set_auto_collapse(bool on);
  void set_collapsed(bool collapsed);
  void bring_front();

  // What the application does around the controls: the notice dismissed (then a repaint), the
  // permission page opened (asked again at the next update), the window's focus changed (the
  // permission asked again on gaining it when missing, then an update), and a hand calibration
  // begun from where the window stands now when none is set.
  void dismiss_notice();
  void open_permission_settings();
  void focus_changed(bool gained);
  void begin_calibration();

  // Writes the settings now; a failure goes to the diagnostics, the settings stay in memory.
  void save();

  // Opens the log file (see DockLog) and writes "started".
  void log_events_to(const std::string& path);
  // Writes one line to the log, when one is open.
  void event(std::string_view text);
  // Echoes status, stacking and snapshot lines to the diagnostics after "dock: ".
  void set_echo(bool on);

  // For tests: where diagnostics go. The log's wall time is the clock's.
  void set_diagnostics(Diagnostics out) { diagnostics_ = std::move(out); }

  const DockSettings& settings() const { return settings_; }
  const DockStatus& status() const { return status_; }
  const std::optional<DockNotice>& notice() const { return notice_; }
  const std::optional<Rect>& window_frame() const { return window_frame_; }
  const std::optional<Rect>& target_frame() const { return target_frame_; }
  const std::optional<Stacking>& stacking() const { return stacking_; }
  const std::optional<Instant>& save_at() const { return save_at_; }
  bool docked() const { return docked_; }
  bool collapsed() const { return collapsed_; }
  // Collapsed to the tab: only while docked over the panels.
  bool effectively_collapsed() const;
  TargetWindowTracker& tracker() { return *tracker_; }
  DockWindow& window() { return *window_; }

 private:
  Instant now() const { return clock_.now(); }
  void schedule_save(Instant from);
  void record_free_frame(Instant now);
  void read_window_frame();
  void style();
  void unstyle();
  void go_free();
  void set_frame(const Rect& frame);
  void stack(const Stacking& s);
  void apply_stacking(const Stacking& s, const std::string& line);
  void say(std::string_view line);

  DockSettings settings_;
  std::optional<Rect> window_frame_;
  std::optional<Rect> target_frame_;
  std::optional<Stacking> stacking_;
  std::optional<std::string> folder_;
  std::optional<std::string> echo_;
  std::optional<Instant> save_at_;
  bool needs_permission_ = false;
  std::optional<Instant> asked_at_;
  std::unique_ptr<TargetWindowTracker> tracker_;
  std::unique_ptr<DockWindow> window_;
  std::function<void()> repaint_;
  settings::DockLog log_;
  DockStatus status_;
  std::optional<DockNotice> notice_;
  bool docked_ = false;
  bool collapsed_ = false;
  bool lightroom_front_ = true;
  velmo::Clock& clock_;
  Diagnostics diagnostics_;
};

}  // namespace velmo_ui::dock::controller
