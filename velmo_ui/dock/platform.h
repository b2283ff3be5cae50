// What the dock needs of the platform: a tracker of Lightroom Classic's main window and a handle
// on the chat window. The controller sees nothing else, so it runs the same on any implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmo_ui/dock/geometry.h"

namespace velmo_ui::dock::platform {

using geometry::Display;
using geometry::Point;
using geometry::Rect;

// Where the chat window stands among the other windows.
struct Stacking {
  enum class Kind {
    Normal,    // ordinary window level
    Floating,  // above other applications' windows
    Below,     // ordinary level, just below the window `id`
    Above,     // ordinary level, just above the window `id`
    Hidden,    // not on screen
  };
  Kind kind = Kind::Normal;
  std::uint64_t id = 0;  // only for Below and Above

  static Stacking normal() { return {Kind::Normal, 0}; }
  static Stacking floating() { return {Kind::Floating, 0}; }
  static Stacking below(std::uint64_t id) { return {Kind::Below, id}; }
  static Stacking above(std::uint64_t id) { return {Kind::Above, id}; }
  static Stacking hidden() { return {Kind::Hidden, 0}; }

  // Equal in kind, and in the window id where the kind has one.
  bool operator==(const Stacking& o) const {
    if (kind != o.kind) return false;
    return (kind != Kind::Below && kind != Kind::Above) || id == o.id;
  }
};

// Lightroom's main window as the tracker last saw it.
struct TargetWindow {
  std::uint64_t id = 0;      // the main window's window-server number; 0 until known
  std::uint64_t top_id = 0;  // Lightroom's frontmost visible window (the main one when alone)
  Rect frame;                // the main window's frame
  std::vector<Rect> children;  // Lightroom's other visible windows: its panels
  bool minimized = false;
  bool hidden = false;  // the application is hidden
  bool fullscreen = false;
  bool on_screen = true;
  bool active = false;  // Lightroom is the active application
  bool moving = false;  // the window is being dragged or resized with the mouse

  bool operator==(const TargetWindow&) const = default;
};

// The state of Lightroom's main window now.
struct Snapshot {
  enum class Kind {
    NotRunning,  // no running Lightroom Classic
    NoWindow,    // it runs, but no main window can be found
    Window,      // `window` holds the main window
  };
  Kind kind = Kind::NotRunning;
  TargetWindow window;

  static Snapshot not_running() { return {Kind::NotRunning, {}}; }
  static Snapshot no_window() { return {Kind::NoWindow, {}}; }
  static Snapshot of(TargetWindow w) { return {Kind::Window, std::move(w)}; }
};

// Watches Lightroom Classic's main window.
class TargetWindowTracker {
 public:
  virtual ~TargetWindowTracker() = default;
  // True when the permission to read other applications' windows is missing.
  virtual bool permission() = 0;
  // Asks for the permission and opens the system's page where it is granted.
  virtual void open_permission_settings() = 0;
  // Lightroom's main window now.
  virtual Snapshot snapshot() = 0;
  // Keeps the callback and calls it on every tracker event, replacing any earlier one.
  virtual void set_listener(std::function<void()> listener) = 0;
};

// The chat window as the dock moves, styles and orders it.
class DockWindow {
 public:
  virtual ~DockWindow() = default;
  // Enters (true) or leaves the docked style, keeping the window's frame.
  virtual void set_docked(bool docked) = 0;
  virtual void set_frame(const Rect& frame) = 0;
  virtual std::optional<Rect> frame() = 0;
  virtual void set_stacking(const Stacking& stacking) = 0;
  virtual bool is_visible() = 0;
  // Every display, the primary first.
  virtual std::vector<Display> displays() = 0;
  // Whether the chat window's application is the active application.
  virtual bool is_active() = 0;
  // Activates the application and brings the window to the front with the keyboard focus.
  virtual void bring_front() = 0;
  // The mouse position.
  virtual std::optional<Point> pointer() = 0;
};

// The log texts: "Normal", "Floating", "Hidden", "Below(4711)", "Above(4711)".
std::string log_text(const Stacking& s);
// "NotRunning", "NoWindow", or the window's frame and flags:
// Rect { … } min false hidden false full false on-screen true active true panels 2
std::string log_text(const Snapshot& s);

}  // namespace velmo_ui::dock::platform
