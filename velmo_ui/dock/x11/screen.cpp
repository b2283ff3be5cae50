/*
 * Converts between X root pixels and dock points: to_dock subtracts the primary monitor's origin
 * and divides by the scale, and to_root multiplies and adds it back. For example, with the origin
 * at (1280, 0) and a scale of 1, a root x of 100 becomes -1180.
 */
#include "velmo_ui/dock/x11/screen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>

namespace velmo_ui::dock::x11 {

geometry::Rect Screen::to_dock(const geometry::Rect& r) const {
  return {(r.x - origin.x) / scale, (r.y - origin.y) / scale, r.w / scale, r.h / scale};
}

geometry::Rect Screen::to_root(const geometry::Rect& r) const {
  return {r.x * scale + origin.x, r.y * scale + origin.y, r.w * scale, r.h * scale};
}

geometry::Point Screen::to_dock(const geometry::Point& p) const {
  return {(p.x - origin.x) / scale, (p.y - origin.y) / scale};
}

geometry::Display Screen::to_dock(const geometry::Display& d) const {
  return {to_dock(d.frame), to_dock(d.visible)};
}

Screen Screen::of(GLFWwindow* window) {
  Screen s;
  GLFWmonitor* primary = glfwGetPrimaryMonitor();
  if (primary != nullptr) {
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(primary, &x, &y);
    s.origin = {double(x), double(y)};
  }
  float sx = 0;
  float sy = 0;
  if (window != nullptr) {
    glfwGetWindowContentScale(window, &sx, &sy);
  } else if (primary != nullptr) {
    glfwGetMonitorContentScale(primary, &sx, &sy);
  }
  // A zero, negative or non-finite content scale, which includes GLFW reporting none, leaves the
  // scale at 1, so to_dock never divides by zero.
  if (std::isfinite(sx) && sx > 0) s.scale = sx;
  return s;
}

}  // namespace velmo_ui::dock::x11
