// What a widget of the view reports once drawn (its pointer and press sense), the frame's list of
// widgets with their names and states, which the tests read to find and check them (the window
// has no accessibility tree; this list is kept only while a test's harness asks for it), and the
// keyboard focus of the whole view: the widgets that take it (tab stops) and the Tab order
// through them in reading order, which widget has it (`keyboard_focus`), and which text field
// holds the keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace velmo_ui::view {

// A widget's answer for this frame.
struct Response {
  ImGuiID id = 0;
  ImVec2 min{0, 0};  // its rectangle in screen points
  ImVec2 max{0, 0};
  bool clicked = false;
  bool hovered = false;
  bool held = false;     // the pointer is pressing it
  bool focused = false;  // it has the keyboard focus
  bool enabled = true;

  ImVec2 size() const { return ImVec2(max.x - min.x, max.y - min.y); }
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

enum class Role { Button, Label, Image, ScrollBar, Other };

// One widget drawn in this frame: what it is, its name and its state.
struct WidgetInfo {
  Role role = Role::Other;
  std::string name;  // the accessible name
  ImGuiID id = 0;
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool enabled = true;
  bool hovered = false;
  bool focused = false;
};

// Where the frame's widgets are recorded; none by default. The caller clears it each frame.
void set_widget_sink(std::vector<WidgetInfo>* sink);
// The sink in use, or null.
std::vector<WidgetInfo>* widget_sink();
// Records a widget when a sink is set.
void record_widget(Role role, std::string_view name, const Response& r);

// True when the current scope is disabled (widgets draw faded and do not react).
bool scope_disabled();

// The pointer and the keyboard on a widget of that rectangle, already added to the layout with
// that id: true when it was clicked (or pressed by the keyboard) in this frame; `hovered` while
// the pointer is over it (the keyboard focus alone is not hovering: its look is a widget's own,
// and hover texts are the pointer's), `held` while it is pressed. `flags` are the toolkit's
// button flags.
bool sense_press(ImVec2 min, ImVec2 max, ImGuiID id, bool* hovered, bool* held, int flags = 0);

// Tab and Shift+Tab move the keyboard focus to the next or previous widget that takes it, in
// reading order (panel by panel from the top, then row by row, left to right; only within a
// dialog while one is open), wrapping around. Each such widget, once added to the layout, calls
// this with its id; a disabled one is passed over. The move happens as the frame ends, so the
// widget shows its focus from the next frame; so does a focus whose widget went away or was
// greyed out: it goes.
void tab_stop(ImGuiID id);
// Called in a frame from inside a dialog's window: Tab moves only among the dialog's widgets.
void keep_tab_within_window();

// The widget that has the keyboard focus: the toolkit's navigation target once the keyboard moved
// it there, until a click (a click also makes a widget the target, which is not keyboard focus);
// 0 when none has it.
ImGuiID keyboard_focus();
// Whether that widget of the current window has the keyboard focus.
bool has_keyboard_focus(ImGuiID id);
// Lets the keyboard focus go: no widget has it until the keyboard moves it again.
void clear_keyboard_focus();

// Called in a frame by the text field that takes the typing, with its id: it holds the keys.
void hold_keys(ImGuiID id);
// Whether a text field holds the keys: the one that held them in this frame (once drawn), else in
// the frame before, is still the active widget. Between frames, this tells of the frame just
// drawn. Its keys (Space, Return, the arrows) are then its own.
bool text_field_has_keys();

}  // namespace velmo_ui::view
