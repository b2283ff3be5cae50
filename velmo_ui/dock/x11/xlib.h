// The small, stateless reads of the X server and of the window manager's EWMH properties that
// the dock is built on, turned into plain values, and the process's X error handler. Nothing is
// kept between calls; a window that has gone reads as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_ui/dock/geometry.h"

struct _XDisplay;

namespace velmo_ui::dock::x11::xlib {

using XDisplay = ::_XDisplay;
using WindowId = std::uint64_t;
using geometry::Point;
using geometry::Rect;

// One connection to an X server, closed when dropped.
class Connection {
 public:
  // Opens the display of that name (the DISPLAY variable's when empty); none when it cannot.
  // A quiet connection's errors are counted, not logged: its reads expect windows to vanish.
  static std::unique_ptr<Connection> open(const std::string& name, bool quiet);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  XDisplay* get() const { return display_; }
  int fd() const;

 private:
  explicit Connection(XDisplay* d) : display_(d) {}
  XDisplay* display_;
};

// Installs the process's X error handler in place of the default one, which ends the program:
// errors are written to standard error as "velmo-window: X error: …" (counted only, on quiet
// connections). Call it again after anything may have replaced it; it costs nothing.
void install_error_handler();
// Marks a connection's errors as expected (see Connection::open).
void set_quiet(XDisplay* d, bool quiet);
// The errors the handler has seen in this process.
std::uint64_t error_count();

// The window manager's frame around a window, in pixels on each side.
struct Extents {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  bool operator==(const Extents&) const = default;
};

// A window's client area in root coordinates and whether it is shown.
struct Geometry {
  Rect client;
  bool viewable = false;  // mapped, and every ancestor mapped
};

// The states of _NET_WM_STATE that the dock reads.
struct WmState {
  bool hidden = false;      // _NET_WM_STATE_HIDDEN (minimized, or on no shown desktop)
  bool fullscreen = false;  // _NET_WM_STATE_FULLSCREEN
  bool above = false;       // _NET_WM_STATE_ABOVE
};

// WM_CLASS: the instance name and the class.
struct WmClass {
  std::string instance;
  std::string klass;
};

WindowId root(XDisplay* d);
// True when an EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window
// whose own property names itself.
bool ewmh_manager(XDisplay* d);
// The managed windows, bottom to top (_NET_CLIENT_LIST_STACKING); empty when unknown.
std::vector<WindowId> client_list_stacking(XDisplay* d);
// _NET_ACTIVE_WINDOW; none when unset or 0.
std::optional<WindowId> active_window(XDisplay* d);
// _NET_WM_STATE of a window; all false when unreadable.
WmState wm_state(XDisplay* d, WindowId w);
// True when the ICCCM WM_STATE says iconic (minimized).
bool iconic(XDisplay* d, WindowId w);
// _NET_WM_PID; none when absent.
std::optional<std::int64_t> wm_pid(XDisplay* d, WindowId w);
// WM_CLASS; none when absent.
std::optional<WmClass> wm_class(XDisplay* d, WindowId w);
// _NET_FRAME_EXTENTS; none when absent.
std::optional<Extents> frame_extents(XDisplay* d, WindowId w);
// A top-level window of the ordinary kind: _NET_WM_WINDOW_TYPE absent or NORMAL, and no
// WM_TRANSIENT_FOR.
bool ordinary(XDisplay* d, WindowId w);
// The client area in root coordinates and the map state; none when the window is gone.
std::optional<Geometry> geometry(XDisplay* d, WindowId w);
// The client area with the frame around it.
Rect outer(const Rect& client, const Extents& e);

// The mouse position in root coordinates and whether the left button is down.
struct PointerState {
  Point at;
  bool left = false;
};
std::optional<PointerState> pointer(XDisplay* d);

// Sends a client message about window w to the root, as EWMH asks of requests to the manager.
void send_to_manager(XDisplay* d, WindowId w, const char* message, long l0, long l1 = 0,
                     long l2 = 0, long l3 = 0, long l4 = 0);
// Asks the manager to add (true) or remove a _NET_WM_STATE_… state, named after the prefix.
void change_state(XDisplay* d, WindowId w, bool add, const char* state,
                  const char* second = nullptr);

// ASCII case-insensitive equality, for class names.
bool same_class(const std::string& a, std::string_view b);

}  // namespace velmo_ui::dock::x11::xlib
