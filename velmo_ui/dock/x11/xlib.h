// The dock's side of Xlib: connections to the X server, reads of its windows and of the window
// manager's EWMH properties turned into plain values (a window that has gone reads as absent),
// requests to the manager, and the process's handlers of X errors and of a lost display. The
// reads keep nothing between calls; the handlers keep what the process shares: the count of X
// errors and which of them got a line, the connections whose errors are expected, and, until the
// connection closes, the windows watched for their destruction, each connection's own conversion
// of the events hooked, and when the server says the window's pointer buttons changed (for the
// window's input).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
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

// Which X errors get a line on standard error: the first ten, then at most one a minute, which
// carries the count of those left out since the line before it.
class ErrorLines {
 public:
  using Instant = velmo::Clock::Instant;
  static constexpr std::uint64_t kFirst = 10;
  static constexpr std::chrono::minutes kInterval{1};

  // An error seen at `now`: none when it gets no line, else the count of errors left out before it.
  std::optional<std::uint64_t> admit(Instant now);

 private:
  std::uint64_t written_ = 0;
  std::uint64_t left_out_ = 0;
  Instant last_{};
};

// Installs the process's X error handler in place of the default one, which ends the program:
// errors are written to standard error as "velmo-window: X error: …", as ErrorLines allows
// (counted only on quiet connections, and on a connection whose watched window has been
// destroyed). Installing it again changes nothing. What of this module may come first to a
// connection installs it: Connection::open for the dock's own connections, and on GLFW's
// X11Window::from_glfw and watch_destroyed. The program's is the first of these two: the
// window is placed at its stored free frame through from_glfw, when dock.json holds one, then
// watched, and only then does the dock start. Once in, it stays: glfwInit leaves its own handler
// in when a killed window manager's check window is gone, and glfwCreateWindow then aborts.
void install_error_handler();
// Marks a connection's errors as expected (see Connection::open).
void set_quiet(XDisplay* d, bool quiet);
// The errors the handler has seen in this process.
std::uint64_t error_count();

// Installs the process's handler of a connection to the X server that breaks (the server has
// gone, or the connection was killed) in place of Xlib's default, which ends the process from
// every thread that meets it at once. The first thread to meet it runs the last words, writes
// "velmo-window: lost the connection to the display" on standard error and ends the process
// with status 1; any other thread waits for that end. Install it before any connection opens.
void install_io_error_handler();
// What is kept as the display goes, on whichever thread meets it first; it must not use X.
void set_last_words(std::function<void()> words);
// That end of the process: the handler's whole work.
[[noreturn]] void display_lost();

// Watches a window of the connection for its destruction, by this program or any other: the
// flag turns true as its DestroyNotify is read from the connection, whoever reads it, or as an
// error reports the window unknown, and from then on X errors on the connection are expected
// (the program is closing). The watch lasts while the flag is held. The connection must have
// selected the window's structure events (GLFW does for its windows). Installs the X error
// handler, which takes those errors as expected.
std::shared_ptr<const std::atomic<bool>> watch_destroyed(XDisplay* d, WindowId w);

// Keeps, for each of the connection's pointer button events, when the X server says it happened:
// Xlib hands every event to the hook as it reads it, in order, before the toolkit takes it. Asked
// again for a connection, it changes nothing.
void stamp_buttons(XDisplay* d);
// When the oldest button event of the connection not taken yet happened that is of that button
// (X's numbering: 1 the left one, 2 the middle one, 3 the right one, 4 to 7 the wheel's) going down
// (or up), in seconds on the server's clock, which goes on past the wrap of its 32-bit
// milliseconds; the events read before it are dropped (the toolkit hears nothing of a wheel's
// release, say). None when no such event was read: a change the toolkit makes of its own (it lets
// the buttons go as the window loses the focus) takes none, and leaves the events read as they
// are.
std::optional<double> take_button_time(XDisplay* d, unsigned button, bool down);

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
// send_to_manager for a request that names another client's window (l1), sent only while that
// window is shown. That window may go at any moment, and a manager may fail on a window it no
// longer manages (Debian 12's openbox ends on a restack that names one): the server is held from
// the look at the window to the send, so that the manager hears of the request before it can
// hear of the window's end. The look's errors are expected.
void send_naming(XDisplay* d, WindowId w, const char* message, long l0, WindowId named, long l2);
// For tests of that race: when set, send_naming calls it with the named window between its look
// at the window and the send, where another program may end the window. Set it while no request
// is sent; none by default.
void set_between_look_and_send(std::function<void(WindowId named)> hook);
// Asks the manager to add (true) or remove a _NET_WM_STATE_… state, named after the prefix.
void change_state(XDisplay* d, WindowId w, bool add, const char* state,
                  const char* second = nullptr);

// ASCII case-insensitive equality, for class names.
bool same_class(const std::string& a, std::string_view b);

}  // namespace velmo_ui::dock::x11::xlib
