#include "velmo_ui/dock/x11/xlib.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

// Xlib's own internals, for its hook on the conversion of events read from the wire: their macros
// would rewrite names in any source built together with this one, so this source is built alone.
// They come before the header below, which takes Xlib's plain-word macros away once it is done.
#include <X11/Xlibint.h>

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_ui::dock::x11::xlib {
namespace {

std::atomic<std::uint64_t> g_errors{0};
std::mutex g_quiet_mutex;
std::set<XDisplay*>& quiet_displays() {
  static std::set<XDisplay*> s;
  return s;
}

bool is_quiet(XDisplay* d) {
  std::lock_guard<std::mutex> lock(g_quiet_mutex);
  return quiet_displays().count(d) > 0;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Hooks on the conversion of events read from the wire
//-----------------------------------------------------------------------------------------------

using WireToEvent = XBool (*)(Display*, XEvent*, _xEvent*);

// Each connection's own conversion of the events of a type hooked here, which the hook hands the
// event to first; and the connections that tell as they close.
std::mutex g_converters_mutex;
std::map<std::pair<XDisplay*, int>, WireToEvent>& converters() {
  static std::map<std::pair<XDisplay*, int>, WireToEvent> m;
  return m;
}
std::set<XDisplay*>& telling_their_close() {
  static std::set<XDisplay*> s;
  return s;
}

// The event as the connection's own conversion makes it; false when it keeps none.
XBool convert(Display* d, XEvent* event, _xEvent* wire) {
  WireToEvent own = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_converters_mutex);
    const auto it = converters().find({d, wire->u.u.type & 0x7F});
    if (it != converters().end()) own = it->second;
  }
  return own != nullptr ? own(d, event, wire) : False;
}

int on_close(Display* d, XExtCodes*);

// Puts the hook in for events of that type on the connection, once: put in again, it would take
// itself, or another library's hook put in since that hands the events on to it, for the
// connection's own conversion, and hand each event round for ever. A connection's first hook has
// it tell as it closes, when what the tables keep of it goes: a later connection may get its
// address. The caller has locked the display (no other thread reads events from it meanwhile).
// Xlib runs a hook with the display locked, and the hook then takes the tables' locks: a hook is
// set with the display locked alone, the tables' locks taken only after, never the other way
// round.
void hook(XDisplay* d, int type, WireToEvent ours) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_converters_mutex);
    if (converters().count({d, type}) > 0) return;
    first = telling_their_close().insert(d).second;
  }
  const WireToEvent own = XESetWireToEvent(d, type, ours);
  if (first) {
    if (XExtCodes* codes = XAddExtension(d)) XESetCloseDisplay(d, codes->extension, on_close);
  }
  std::lock_guard<std::mutex> lock(g_converters_mutex);
  converters()[{d, type}] = own;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Windows watched for their destruction
//-----------------------------------------------------------------------------------------------

// Watched while its flag is held: a window watched no more is dropped, so that a later
// connection that happens to get the same address and window number is not taken for it.
struct Watched {
  XDisplay* display;
  WindowId window;
  std::weak_ptr<std::atomic<bool>> destroyed;
};

std::mutex g_watch_mutex;
std::vector<Watched>& watched() {
  static std::vector<Watched> v;
  return v;
}

void mark_destroyed(XDisplay* d, WindowId window) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  std::erase_if(watched(), [](const Watched& w) { return w.destroyed.expired(); });
  for (const Watched& w : watched()) {
    if (w.display != d || w.window != window) continue;
    if (auto flag = w.destroyed.lock()) flag->store(true);
  }
}

XBool on_destroy_event(Display* d, XEvent* event, _xEvent* wire) {
  const XBool kept = convert(d, event, wire);
  if (kept && event->type == DestroyNotify) mark_destroyed(d, event->xdestroywindow.window);
  return kept;
}

