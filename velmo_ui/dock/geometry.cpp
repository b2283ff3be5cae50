/*
 * Compares rectangles field by field with a half-point tolerance, and builds their log text
 * through the shared number formatter.
 */
#include "velmo_ui/dock/geometry.h"

#include <cmath>

#include "base/numbers.h"

namespace velmo_ui::dock::geometry {

bool differs(const Rect& a, const Rect& b) {
  // A NaN on either side makes this false, so any NaN field counts as a difference.
  auto close = [](double p, double q) { return std::fabs(p - q) < 0.5; };
  return !(close(a.x, b.x) && close(a.y, b.y) && close(a.w, b.w) && close(a.h, b.h));
}

std::string log_text(const Rect& r) {
  using velmo::numbers::debug;
  return "Rect { x: " + debug(r.x) + ", y: " + debug(r.y) + ", w: " + debug(r.w) +
         ", h: " + debug(r.h) + " }";
}

}  // namespace velmo_ui::dock::geometry
