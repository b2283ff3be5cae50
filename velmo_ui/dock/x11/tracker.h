// The tracker of Lightroom Classic's main window on X11. It finds Lightroom's windows by their
// class among the window manager's clients, picks the main window, reads its frame, Lightroom's
// other shown windows (its panels) and its state, and wakes the dock controller whenever
// something may have changed: on the X events that its event thread sees, on a slow timer for
// what X does not report (every 2 s while the event thread reports, every 0.25 s without it),
// and at 60 Hz for 3 s after the window moved. Between full readings (at most 250 ms apart) a
// moving window is followed by reading that one window alone. Everything but the event thread
// runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/platform.h"
#include "velmo_ui/dock/x11/screen.h"
#include "velmo_ui/dock/x11/wakeups.h"

namespace velmo_ui::dock::x11::tracker {

using geometry::Point;
using geometry::Rect;
using platform::Snapshot;
using platform::TargetWindow;
using Instant = velmo::Clock::Instant;

// One of Lightroom's windows as the window manager shows it.
struct Client {
  std::uint64_t id = 0;     // the X window
  std::int64_t pid = 0;     // its _NET_WM_PID; 0 when it names none
  Rect frame;               // the window with the manager's frame around it, in dock coordinates
  bool on_screen = false;   // shown: mapped, and not hidden by the manager
  bool minimized = false;   // iconic
  bool fullscreen = false;
  bool ordinary = false;    // a normal top-level window, one that can be the main window
};

// What the tracker reads of the X server. XServer is the live one; tests script their own.
class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Lightroom's windows, front to back.
  virtual std::vector<Client> lightroom_windows() = 0;
  // One window, read alone by its id (the cheap read while the window moves): its frame and
  // whether it is shown; none when it has gone.
  virtual std::optional<Client> window(std::uint64_t id) = 0;
  // The pid of the active window when it is one of Lightroom's (0 when it names none); none when
  // no window of Lightroom's is active.
  virtual std::optional<std::int64_t> active_lightroom_pid() = 0;
  virtual bool left_button_down() = 0;
};

// What the event thread tells the tracker: set there, read and cleared on the main thread.
struct Signals {
  std::atomic<bool> other_event{false};       // look at everything again (the full path)
  std::atomic<bool> children_stale{false};    // read the panels again
  std::atomic<bool> window_stale{false};      // find the main window again
  std::atomic<std::uint64_t> main_window{0};  // the main window the thread compares against
};

class Watcher;

class X11Tracker : public platform::TargetWindowTracker {
 public:
  // The timers start at once: the slow one fires every 2 s when `reported` (an event thread
  // reports X's changes through `signals` and `wakeups`), else every 0.25 s; the first firing
  // one interval from now.
  X11Tracker(std::unique_ptr<WindowServer> server, std::shared_ptr<Signals> signals,
             std::shared_ptr<Wakeups> wakeups, bool reported,
             velmo::Clock& clock = velmo::system_clock());
  // The live tracker of the windows of that class on the display, with its event thread, which
  // calls `wake` (from that thread) after posting to `wakeups`; `screen` turns root pixels into
  // dock points. None when the display cannot be opened.
  static std::unique_ptr<X11Tracker> for_class(const std::string& display, std::string klass,
                                               std::function<Screen()> screen,
                                               std::function<void()> wake,
                                               std::shared_ptr<Wakeups> wakeups,
                                               velmo::Clock& clock = velmo::system_clock());
  // Detaches, stops the event thread, the timers and drops the listener.
  ~X11Tracker() override;

  // X11 asks no permission to read other programs' windows.
  bool permission() override { return false; }
  void open_permission_settings() override {}
  Snapshot snapshot() override;
  void set_listener(std::function<void()> listener) override;

  // For tests: whether the last snapshot took the quick path.
  bool last_was_quick() const { return quick_; }

 private:
  // The attachment to one Lightroom process.
  struct Attached {
    std::int64_t pid = 0;
    std::optional<Rect> children_frame;  // the frame when the panels were read, moved since
    std::vector<Rect> children;
    std::optional<Instant> last_at;     // the last full snapshot with a window
    std::optional<TargetWindow> last;   // its result
    std::optional<Instant> read_at;     // when the panels were read
    std::uint64_t main = 0;             // the main window; 0 none
    std::uint64_t id = 0;
    std::uint64_t top_id = 0;
    bool on_screen = true;
  };

  std::optional<Snapshot> quick(Instant now);
  Snapshot full(Instant now);
  Snapshot fallback(Instant now);
  void pace(const std::optional<Rect>& frame, Instant now);
  void read_children(const Rect& frame, const std::vector<Client>& mine, Instant now);
  void shift_children(const Rect& frame);
  std::vector<Client> windows_of(std::int64_t pid);
  bool active();
  void attach(std::int64_t pid);
  void detach();

  std::unique_ptr<WindowServer> server_;
  std::shared_ptr<Signals> signals_;
  std::shared_ptr<Wakeups> wakeups_;
  velmo::Clock& clock_;
  std::unique_ptr<Watcher> watcher_;
  std::optional<Attached> attached_;
  std::optional<Rect> pace_frame_;
  std::optional<Instant> changed_at_;
  std::optional<Rect> drag_frame_;
  bool quick_ = false;
};

// The main window among a process's windows: of the ordinary ones that are shown or minimized,
// the largest by area, the later in the list on ties; 0 when none.
std::uint64_t main_window(const std::vector<Client>& windows);

}  // namespace velmo_ui::dock::x11::tracker