// A window watched on the connection has been destroyed: what the program still does with it
// as it closes (drawing, its drawing surface, the window itself) fails, as expected.
bool window_gone(XDisplay* d) {
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  return std::any_of(watched().begin(), watched().end(), [&](const Watched& x) {
    if (x.display != d) return false;
    const auto flag = x.destroyed.lock();
    return flag && flag->load();
  });
}

//-----------------------------------------------------------------------------------------------
// [SECTION] When the pointer's buttons changed
//-----------------------------------------------------------------------------------------------

// A button's change as the server stamped it, in seconds on the server's clock.
struct ButtonEvent {
  unsigned button = 0;
  bool down = false;
  double seconds = 0;
};

// A connection's button events read and not taken yet, oldest first, and its clock: the server's
// 32-bit milliseconds go round every 49.7 days, its times here go on past that.
struct ButtonEvents {
  std::deque<ButtonEvent> read;
  std::uint32_t last = 0;      // the last time read, as the server gave it
  std::uint64_t last_ms = 0;   // and as it goes on here
  bool any = false;
};

// The most events kept unread (the wheel's releases, which the toolkit hears nothing of, would
// otherwise gather).
constexpr std::size_t kMostButtonEvents = 256;

std::mutex g_buttons_mutex;
std::map<XDisplay*, ButtonEvents>& button_events() {
  static std::map<XDisplay*, ButtonEvents> m;
  return m;
}

XBool on_button_event(Display* d, XEvent* event, _xEvent* wire) {
  const XBool kept = convert(d, event, wire);
  if (!kept || (event->type != ButtonPress && event->type != ButtonRelease)) return kept;
  std::lock_guard<std::mutex> lock(g_buttons_mutex);
  ButtonEvents& events = button_events()[d];
  const std::uint32_t time = static_cast<std::uint32_t>(event->xbutton.time);
  // A time a little before the last one (events of the server's own making may come so) goes
  // back that little, not on past the wrap.
  events.last_ms = events.any ? events.last_ms + static_cast<std::int32_t>(time - events.last) : time;
  events.last = time;
  events.any = true;
  events.read.push_back({event->xbutton.button, event->type == ButtonPress, double(events.last_ms) / 1000});
  if (events.read.size() > kMostButtonEvents) events.read.pop_front();
  return kept;
}

// As a connection closes: what the tables keep of it goes.
int on_close(Display* d, XExtCodes*) {
  {
    std::lock_guard<std::mutex> lock(g_converters_mutex);
    std::erase_if(converters(), [&](const auto& entry) { return entry.first.first == d; });
    telling_their_close().erase(d);
  }
  {
    std::lock_guard<std::mutex> lock(g_buttons_mutex);
    button_events().erase(d);
  }
  std::lock_guard<std::mutex> lock(g_watch_mutex);
  std::erase_if(watched(), [&](const Watched& w) { return w.display == d; });
  return 0;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------------------------

std::mutex g_lines_mutex;

int on_error(::Display* d, XErrorEvent* e) {
  g_errors.fetch_add(1);
  // A reply may tell of the window's end before its DestroyNotify has been read.
  if (e->error_code == BadWindow || e->error_code == BadDrawable) mark_destroyed(d, e->resourceid);
  if (is_quiet(d) || window_gone(d)) return 0;
  std::optional<std::uint64_t> left_out;
  {
    static ErrorLines lines;
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    left_out = lines.admit(velmo::system_clock().now());
  }
  if (!left_out) return 0;
  char text[256] = {0};
  XGetErrorText(d, e->error_code, text, sizeof text);
  char more[64] = {0};
  if (*left_out > 0) {
    std::snprintf(more, sizeof more, "; %llu more not printed",
                  static_cast<unsigned long long>(*left_out));
  }
  std::fprintf(stderr, "velmo-window: X error: %s (request %d.%d, resource 0x%lx)%s\n", text,
               e->request_code, e->minor_code, e->resourceid, more);
  std::fflush(stderr);
  return 0;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The lost display
//-----------------------------------------------------------------------------------------------

std::atomic<bool> g_ending{false};
std::mutex g_words_mutex;
std::function<void()>& last_words() {
  static std::function<void()> f;
  return f;
}

int on_io_error(::Display*) { display_lost(); }

std::function<void(WindowId)>& between_look_and_send() {
  static std::function<void(WindowId)> f;
  return f;
}

Atom atom(XDisplay* d, const char* name) { return XInternAtom(d, name, False); }

// The 32-bit items of a property of the given type; empty when absent, of another type or
// unreadable.
std::vector<unsigned long> longs(XDisplay* d, WindowId w, const char* name, Atom type,
                                 long max_items = 4096) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, atom(d, name), 0, max_items, False, type, &actual, &format, &count,
                         &after, &data) != kSuccess) {
    return out;
  }
  if (data && actual == type && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& name, bool quiet) {
  install_error_handler();
  XDisplay* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) return nullptr;
  if (quiet) set_quiet(d, true);
  return std::unique_ptr<Connection>(new Connection(d));
}

