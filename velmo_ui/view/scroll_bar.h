// The scroll bar of the view's scroll areas (the transcript, the composer's box, the point list).
// It floats over the right-hand margin of its area and takes no room from the contents: no track
// is drawn, only a handle, whose length is the visible share of the contents (at least 24) and
// whose place is the scroll offset's. The handle is 4 wide, 6 while the pointer is on the bar or
// drags it, and keeps 3 from the area's right edge. Dragging the handle scrolls in proportion; a
// press elsewhere on the bar puts the handle's middle under the pointer and drags on from there.
// Nothing shows, and nothing is sensed, while the contents fit. Each frame keeps the bars it has
// shown so far (`scroll_bars_shown`): a widget laid out after them along the same edge, such as
// the dock's width handle, leaves them the pointer.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>

namespace velmo_ui::view {

// Where a bar runs: the right edge of the area it floats in, and the top and bottom of the
// visible part of the scroll area, which the track spans.
struct ScrollTrack {
  float right = 0;
  float top = 0;
  float bottom = 0;
  float length() const { return bottom - top; }
};

// The handle on a track for contents `content` high scrolled by `scroll`: its top and length.
struct HandleSpan {
  float top = 0;
  float length = 0;
};
HandleSpan handle_span(const ScrollTrack& track, float content, float scroll);

// One frame of a bar.
struct ScrollBar {
  bool shown = false;        // the contents are taller than the view
  ImVec2 min{0, 0};          // where the bar takes the pointer: the widest handle's width and the
  ImVec2 max{0, 0};          // margin beside it, along the track
  bool hovered = false;
  bool held = false;         // pressed, or being dragged
  std::optional<float> to;   // the offset the pointer moved the view to in this frame
  ImGuiID id = 0;
  ScrollTrack track;
  float content = 0;

  bool contains(ImVec2 p) const {
    return shown && p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
  }
};

// Senses the pointer on the bar of a scroll area, as an item of the current window. A caller
// whose area is itself an item of that window senses the bar first, so that the bar takes the
// pointer over it.
ScrollBar sense_scroll_bar(ImGuiID id, const ScrollTrack& track, float content, float scroll);
// Paints the handle for the offset the area shows in this frame, into the current window.
void paint_scroll_bar(const ScrollBar& bar, float scroll);
// The bars shown so far in this frame, in the order they were sensed: where they take the
// pointer, which a widget drawn over them later in the frame leaves to them.
const std::vector<ScrollBar>& scroll_bars_shown();
// Both, the handle painted where the pointer put it (else at `scroll`).
ScrollBar scroll_bar(ImGuiID id, const ScrollTrack& track, float content, float scroll);

}  // namespace velmo_ui::view
