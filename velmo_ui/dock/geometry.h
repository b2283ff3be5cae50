// Rectangles and points of the dock, in global screen points: the origin at the top-left corner
// of the primary display, y growing downwards.
#pragma once

#include <string>

namespace velmo_ui::dock::geometry {

// A rectangle: left edge, top edge, width, height.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const Rect&) const = default;
};

// A point on the screen.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

// One display: its whole frame and its visible frame (without the menu bar and the Dock).
struct Display {
  Rect frame;
  Rect visible;
};

// True when any of x, y, w, h differs by 0.5 or more (a difference that is not a number counts).
bool differs(const Rect& a, const Rect& b);

// The text form of the log: Rect { x: 10.0, y: 25.5, w: 340.0, h: 800.0 }.
std::string log_text(const Rect& r);

}  // namespace velmo_ui::dock::geometry
