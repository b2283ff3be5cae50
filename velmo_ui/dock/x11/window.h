// The chat window as the dock moves, styles and orders it: its GLFW window on X11, through
// GLFW and the window manager's EWMH requests. Frames are in dock coordinates (points from the
// primary monitor's top-left corner, at the desktop's scale) and include the manager's frame
// while the window has one. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/platform.h"
#include "velmo_ui/dock/x11/screen.h"
#include "velmo_ui/dock/x11/xlib.h"

struct GLFWwindow;

namespace velmo_ui::dock::x11::window {

using geometry::Display;
using geometry::Point;
using geometry::Rect;
using platform::Stacking;

// The smallest free window, in points; the docked window has no minimum (its collapsed tab is
// 16 × 64).
inline constexpr double kFreeMinWidth = 320;
inline constexpr double kFreeMinHeight = 300;

// A frame in root pixels as the window can take it: at least the minimum given (1 × 1 docked;
// free, 320 × 300 points of content with the manager's frame around it), at most what X can
// carry, in whole pixels; a frame that lies off every display is moved onto the work area of the
// nearest one, keeping its size where it fits.
Rect fit(Rect frame, double min_w, double min_h, const std::vector<Display>& displays);

// Watches the window for its destruction (xlib::watch_destroyed); none when it is not an X11
// window.
std::shared_ptr<const std::atomic<bool>> watch_destroyed(GLFWwindow* window);

class X11Window : public platform::DockWindow {
 public:
  // The window's control, recording its decoration to give back when docking ends; none when
  // it is not an X11 window. Installs the X error handler.
  static std::unique_ptr<X11Window> from_glfw(GLFWwindow* window,
                                              velmo::Clock& clock = velmo::system_clock());

  void set_docked(bool docked) override;
  void set_frame(const Rect& frame) override;
  std::optional<Rect> frame() override;
  void set_stacking(const Stacking& stacking) override;
  bool is_visible() override;
  std::vector<Display> displays() override;
  bool is_active() override;
  void bring_front() override;
  std::optional<Point> pointer() override;

  // Where dock coordinates meet root pixels for this window now.
  Screen screen() const { return Screen::of(glfw_); }

 private:
  X11Window(GLFWwindow* w, velmo::Clock& clock);
  xlib::Extents extents();
  // Every display in root pixels.
  std::vector<Display> root_displays();
  void show();
  void hide();
  void set_above(bool above);

  GLFWwindow* glfw_;
  xlib::XDisplay* display_;
  std::uint64_t handle_;
  velmo::Clock& clock_;
  bool decorated_;  // as the window was when taken
  bool docked_ = false;
  bool above_ = false;
  xlib::Extents extents_;  // the manager's frame as last seen on the free window
  // A show or hide just asked for: the manager carries it out a little later.
  std::optional<bool> asked_visible_;
  velmo::Clock::Instant asked_at_{};
};

}  // namespace velmo_ui::dock::x11::window
