/*
 * Builds the environment each child program starts in from this process's own, and gives tests an
 * Xlib connection, XProbe, that finds the program's window by its exact name and reads its state,
 * pixels and hints, or sends it requests, by the returned window id. Errors and a lost server are
 * made harmless for the whole test process, so a probe whose window or server has gone gets failed
 * reads instead of ending the test. kill_x_server scans /proc for this process's one Xvfb child
 * and kills it.
 */
#include "velmo_window/test_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "velmo_ui/dock/x11/xlib_safe.h"

// The process environment, read entry by entry by clean_environment.
extern char** environ;

namespace velmo_window::testing {

std::string program() { return VELMO_WINDOW_PROGRAM; }

Environment clean_environment(const std::string& home) {
  Environment env;
  // An entry without '=' is skipped; every name containing SAN_OPTIONS is kept, so ASAN_OPTIONS
  // and UBSAN_OPTIONS both pass.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    if (name == "PATH" || name.find("SAN_OPTIONS") != std::string::npos)
      env[name] = entry.substr(eq + 1);
  }
  // A caller without PATH still gives the child one to find programs with.
  if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
  if (!home.empty()) env["HOME"] = home;
  return env;
}

namespace {

using Clock = std::chrono::steady_clock;

::Display* X(void* d) { return static_cast<::Display*>(d); }

int ignore_errors(::Display*, XErrorEvent*) { return 0; }
int ignore_io_error(::Display*) { return 0; }
// A probe goes on, its reads failing, once the display's server has gone.
void go_on(::Display*, void*) {}

// Depth first: a window's own name is checked before its children, which are searched in the order
// XQueryTree lists them, stopping at the first match.
unsigned long find_in(::Display* d, ::Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    const bool same = title == name;
    XFree(name);
    if (same) return w;
  }
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // A window whose tree cannot be read, for instance one gone since its parent was listed, counts
  // as not found.
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return 0;
  unsigned long found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = find_in(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::unique_ptr<XProbe> XProbe::open(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return nullptr;
  // Xlib's error handlers are process-wide, so from the first open on, X errors on any connection
  // in the test process are ignored.
  XSetErrorHandler(ignore_errors);
  XSetIOErrorHandler(ignore_io_error);
  // Without go_on, Xlib would end the process once the I/O error handler returns.
  XSetIOErrorExitHandler(d, go_on, nullptr);
  return std::unique_ptr<XProbe>(new XProbe(d));
}

XProbe::~XProbe() { XCloseDisplay(X(display_)); }

unsigned long XProbe::find(const std::string& title) {
  return find_in(X(display_), DefaultRootWindow(X(display_)), title);
}

unsigned long XProbe::wait_shown(const std::string& title, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // The search runs before the deadline check, so even a limit of 0 looks once.
    if (const unsigned long w = find(title); w != 0 && viewable(w)) return w;
    if (Clock::now() >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool XProbe::viewable(unsigned long window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(X(display_), window, &a) == 0) return false;
  return a.map_state == IsViewable;
}

std::optional<unsigned> XProbe::pixel(unsigned long window, int x, int y) {
  XImage* image = XGetImage(X(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Only the low 24 bits are kept, so a pixel read as 0xFF333333 equals kPanelGrey.
  return static_cast<unsigned>(p & 0xFFFFFF);
}

std::optional<velmo::testing::ui::Picture> XProbe::capture(unsigned long window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(X(display_), window, &a) == 0) return std::nullopt;
  XImage* image = XGetImage(X(display_), window, 0, 0, unsigned(a.width), unsigned(a.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  velmo::testing::ui::Picture out;
  out.width = a.width;
  out.height = a.height;
  // Four bytes per pixel: a 560 × 760 window takes 1,702,400 bytes.
  out.rgba.resize(std::size_t(a.width) * std::size_t(a.height) * 4);
  std::size_t i = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x, i += 4) {
      const unsigned long p = XGetPixel(image, x, y);
      // Red comes from bits 16–23, green from 8–15, blue from 0–7; alpha is always opaque.
      out.rgba[i] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
      out.rgba[i + 1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
      out.rgba[i + 2] = static_cast<std::uint8_t>(p & 0xFF);
      out.rgba[i + 3] = 0xFF;
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<XProbe::Geometry> XProbe::geometry(unsigned long window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(X(display_), window, &a) == 0) return std::nullopt;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  // Maps the window's corner into root coordinates, across any frame a window manager put around
  // it; if the call fails, x and y stay 0.
  XTranslateCoordinates(X(display_), window, DefaultRootWindow(X(display_)), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::optional<std::pair<int, int>> XProbe::frame_origin(unsigned long window) {
  auto g = geometry(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (!g || XGetWindowProperty(X(display_), window, XInternAtom(X(display_), "_NET_FRAME_EXTENTS", False),
                               0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) != velmo_ui::dock::x11::xlib::kSuccess)
    return std::nullopt;
  std::optional<std::pair<int, int>> out;
  if (data != nullptr && format == 32 && count == 4) {
    const long* e = reinterpret_cast<const long*>(data);  // left, right, top, bottom
    // The frame's corner is the content's minus the left and top extents: content at (204, 178)
    // with extents 4, 4, 28, 4 gives (200, 150).
    out = std::make_pair(g->x - int(e[0]), g->y - int(e[2]));
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::pair<int, int>> XProbe::min_size(unsigned long window) {
  XSizeHints hints;
  long supplied = 0;
  if (XGetWMNormalHints(X(display_), window, &hints, &supplied) == 0) return std::nullopt;
  // Without the PMinSize flag the hints hold no minimum.
  if ((hints.flags & PMinSize) == 0) return std::nullopt;
  return std::make_pair(hints.min_width, hints.min_height);
}

std::string XProbe::wm_class(unsigned long window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(X(display_), window, &hint) == 0) return {};
  // A missing part stays empty, as in "/Velmo"; a window without WM_CLASS gives "".
  std::string out = std::string(hint.res_name ? hint.res_name : "") + "/" +
                    (hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

void XProbe::close_request(unsigned long window) {
  ::Display* d = X(display_);
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window; XFlush sends it
  // without waiting for a reply.
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
}

void XProbe::destroy(unsigned long window) {
  XDestroyWindow(X(display_), window);
  // XSync returns only once the server has handled the request, so the test's next step sees the
  // window gone.
  XSync(X(display_), False);
}

void XProbe::hold() {
  XGrabServer(X(display_));
  XSync(X(display_), False);
}

void XProbe::release() {
  XUngrabServer(X(display_));
  XSync(X(display_), False);
}

bool kill_x_server() {
  // The children of this process whose program is Xvfb, from /proc/PID/stat: "PID (COMM) S PPID".
  std::vector<pid_t> servers;
  // Entries that are not processes, or processes that end during the scan, have no readable stat
  // line and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find(" (");
    const auto close = stat.rfind(") ");
    // The name may itself hold spaces or parentheses, so it lies between the first " (" and the
    // last ") ".
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    if (stat.substr(open + 2, close - open - 2) == "Xvfb" && (rest >> state >> parent) &&
        parent == ::getpid() && state != 'Z') {
      servers.push_back(pid_t(std::stol(stat.substr(0, open))));
    }
  }
  // Two Xvfb children, or none, give false and nothing is killed.
  return servers.size() == 1 && ::kill(servers.front(), SIGKILL) == 0;
}

}  // namespace velmo_window::testing
