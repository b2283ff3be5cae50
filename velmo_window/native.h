// The native window of the program: GLFW with an OpenGL 3 context and Dear ImGui with the
// theme's fonts. Its loop sleeps until something happens and draws a frame only when something
// asks for one (input and the window's own events, the repaint notifier, the frame the last one
// asked for, or the application's own timers when what they did needs one); it ends when the
// window is closed or destroyed, by this program or another, the same way: the application's
// exit step runs, and no frame begins on a window that has gone. What follows that step may wait
// on others (Options::after_exit).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "velmo_ui/dock/geometry.h"

struct GLFWwindow;
struct ImGuiContext;
struct ImGuiIO;

namespace velmo_ui::theme {
class Fonts;
}

namespace velmo_window::native {

using velmo_ui::dock::geometry::Display;
using velmo_ui::dock::geometry::Point;
using velmo_ui::dock::geometry::Rect;

// How the window opens, and what follows its end. Sizes are points (the window's content), each
// the desktop's scale in pixels; the position is the window's top-left corner in the dock's
// screen coordinates.
struct Options {
  std::string app_name;  // the window's class, as window managers group it
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<Point> position;  // none: the window manager places the window
  // Called once the application's exit step has run, before the application and the toolkit let
  // go of anything, which waits on others: the dock's thread is joined, every connection to the X
  // server closes with a round trip, and GLFW hands text copied from the window to the clipboard
  // manager and waits for its answer, none of which comes while another program holds the server.
  // A program that ends with its window bounds that wait here.
  std::function<void()> after_exit;
};

// Asks the window for a frame as soon as possible. Any thread may call it, at any time; once the
// window has gone it does nothing. Copies share one window.
class Repaint {
 public:
  void operator()() const;
  // Wakes the loop without asking for a frame: the application's wake step runs and decides
  // (the dock's events, most of which change nothing on screen).
  void wake() const;
  // Called by the loop as the window goes: later calls do nothing.
  void end() const;
  // Called by the loop after each wait: whether a frame was asked for since the last call.
  bool take() const;

 private:
  struct State {
    std::mutex mutex;
    bool alive = true;
    bool asked = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the creator is given: the window, the toolkit's context and its fonts, and the repaint
// notifier to hand to every thread that sends to the window.
struct CreationContext {
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  velmo_ui::theme::Fonts* fonts = nullptr;
  Repaint repaint;
};

// What one frame may ask of the loop.
class Frame {
 public:
  // Another frame within this many seconds at the latest (the earliest request of the frame wins).
  void repaint_after(double seconds);
  // Closes the window after this frame.
  void close() { close_ = true; }
  // What the frame's actions did, carried out after it was drawn, changed what the window shows:
  // the input that waits goes to the frames after the one that shows it.
  void view_changed() { view_changed_ = true; }

  std::optional<double> next_in() const { return next_in_; }
  bool closing() const { return close_; }
  bool changes_view() const { return view_changed_; }

 private:
  std::optional<double> next_in_;
  bool close_ = false;
  bool view_changed_ = false;
};

// The application the creator builds: one call per frame between the toolkit's frame start and
// its rendering, and an exit step when the window closes.
class Application {
 public:
  virtual ~Application() = default;
  virtual void update(Frame& frame) = 0;
  // How long the loop may wait for events before the application's own next deadline (the
  // dock's timers); none: it has none.
  virtual std::optional<double> wait_seconds() { return std::nullopt; }
  // Runs after every wait, between frames: the application's own timers and events that fell
  // due. Whether what they did needs a frame.
  virtual bool wake() { return false; }
  // Runs once as the window closes, before the toolkit is shut down and before the options'
  // after_exit: the last of the application that runs when the process ends there.
  virtual void on_exit() {}
};

using Creator = std::function<std::unique_ptr<Application>(CreationContext&)>;

// Opens the window as the options say (hidden until it stands at its first position), calls the
// creator once on this thread, and runs frames until the window is closed. Fails with the
// toolkit's own text when the window or its drawing context cannot be made.
velmo::Result<void, std::string> run(const Options& options, const Creator& creator);

// True when a window with that frame would show on at least one of the displays.
bool on_some_display(const Rect& frame, const std::vector<Display>& displays);

// Turns the toolkit's input from window pixels, as the GLFW backend gives it, into points at that
// scale (pixels per point): the display size and the mouse position are divided by it, and the
// framebuffer takes as many pixels per point. The view then works in points throughout.
void to_points(ImGuiIO& io, float scale);

}  // namespace velmo_window::native
