// The dock's controls in the window: the header's "Window" button and its dialog, the docking
// notices, the strip on the docked edge with its tab, the collapsed window, and the invisible
// handles that set the docked width and, while calibrating, the top and bottom. Each reads the
// dock's copy made for the frame (`DockView`) and returns the `DockAction`s pressed, chosen or
// dragged; none of them changes anything itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "velmo_ui/dock/view_model.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view::dock {

using velmo_ui::dock::DockAction;
using velmo_ui::dock::DockView;
using DockActions = std::vector<DockAction>;
using velmo_ui::dock::settings::Side;

// A rectangle in window points.
struct Area {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};

  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

// The whole content area of the current context's window.
Area whole_window();

//-----------------------------------------------------------------------------------------------
// [SECTION] The "Window" button, the notices and the dialog
//-----------------------------------------------------------------------------------------------

// The sentence that says where the window stands, for the button's hover text and the dialog.
std::string status_sentence(const DockView& dock);

// The header's "Window" button (only with a dock controller), at the layout cursor.
DockActions header_button(const DockView& dock);

// The docking notices of the bottom panel, each a banner followed by 12 points of space: the
// missing permission, Lightroom closed, and the hand calibration under way.
DockActions banners(const DockView& dock);

// The dialog's width for a window content area that wide: 56 less, within 0..360.
float dialog_width(float content_width);

// The "Window" dialog's content, drawn by the frame's shared modal (frame, margins, backdrop and
// shadow are the modal's) while `DockView::dialog_open`. `width` is `dialog_width` of the
// window; `closing` says the modal was asked to close this frame (Escape, a backdrop click): it
// closes only when no choice was made in the same frame.
DockActions dialog(const DockView& dock, float width, bool closing);

//-----------------------------------------------------------------------------------------------
// [SECTION] The edge strip, the tab and the handles
//-----------------------------------------------------------------------------------------------

inline constexpr float EDGE_STRIP_WIDTH = 16;
// Below this content size the window shows only the collapsed tab.
inline constexpr float COLLAPSED_BELOW_WIDTH = 300;
inline constexpr float COLLAPSED_BELOW_HEIGHT = 150;
// While work is under way the collapsed tab's spinner turns at this pace.
inline constexpr std::chrono::milliseconds SPINNER_REPAINT{100};

// Paints one tab in r (window points) in the current window under the tabs' one fixed id: s is
// the side whose outer corners are rounded, the chevron points left when s is t, else right;
// below it a spinner while working, else a dot for a new reply.
Response tab(Area r, Side s, Side t, bool working, bool new_reply);

// The strip on the docked edge, while docked over Lightroom's panels: a 16-point panel on the
// outer edge of `area` holding the tab that collapses the window.
struct EdgeStrip {
  DockActions actions;
  Area rest;  // what is left of the area for the window's panels
};
EdgeStrip edge_strip(const DockView& dock, Area area = whole_window());

// True when the window is too small for anything but the collapsed tab.
bool shows_collapsed_tab(ImVec2 content_size);

// The whole area as the collapsed tab; `busy` says a turn or other work is under way.
struct CollapsedTab {
  DockActions actions;
  std::optional<std::chrono::milliseconds> repaint_after;  // for the spinner, while busy
};
CollapsedTab collapsed_tab(const DockView& dock, bool busy, Area area = whole_window());

// An invisible drag strip over a rectangle (window points), in a window of its own above the
// others, named by `name`: while hovered or dragged it shows the cursor and is painted #808080
// (always painted when `always_painted`). While dragged, gives the pointer in window points.
std::optional<ImVec2> strip(std::string_view name, Area rect, Cursor cursor, bool always_painted);

// The width handle on the window's free edge, and while calibrating the top and bottom handles;
// only while docked with the window's frame known. `area` is the window's content area.
DockActions handles(const DockView& dock, Area area = whole_window());

}  // namespace velmo_ui::view::dock
