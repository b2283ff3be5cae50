// For the tests and the benchmarks of the program: where the built program is and the clean
// environment it starts in (testing/spawn.h runs it), a bounded wait for a state, the end of the
// test's X server as a crash would end it, and a probe that looks at the program's window on an
// X display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/spawn.h"
#include "testing/ui/png.h"

namespace velmo_window::testing {

// The grey of the window's panels: a pixel of it means the window has drawn a frame.
inline constexpr unsigned kPanelGrey = 0x333333;

using velmo::testing::Child;
using velmo::testing::Environment;
using velmo::testing::Outcome;
using velmo::testing::run;

// Waits until `done` holds, looking every 20 ms; whether it did within the limit (which only
// ends a wait for something that never comes).
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The built program.
std::string program();
// An environment with nothing of the caller's but PATH and the sanitizers' options: HOME as
// given (none when empty), no DISPLAY and no VELMO_ variables.
Environment clean_environment(const std::string& home);

// Ends the X server that this process started (SIGKILL), as a crash would. False unless exactly
// one runs.
bool kill_x_server();

// A connection to an X display for looking at the program's window. A test that ends the
// display's server closes its probe first; should the server die on its own, the probe's reads
// fail instead of ending the test program.
class XProbe {
 public:
  static std::unique_ptr<XProbe> open(const std::string& display);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // The first window (depth first from the root) whose name is exactly `title`; 0 when none.
  unsigned long find(const std::string& title);
  // Waits until a viewable window of that name shows; 0 after the limit.
  unsigned long wait_shown(const std::string& title, std::chrono::milliseconds limit);
  bool viewable(unsigned long window);
  // The colour 0xRRGGBB of one pixel of the window; none when it cannot be read.
  std::optional<unsigned> pixel(unsigned long window, int x, int y);
  // What the window shows, opaque; none when it cannot be read.
  std::optional<velmo::testing::ui::Picture> capture(unsigned long window);
  // The window's content size and its top-left corner in root coordinates.
  struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::optional<Geometry> geometry(unsigned long window);
  // The top-left corner of the window manager's frame around it (_NET_FRAME_EXTENTS); none
  // without a frame.
  std::optional<std::pair<int, int>> frame_origin(unsigned long window);
  // The smallest size the window asks for (its normal hints).
  std::optional<std::pair<int, int>> min_size(unsigned long window);
  // WM_CLASS as "instance/class".
  std::string wm_class(unsigned long window);
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void close_request(unsigned long window);
  // Destroys the window, as another program may.
  void destroy(unsigned long window);
  // Takes the server, as a busy window manager or a screen grabber may hold it: until release()
  // it carries out no other client's requests.
  void hold();
  void release();

 private:
  explicit XProbe(void* display) : display_(display) {}
  void* display_;
};

}  // namespace velmo_window::testing
