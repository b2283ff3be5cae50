// Where the chat window goes relative to Lightroom's main window: beside it, over its panels,
// hidden or free; the tab of a collapsed window; and the free width beside Lightroom's window.
// All rectangles are in global screen points, y downwards.
#pragma once

#include <optional>
#include <vector>

#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/regions.h"
#include "velmo_ui/dock/settings.h"

namespace velmo_ui::dock::layout {

using geometry::Display;
using geometry::Rect;
using settings::DockSettings;
using settings::Side;

// What the placement knows of Lightroom's window.
struct Target {
  regions::Regions regions;
  Rect frame;
  bool fullscreen = false;
};

// Where the chat window goes.
struct Placement {
  enum class Kind {
    Free,    // do not dock
    Hidden,  // hide the chat window
    Docked,  // at `frame` (whole points) on `side`, over the panels when `inside`
  };
  Kind kind = Kind::Free;
  Side side = Side::Right;
  bool inside = false;
  Rect frame;

  static Placement free() { return {Kind::Free, Side::Right, false, {}}; }
  static Placement hidden() { return {Kind::Hidden, Side::Right, false, {}}; }
  static Placement docked(Side side, bool inside, Rect frame) {
    return {Kind::Docked, side, inside, frame};
  }
  bool operator==(const Placement&) const = default;
};

// A vertical span from `top` down to `bottom`.
struct Span {
  double top = 0;
  double bottom = 0;
  bool operator==(const Span&) const = default;
};

// The vertical span of the docked window on a side: the calibration when it leaves at least 200
// points, else that side's panel column (or the other side's) and the bottom strip.
Span span(const Target& target, Side side, const DockSettings& settings);

// Of the areas that hold [x, x + w] (one point of slack) and overlap the span, the one with the
// largest overlap (the later on ties); that overlap.
std::optional<Span> choose_display(double x, double w, Span span, const std::vector<Rect>& areas);

// The placement of the chat window for Lightroom's window, the displays and the settings.
Placement place(const Target& target, const std::vector<Display>& displays,
                const DockSettings& settings);

// The tab that stands for a collapsed window docked at `frame` on `side`.
Rect tab(const Rect& frame, Side side);

// The free width beside Lightroom's window on a side, on the displays' visible frames; none when
// no display holds that edge.
std::optional<double> room(const Rect& frame, Side side, const std::vector<Display>& displays);

}  // namespace velmo_ui::dock::layout