Connection::~Connection() {
  XCloseDisplay(display_);
  set_quiet(display_, false);
}

int Connection::fd() const { return ConnectionNumber(display_); }

std::optional<std::uint64_t> ErrorLines::admit(Instant now) {
  if (written_ < kFirst || now - last_ >= kInterval) {
    ++written_;
    last_ = now;
    return std::exchange(left_out_, 0);
  }
  ++left_out_;
  return std::nullopt;
}

void install_error_handler() { XSetErrorHandler(on_error); }

void install_io_error_handler() { XSetIOErrorHandler(on_io_error); }

void set_last_words(std::function<void()> words) {
  std::lock_guard<std::mutex> lock(g_words_mutex);
  last_words() = std::move(words);
}

void display_lost() {
  // Another thread ends the process: this one waits for it.
  if (g_ending.exchange(true)) {
    for (;;) ::pause();
  }
  std::function<void()> words;
  {
    std::lock_guard<std::mutex> lock(g_words_mutex);
    words = last_words();
  }
  if (words) words();
  // Straight to the descriptor: another thread may hold the stream's lock for good.
  static constexpr char kLine[] = "velmo-window: lost the connection to the display\n";
  const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  // Not exit(): the exit handlers would tear down what the other threads still use.
  std::_Exit(1);
}

std::shared_ptr<const std::atomic<bool>> watch_destroyed(XDisplay* d, WindowId w) {
  install_error_handler();
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  XLockDisplay(d);
  hook(d, DestroyNotify, on_destroy_event);
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    watched().push_back(Watched{d, w, destroyed});
  }
  XUnlockDisplay(d);
  return destroyed;
}

void stamp_buttons(XDisplay* d) {
  XLockDisplay(d);
  hook(d, ButtonPress, on_button_event);
  hook(d, ButtonRelease, on_button_event);
  XUnlockDisplay(d);
}

std::optional<double> take_button_time(XDisplay* d, unsigned button, bool down) {
  std::lock_guard<std::mutex> lock(g_buttons_mutex);
  auto it = button_events().find(d);
  if (it == button_events().end()) return std::nullopt;
  std::deque<ButtonEvent>& read = it->second.read;
  const auto match = std::find_if(read.begin(), read.end(),
                                  [&](const ButtonEvent& e) { return e.button == button && e.down == down; });
  if (match == read.end()) return std::nullopt;
  const double seconds = match->seconds;
  read.erase(read.begin(), match + 1);
  return seconds;
}

void set_quiet(XDisplay* d, bool quiet) {
  std::lock_guard<std::mutex> lock(g_quiet_mutex);
  if (quiet) quiet_displays().insert(d);
  else quiet_displays().erase(d);
}

std::uint64_t error_count() { return g_errors.load(); }

WindowId root(XDisplay* d) { return DefaultRootWindow(d); }

