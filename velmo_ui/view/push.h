// The one button of the chat and dock views, `Push`: a label in "inter-medium" at 12 points
// with an optional icon, quiet and icon-only forms, its own focus border, and the emphasised
// style of a primary button.
#pragma once

#include <string_view>

#include <imgui.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

// A glyph drawn before the label, or alone.
enum class PushIcon {
  Back,    // a chevron pointing left
  Point,   // the point marker of the point picker
  Cross,   // an ×
  Person,  // a head and shoulders, for the account
  Window,  // a window with a side panel
  Plain,   // no icon
};

// Corner radii, clockwise from the top left.
struct Corners {
  float nw = 3, ne = 3, se = 3, sw = 3;
  static constexpr Corners all(float r) { return {r, r, r, r}; }
};

// A button description, built afresh at each use. The text is the label and the accessible
// name; "##" and what follows it only tell apart buttons of the same label.
struct Push {
  std::string_view text;
  float min_width = 0;
  float height = 24;
  Corners radius = Corners::all(3);
  PushIcon icon = PushIcon::Plain;
  bool quiet = false;      // no background and a grey label until hovered or focused
  bool icon_only = false;  // the icon alone, centred

  // Adds the button at the layout cursor. Disabled inside ImGui::BeginDisabled.
  Response show() const;
};

// The width a `Push` of that label and icon asks for (before `min_width` and justification).
float push_width(std::string_view label, PushIcon icon);

// Paints an icon centred on a point, stroked 1.5 points wide.
void paint_icon(ImDrawList* dl, PushIcon icon, ImVec2 centre, ImU32 colour);

// The emphasised look of a primary button, while it lives.
class Emphasised {
 public:
  Emphasised();

 private:
  theme::LooksScope scope_;
};

// While it lives, buttons fill the available width of the row.
class Justified {
 public:
  Justified();
  ~Justified();
  Justified(const Justified&) = delete;
  Justified& operator=(const Justified&) = delete;
};

// A rounded rectangle with its own radius on each corner, filled and/or stroked.
void paint_rounded(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, ImU32 fill,
                   ImU32 stroke, float stroke_width);

}  // namespace velmo_ui::view
