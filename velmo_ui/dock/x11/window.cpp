#include "velmo_ui/dock/x11/window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_ui::dock::x11::window {
namespace {

using namespace std::chrono_literals;

// How long a show or hide is taken as done before the manager has carried it out.
constexpr auto kVisibilityGrace = 500ms;
// X carries positions in 16 bits with a sign, sizes in 16 bits without.
constexpr double kMaxPosition = 32767;
constexpr double kMinPosition = -32768;
constexpr double kMaxSize = 32767;

double clamp(double v, double lo, double hi) {
  if (!std::isfinite(v)) return lo < 0 && hi > 0 ? 0 : lo;
  return std::min(std::max(v, lo), hi);
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The gap between two rectangles (0 when they touch or overlap).
double distance(const Rect& a, const Rect& b) {
  const double dx = std::max({b.x - (a.x + a.w), a.x - (b.x + b.w), 0.0});
  const double dy = std::max({b.y - (a.y + a.h), a.y - (b.y + b.h), 0.0});
  return std::hypot(dx, dy);
}

// Places [pos, pos + size] inside [lo, lo + room]; at lo when it does not fit.
double inside(double pos, double size, double lo, double room) {
  if (size >= room) return lo;
  return std::min(std::max(pos, lo), lo + room - size);
}

}  // namespace

Rect fit(Rect f, double min_w, double min_h, const std::vector<Display>& displays) {
  f.w = std::round(clamp(f.w, min_w, kMaxSize));
  f.h = std::round(clamp(f.h, min_h, kMaxSize));
  f.x = std::round(clamp(f.x, kMinPosition, kMaxPosition));
  f.y = std::round(clamp(f.y, kMinPosition, kMaxPosition));
  if (displays.empty()) return f;
  const Display* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (const Display& d : displays) {
    if (overlaps(f, d.frame)) return f;
    const double gap = distance(f, d.frame);
    if (gap < best) {
      best = gap;
      nearest = &d;
    }
  }
  const Rect& area = nearest->visible.w > 0 && nearest->visible.h > 0 ? nearest->visible
                                                                      : nearest->frame;
  f.x = inside(f.x, f.w, area.x, area.w);
  f.y = inside(f.y, f.h, area.y, area.h);
  return f;
}

std::shared_ptr<const std::atomic<bool>> watch_destroyed(GLFWwindow* window) {
  if (!window || !glfwGetX11Display() || glfwGetX11Window(window) == 0) return nullptr;
  return xlib::watch_destroyed(glfwGetX11Display(), glfwGetX11Window(window));
}

X11Window::X11Window(GLFWwindow* w, velmo::Clock& clock)
    : glfw_(w),
      display_(glfwGetX11Display()),
      handle_(glfwGetX11Window(w)),
      clock_(clock),
      decorated_(glfwGetWindowAttrib(w, GLFW_DECORATED) == GLFW_TRUE) {
  if (auto e = xlib::frame_extents(display_, handle_)) extents_ = *e;
}

std::unique_ptr<X11Window> X11Window::from_glfw(GLFWwindow* window, velmo::Clock& clock) {
  if (!window || !glfwGetX11Display() || glfwGetX11Window(window) == 0) return nullptr;
  xlib::install_error_handler();
  return std::unique_ptr<X11Window>(new X11Window(window, clock));
}

xlib::Extents X11Window::extents() {
  if (docked_) return {};
  // Just after the decoration comes back the manager may not have told its size yet.
  if (auto e = xlib::frame_extents(display_, handle_); e && !(*e == xlib::Extents{})) {
    extents_ = *e;
  }
  return extents_;
}

std::optional<Rect> X11Window::frame() {
  auto g = xlib::geometry(display_, handle_);
  if (!g) return std::nullopt;
  return screen().to_dock(xlib::outer(g->client, extents()));
}

void X11Window::set_docked(bool docked) {
  const std::optional<Rect> before = frame();
  if (docked) {
    glfwSetWindowSizeLimits(glfw_, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwSetWindowAttrib(glfw_, GLFW_DECORATED, GLFW_FALSE);
  } else {
    const double scale = screen().scale;
    glfwSetWindowSizeLimits(glfw_, int(std::lround(kFreeMinWidth * scale)),
                            int(std::lround(kFreeMinHeight * scale)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwSetWindowAttrib(glfw_, GLFW_DECORATED, decorated_ ? GLFW_TRUE : GLFW_FALSE);
    set_above(false);
  }
  // No taskbar or pager entry of its own while it belongs to Lightroom's window.
  xlib::change_state(display_, handle_, docked, "_NET_WM_STATE_SKIP_TASKBAR",
                     "_NET_WM_STATE_SKIP_PAGER");
  docked_ = docked;
  if (before) set_frame(*before);
  XFlush(display_);
}

void X11Window::set_frame(const Rect& wanted) {
  const xlib::Extents e = extents();
  const Screen screen = this->screen();
  // The free minimum holds for the content, as the window's size limits do.
  const double min_w = docked_ ? 1 : std::round(kFreeMinWidth * screen.scale) + e.left + e.right;
  const double min_h = docked_ ? 1 : std::round(kFreeMinHeight * screen.scale) + e.top + e.bottom;
  const Rect f = fit(screen.to_root(wanted), min_w, min_h, root_displays());
  const int x = int(std::lround(f.x + e.left));
  const int y = int(std::lround(f.y + e.top));
  const int w = std::max(1, int(std::lround(f.w - e.left - e.right)));
  const int h = std::max(1, int(std::lround(f.h - e.top - e.bottom)));
  auto g = xlib::geometry(display_, handle_);
  if (g && !g->viewable) {
    // Not shown: the manager places it where it is told only when the hints say so.
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    if (hints && XGetWMNormalHints(display_, handle_, hints, &supplied)) {
      hints->flags |= PPosition | PSize;
      hints->x = x;
      hints->y = y;
      hints->width = w;
      hints->height = h;
      XSetWMNormalHints(display_, handle_, hints);
    }
    if (hints) XFree(hints);
  }
  if (g && int(g->client.w) == w && int(g->client.h) == h) {
    XMoveWindow(display_, handle_, x, y);
  } else {
    XMoveResizeWindow(display_, handle_, x, y, unsigned(w), unsigned(h));
  }
  XFlush(display_);
}

void X11Window::set_above(bool above) {
  if (above == above_) return;
  xlib::change_state(display_, handle_, above, "_NET_WM_STATE_ABOVE");
  above_ = above;
}

void X11Window::show() {
  if (is_visible()) return;
  // Shown along with Lightroom's window, not taking the keyboard from it: a user time of 0 asks
  // the manager not to focus the window as it maps it.
  long never = 0;
  XChangeProperty(display_, handle_, XInternAtom(display_, "_NET_WM_USER_TIME", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&never), 1);
  XMapWindow(display_, handle_);
  asked_visible_ = true;
  asked_at_ = clock_.now();
}

void X11Window::hide() {
  if (!is_visible()) return;
  XUnmapWindow(display_, handle_);
  asked_visible_ = false;
  asked_at_ = clock_.now();
}

void X11Window::set_stacking(const Stacking& s) {
  using K = Stacking::Kind;
  switch (s.kind) {
    case K::Normal:
      set_above(false);
      show();
      break;
    case K::Floating:
      set_above(true);
      show();
      XRaiseWindow(display_, handle_);
      break;
    case K::Below:
    case K::Above:
      set_above(false);
      show();
      // Source 2: the manager obeys a restack only from a pager-like source. Lightroom's window
      // may have gone since the dock decided: then nothing is asked, and the dock's next look
      // finds it gone.
      xlib::send_naming(display_, handle_, "_NET_RESTACK_WINDOW", 2, s.id,
                        s.kind == K::Above ? xlib::kAbove : xlib::kBelow);
      break;
    case K::Hidden:
      hide();
      break;
  }
  XFlush(display_);
}

bool X11Window::is_visible() {
  if (asked_visible_ && clock_.now() - asked_at_ < kVisibilityGrace) return *asked_visible_;
  asked_visible_.reset();
  auto g = xlib::geometry(display_, handle_);
  return g && g->viewable;
}

std::vector<Display> X11Window::displays() {
  const Screen screen = this->screen();
  std::vector<Display> out = root_displays();
  for (Display& d : out) d = screen.to_dock(d);
  return out;
}

std::vector<Display> X11Window::root_displays() {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  std::vector<Display> out;
  for (int i = 0; i < count; ++i) {
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(monitors[i], &x, &y);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (!mode) continue;
    int wx = 0;
    int wy = 0;
    int ww = 0;
    int wh = 0;
    glfwGetMonitorWorkarea(monitors[i], &wx, &wy, &ww, &wh);
    out.push_back(Display{
        Rect{double(x), double(y), double(mode->width), double(mode->height)},
        Rect{double(wx), double(wy), double(ww), double(wh)},
    });
  }
  return out;
}

bool X11Window::is_active() {
  auto active = xlib::active_window(display_);
  return active && *active == handle_;
}

void X11Window::bring_front() {
  show();
  // Source 2: asked for by the photographer (the tab, an open request), so the manager's
  // guard against windows taking the focus by themselves must not hold it back.
  xlib::send_to_manager(display_, handle_, "_NET_ACTIVE_WINDOW", 2, 0, 0);
  XRaiseWindow(display_, handle_);
  XFlush(display_);
}

std::optional<Point> X11Window::pointer() {
  auto p = xlib::pointer(display_);
  if (!p) return std::nullopt;
  return screen().to_dock(p->at);
}

}  // namespace velmo_ui::dock::x11::window