bool ewmh_manager(XDisplay* d) {
  auto check = longs(d, root(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (check.empty() || check[0] == 0) return false;
  auto self = longs(d, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  return !self.empty() && self[0] == check[0];
}

std::vector<WindowId> client_list_stacking(XDisplay* d) {
  auto items = longs(d, root(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return {items.begin(), items.end()};
}

std::optional<WindowId> active_window(XDisplay* d) {
  auto items = longs(d, root(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  if (items.empty() || items[0] == 0) return std::nullopt;
  return items[0];
}

WmState wm_state(XDisplay* d, WindowId w) {
  WmState s;
  const Atom hidden = atom(d, "_NET_WM_STATE_HIDDEN");
  const Atom fullscreen = atom(d, "_NET_WM_STATE_FULLSCREEN");
  const Atom above = atom(d, "_NET_WM_STATE_ABOVE");
  for (unsigned long a : longs(d, w, "_NET_WM_STATE", XA_ATOM, 64)) {
    if (a == hidden) s.hidden = true;
    if (a == fullscreen) s.fullscreen = true;
    if (a == above) s.above = true;
  }
  return s;
}

bool iconic(XDisplay* d, WindowId w) {
  auto items = longs(d, w, "WM_STATE", atom(d, "WM_STATE"), 2);
  return !items.empty() && items[0] == IconicState;
}

std::optional<std::int64_t> wm_pid(XDisplay* d, WindowId w) {
  auto items = longs(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
  if (items.empty()) return std::nullopt;
  return static_cast<std::int64_t>(items[0]);
}

std::optional<WmClass> wm_class(XDisplay* d, WindowId w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  WmClass c{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return c;
}

std::optional<Extents> frame_extents(XDisplay* d, WindowId w) {
  auto items = longs(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (items.size() < 4) return std::nullopt;
  return Extents{double(items[0]), double(items[1]), double(items[2]), double(items[3])};
}

bool ordinary(XDisplay* d, WindowId w) {
  ::Window parent = 0;
  if (XGetTransientForHint(d, w, &parent) && parent != 0) return false;
  auto types = longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 16);
  return types.empty() || types[0] == atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
}

std::optional<Geometry> geometry(XDisplay* d, WindowId w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child)) return std::nullopt;
  return Geometry{Rect{double(x), double(y), double(a.width), double(a.height)},
                  a.map_state == IsViewable};
}

Rect outer(const Rect& c, const Extents& e) {
  return Rect{c.x - e.left, c.y - e.top, c.w + e.left + e.right, c.h + e.top + e.bottom};
}

std::optional<PointerState> pointer(XDisplay* d) {
  ::Window root_return = 0;
  ::Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, root(d), &root_return, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return PointerState{Point{double(rx), double(ry)}, (mask & Button1Mask) != 0};
}

void send_to_manager(XDisplay* d, WindowId w, const char* message, long l0, long l1, long l2,
                     long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, message);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, root(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
}

void send_naming(XDisplay* d, WindowId w, const char* message, long l0, WindowId named, long l2) {
  const bool quiet = is_quiet(d);
  XGrabServer(d);
  set_quiet(d, true);
  const auto g = geometry(d, named);
  set_quiet(d, quiet);
  if (g && g->viewable) {
    // A seam for tests (set_between_look_and_send): another program ends the window here.
    if (between_look_and_send()) between_look_and_send()(named);
    send_to_manager(d, w, message, l0, long(named), l2);
  }
  XUngrabServer(d);
  XFlush(d);
}

void set_between_look_and_send(std::function<void(WindowId named)> hook) {
  between_look_and_send() = std::move(hook);
}

void change_state(XDisplay* d, WindowId w, bool add, const char* state, const char* second) {
  // _NET_WM_STATE_REMOVE = 0, _NET_WM_STATE_ADD = 1; source 1: a normal application.
  send_to_manager(d, w, "_NET_WM_STATE", add ? 1 : 0, long(atom(d, state)),
                  second ? long(atom(d, second)) : 0, 1);
}

bool same_class(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace velmo_ui::dock::x11::xlib
