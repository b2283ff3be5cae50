// The dock's start: wires the chat window's control, the tracker of Lightroom Classic's window and
// the controller together, once, on the main thread, when the window has been made. On X11 with a
// window manager that follows EWMH it docks; anywhere else there is no dock and the window
// behaves as an ordinary one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "velmo_ui/dock/controller.h"
#include "velmo_ui/dock/x11/wakeups.h"

struct GLFWwindow;

namespace velmo_ui::dock {

// The controller in a single-threaded cell shared by the application and the tracker's listener:
// a borrow that finds it in use is refused, so an update never runs inside another.
class SharedController {
 public:
  explicit SharedController(std::unique_ptr<controller::Controller> c) : c_(std::move(c)) {}

  // Runs f with the controller unless it is in use; whether f ran.
  template <class F>
  bool with(F&& f) {
    if (in_use_) return false;
    in_use_ = true;
    struct Release {
      bool& flag;
      ~Release() { flag = false; }
    } release{in_use_};
    f(*c_);
    return true;
  }
  bool in_use() const { return in_use_; }

 private:
  std::unique_ptr<controller::Controller> c_;
  bool in_use_ = false;
};

// The running dock: the shared controller, the tracker's timers and wake-ups that the
// application's loop waits for, and a copy of the settings that wait for their delayed save.
class Dock {
 public:
  // `folder` is the controller's support folder, where the settings are saved.
  Dock(std::shared_ptr<SharedController> controller, std::shared_ptr<x11::Wakeups> wakeups,
       std::optional<std::string> folder = std::nullopt)
      : controller_(std::move(controller)),
        wakeups_(std::move(wakeups)),
        unsaved_(std::make_shared<Unsaved>()) {
    unsaved_->folder = std::move(folder);
  }

  const std::shared_ptr<SharedController>& controller() const { return controller_; }
  // The nearest instant at which the loop must call `run`: the tracker's next timer or the
  // settings' pending save, whichever comes first; none when nothing is scheduled.
  std::optional<velmo::Clock::Instant> deadline() const;
  // Runs the tracker's due timers and its pending events, or the update that writes a save due
  // now: at most one controller update.
  void run(velmo::Clock::Instant now);
  // How long the loop may wait for events before `run` is due (0 when it is due already); none
  // when nothing is scheduled.
  std::optional<double> wait_seconds(velmo::Clock::Instant now) const;

  // Keeps a copy of the settings while they wait for their delayed save (none when nothing
  // waits), for a process that ends before that save: the loop calls it after every frame.
  void keep_unsaved();
  // Saves that copy, from any thread (the last words of a process whose display has gone).
  void save_unsaved() const { unsaved_->save(); }
  // save_unsaved as a function of its own, which keeps nothing else of the dock alive.
  std::function<void()> saver() const {
    return [unsaved = unsaved_] { unsaved->save(); };
  }

 private:
  struct Unsaved {
    mutable std::mutex mutex;
    std::optional<std::string> folder;
    std::optional<settings::DockSettings> settings;
    void save() const;
  };

  std::shared_ptr<SharedController> controller_;
  std::shared_ptr<x11::Wakeups> wakeups_;
  std::shared_ptr<Unsaved> unsaved_;
};

// Starts the dock for the chat window. `wake` asks the GUI for a frame from any thread
// (glfwPostEmptyEvent); it is the controller's repaint callback and the tracker's wake-up.
// Without an X11 window or an EWMH window manager the result is none and the folder is dropped.
// Without a folder the dock runs without dock.log and never reads or writes dock.json.
// VELMO_DOCK_LOG present (any value) echoes the dock's lines on standard error.
std::optional<Dock> start(GLFWwindow* window, std::optional<std::string> folder,
                          std::function<void()> wake, velmo::Clock& clock = velmo::system_clock());

// Puts the window at a stored free frame (dock.json's freeFrame) as the window can take it: at
// least 320 × 300, and on a display when it lies off every one. Nothing when it is not an X11
// window.
void place_free(GLFWwindow* window, const geometry::Rect& frame);

}  // namespace velmo_ui::dock
