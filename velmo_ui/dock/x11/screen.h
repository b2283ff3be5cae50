// Where the dock's coordinates meet the X server's. The dock measures in points from the primary
// monitor's top-left corner, y downwards, as its layout rules are written; X measures in pixels
// from the root window's top-left corner. A point is `scale` pixels: the desktop's scale (GLFW's
// content scale of the chat window, Xft.dpi / 96 on X11). Every frame, display and pointer
// position that the dock reads from X or hands to it goes through here.
#pragma once

#include "velmo_ui/dock/geometry.h"

struct GLFWwindow;

namespace velmo_ui::dock::x11 {

struct Screen {
  geometry::Point origin;      // the primary monitor's top-left corner, in root pixels
  double scale = 1;  // pixels per point

  // Root pixels to dock points, and back.
  geometry::Rect to_dock(const geometry::Rect& root) const;
  geometry::Rect to_root(const geometry::Rect& dock) const;
  geometry::Point to_dock(const geometry::Point& root) const;
  geometry::Display to_dock(const geometry::Display& root) const;

  // The desktop as the chat window sees it now: the primary monitor's corner and the window's
  // content scale (the primary monitor's without a window; 1 when GLFW reports none).
  static Screen of(GLFWwindow* window);
};

}  // namespace velmo_ui::dock::x11
