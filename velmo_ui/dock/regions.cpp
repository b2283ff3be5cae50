#include "velmo_ui/dock/regions.h"

#include <cmath>

namespace velmo_ui::dock::regions {
namespace {

// A panel column: at least half the window's height, 120 points to half the window wide, and
// starting more than 2 points below the window's top.
bool column(const Rect& f, const Rect& c) {
  return c.h >= f.h / 2 && c.w >= 120 && c.w <= f.w / 2 && c.y > f.y + 2;
}

}  // namespace

Regions classify(const Rect& f, const std::vector<Rect>& panels) {
  Regions r;
  for (const Rect& c : panels) {
    // Of equal widths (heights for the strip) the later one wins.
    if (column(f, c) && std::fabs(c.x + c.w - (f.x + f.w)) <= 2 && (!r.right || c.w >= r.right->w))
      r.right = c;
    if (column(f, c) && std::fabs(c.x - f.x) <= 2 && (!r.left || c.w >= r.left->w)) r.left = c;
    if (c.w >= 0.9 * f.w && c.h < 0.4 * f.h && std::fabs(c.y + c.h - (f.y + f.h)) <= 2 &&
        (!r.bottom || c.h >= r.bottom->h))
      r.bottom = c;
  }
  return r;
}

}  // namespace velmo_ui::dock::regions
