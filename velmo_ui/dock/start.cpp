/*
 * Runs the dock's schedule for the application loop and builds the dock on X11. start checks for
 * an X11 window and an EWMH manager, then builds the chat window's control, the tracker and the
 * controller. It shares the controller through SharedController, so the tracker's listener and the
 * loop never update it inside one another. Dock merges the tracker's timers and the controller's
 * pending save into one deadline. It also keeps a locked copy of the unsaved settings, which the
 * process's last words can save.
 */
#include "velmo_ui/dock/start.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "velmo_ui/dock/x11/lightroom.h"
#include "velmo_ui/dock/x11/tracker.h"
#include "velmo_ui/dock/x11/window.h"
#include "velmo_ui/dock/x11/xlib.h"
#include "velmo_ui/instance.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_ui::dock {

std::optional<velmo::Clock::Instant> Dock::deadline() const {
  std::optional<velmo::Clock::Instant> due = wakeups_->deadline();
  // When the controller is in use, the borrow is refused and only the tracker's deadline counts.
  controller_->with([&](controller::Controller& c) {
    if (c.save_at() && (!due || *c.save_at() < *due)) due = c.save_at();
  });
  return due;
}

void Dock::run(velmo::Clock::Instant now) {
  // When the tracker has run something, the save check waits for the next call, so one run makes
  // at most one controller update.
  if (wakeups_->run(now)) return;
  controller_->with([&](controller::Controller& c) {
    if (c.save_at() && now >= *c.save_at()) c.update(now);
  });
}

std::optional<double> Dock::wait_seconds(velmo::Clock::Instant now) const {
  auto d = deadline();
  if (!d) return std::nullopt;
  // A deadline that has already passed gives 0, never a negative wait.
  return std::max(0.0, std::chrono::duration<double>(*d - now).count());
}

void Dock::keep_unsaved() {
  controller_->with([&](controller::Controller& c) {
    // The mutex is taken inside the controller borrow, so the copy matches the controller's
    // settings at one moment. With no save pending, the copy is cleared and nothing is saved at
    // exit.
    std::lock_guard<std::mutex> lock(unsaved_->mutex);
    if (c.save_at()) unsaved_->settings = c.settings();
    else unsaved_->settings.reset();
  });
}

void Dock::Unsaved::save() const {
  std::lock_guard<std::mutex> lock(mutex);
  // Nothing is saved unless there is both a folder and pending settings; the save's result is
  // discarded.
  if (folder && settings) (void)settings->save(*folder);
}

std::optional<Dock> start(GLFWwindow* window, std::optional<std::string> folder,
                          std::function<void()> wake, velmo::Clock& clock) {
  ::Display* display = glfwGetX11Display();
  if (!window || !display || glfwGetX11Window(window) == 0) return std::nullopt;
  // Taken first: it installs the X error handler, which the look for the manager needs (the
  // manager's check window may have gone).
  auto chat = x11::window::X11Window::from_glfw(window, clock);
  if (!chat || !x11::xlib::ewmh_manager(display)) return std::nullopt;

  auto wakeups = std::make_shared<x11::Wakeups>();
  // The post callback holds the wake-ups only weakly, so it never keeps them alive after the dock
  // is gone. It also calls wake to ask the GUI for a frame.
  auto post = [wakeups = std::weak_ptr<x11::Wakeups>(wakeups), wake] {
    if (auto w = wakeups.lock()) w->post();
    if (wake) wake();
  };
  auto tracker = x11::tracker::X11Tracker::for_class(
      DisplayString(display), std::string(x11::kLightroomClass),
      [window] { return x11::Screen::of(window); }, post, wakeups, clock);
  if (!tracker) return std::nullopt;
  // A raw pointer is kept before the tracker is moved into the controller, so its listener can be
  // set afterwards.
  x11::tracker::X11Tracker* tracker_ptr = tracker.get();

  // folder is moved into the controller below, so the copy for Dock and the log path are taken
  // first.
  const std::optional<std::string> kept_in = folder;
  std::optional<std::string> log_path;
  if (folder) log_path = instance::support_file(*folder, "dock.log");
  auto controller = std::make_unique<controller::Controller>(
      std::move(tracker), std::move(chat), std::move(folder), wake, clock);
  if (std::getenv("VELMO_DOCK_LOG")) controller->set_echo(true);
  if (log_path) controller->log_events_to(*log_path);
  auto shared = std::make_shared<SharedController>(std::move(controller));

  std::weak_ptr<SharedController> weak = shared;
  // The listener holds the shared controller weakly and borrows it, so an event that arrives
  // during another update is refused rather than nested. It captures clock by reference, so clock
  // must outlive the tracker.
  tracker_ptr->set_listener([weak, &clock] {
    if (auto c = weak.lock()) c->with([&](controller::Controller& ctl) { ctl.update(clock.now()); });
  });
  // One update runs at once, so the controller sees Lightroom's state before any tracker event.
  shared->with([&](controller::Controller& c) { c.update(clock.now()); });
  Dock dock(shared, wakeups, kept_in);
  // Takes the first copy of the unsaved settings before the loop begins.
  dock.keep_unsaved();
  // Settings still waiting for their save when the display goes are saved as the process ends.
  x11::xlib::set_last_words(dock.saver());
  return dock;
}

void place_free(GLFWwindow* window, const geometry::Rect& frame) {
  // When the window is not an X11 window, from_glfw gives none and nothing happens.
  if (auto w = x11::window::X11Window::from_glfw(window)) w->set_frame(frame);
}

}  // namespace velmo_ui::dock
