// Lightroom's panel columns, which the docked window lines up with, not the change maps between
// renders (velmo_core's regions): its side panel columns and its bottom strip (the filmstrip),
// found among the frames of its other windows.
#pragma once

#include <optional>
#include <vector>

#include "velmo_ui/dock/geometry.h"

namespace velmo_ui::dock::regions {

using geometry::Rect;

struct Regions {
  std::optional<Rect> left;    // the left panel column
  std::optional<Rect> right;   // the right panel column
  std::optional<Rect> bottom;  // the bottom strip

  bool operator==(const Regions&) const = default;
};

// Picks each region among the panels of the window with the given frame.
Regions classify(const Rect& frame, const std::vector<Rect>& panels);

}  // namespace velmo_ui::dock::regions
