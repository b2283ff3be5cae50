#include "velmo_ui/view/widget.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <imgui_internal.h>

#include "velmo_ui/view/per_context.h"

namespace velmo_ui::view {

namespace {

std::vector<WidgetInfo>* g_sink = nullptr;

// A widget of this frame that takes the keyboard focus: its id, the window it is drawn in and
// where it stands there.
struct TabStop {
  ImGuiID id;
  ImGuiWindow* window;
  ImRect rect;
};
// The keyboard focus of a toolkit context: the widgets of this frame that take it, the dialog that
// holds it within itself, whether the keyboard moved it last, and the text field that holds the
// keys.
struct Focus {
  std::vector<TabStop> stops;
  const ImGuiWindow* within = nullptr;
  bool keyboard = false;     // from a Tab or arrow key until the next click
  ImGuiID keys_now = 0;      // the text field that holds the keys in this frame, once drawn
  ImGuiID keys_before = 0;   // and in the frame before
};
void take_input(ImGuiContext* ctx, Focus& focus);
void move_focus_on_tab(ImGuiContext* ctx, Focus& focus);

Focus& focus_of(ImGuiContext* ctx) {
  static auto* all = new PerContext<Focus>({{ImGuiContextHookType_NewFramePost, take_input},
                                            {ImGuiContextHookType_EndFramePre, move_focus_on_tab}});
  return all->of(ctx);
}

// A Tab that moves the keyboard focus (with Ctrl, Alt or Super it is some other chord).
bool tab_pressed(const ImGuiIO& io) {
  return (io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0 && !io.KeyCtrl && !io.KeyAlt &&
         !io.KeySuper && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true);
}

// Shows or lets go the keyboard focus on the toolkit's navigation target: our flag and the
// toolkit's highlight change together.
void show_keyboard_focus(ImGuiContext& g, Focus& focus, bool shown) {
  focus.keyboard = shown;
  g.NavDisableHighlight = !shown;
}

// As the frame begins, with its input read: a click lets the keyboard focus go; a Tab or an arrow
// key moves it (the toolkit moves the target with the arrows, this view with Tab as the frame
// ends). The text field that held the keys is the last frame's.
void take_input(ImGuiContext* ctx, Focus& focus) {
  const ImGuiIO& io = ctx->IO;
  if (std::find(std::begin(io.MouseClicked), std::end(io.MouseClicked), true) != std::end(io.MouseClicked)) {
    focus.keyboard = false;
  }
  if (tab_pressed(io)) focus.keyboard = true;
  for (ImGuiKey key : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow}) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) focus.keyboard = true;
  }
  focus.keys_before = std::exchange(focus.keys_now, 0);
}

// The stops in reading order: panel by panel from the top of the screen, whatever order they
// were drawn in; within a panel row by row from the top (a stop whose middle lies within the
// height of a row's first stop is on that row), left to right within a row.
void reading_order(std::vector<TabStop>& stops) {
  std::stable_sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) {
    const ImVec2 p = a.window->RootWindow->Pos, q = b.window->RootWindow->Pos;
    if (p.y != q.y) return p.y < q.y;
    if (p.x != q.x) return p.x < q.x;
    return a.rect.Min.y < b.rect.Min.y;
  });
  for (auto row = stops.begin(); row != stops.end();) {
    const ImGuiWindow* panel = row->window->RootWindow;
    const ImRect first = row->rect;
    const auto end = std::find_if(row, stops.end(), [&](const TabStop& s) {
      return s.window->RootWindow != panel || s.rect.GetCenter().y > first.Max.y;
    });
    std::stable_sort(row, end, [](const TabStop& a, const TabStop& b) { return a.rect.Min.x < b.rect.Min.x; });
    row = end;
  }
}

// As the frame ends: a focus on a widget that is gone or greyed out goes; a Tab moves the keyboard
// focus along the frame's stops, from the widget that is active (the text field with the keys, a
// button held down) or else from the keyboard focus.
void move_focus_on_tab(ImGuiContext* ctx, Focus& focus) {
  std::vector<TabStop> stops = std::move(focus.stops);
  const ImGuiWindow* within = std::exchange(focus.within, nullptr);
  focus.stops.clear();
  ImGuiContext& g = *ctx;
  const ImGuiID focused = keyboard_focus();
  if (focused != 0 && std::none_of(stops.begin(), stops.end(), [&](const TabStop& s) { return s.id == focused; })) {
    clear_keyboard_focus();
  }
  if (!tab_pressed(g.IO)) return;
  if (within != nullptr) {
    std::erase_if(stops, [&](const TabStop& s) { return s.window->RootWindow != within; });
  }
  if (stops.empty()) return;
  reading_order(stops);
  const int n = static_cast<int>(stops.size());
  const ImGuiID current = g.ActiveId != 0 ? g.ActiveId : keyboard_focus();
  const auto at = std::find_if(stops.begin(), stops.end(), [&](const TabStop& s) { return s.id == current; });
  const int step = g.IO.KeyShift ? -1 : 1;
  const int next = at == stops.end() ? (step > 0 ? 0 : n - 1)
                                     : (static_cast<int>(at - stops.begin()) + step + n) % n;
  const TabStop& to = stops[static_cast<std::size_t>(next)];
  if (g.ActiveId != 0 && g.ActiveId != to.id) ImGui::ClearActiveID();  // a text box lets go
  ImGui::SetFocusID(to.id, to.window);
  show_keyboard_focus(g, focus, true);
}

}  // namespace

void set_widget_sink(std::vector<WidgetInfo>* sink) { g_sink = sink; }
std::vector<WidgetInfo>* widget_sink() { return g_sink; }

void record_widget(Role role, std::string_view name, const Response& r) {
  if (g_sink == nullptr) return;
  g_sink->push_back(
      WidgetInfo{role, std::string(name), r.id, r.min, r.max, r.enabled, r.hovered, r.focused});
}

bool scope_disabled() {
  return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

bool sense_press(ImVec2 min, ImVec2 max, ImGuiID id, bool* hovered, bool* held, int flags) {
  return ImGui::ButtonBehavior(ImRect(min, max), id, hovered, held, flags | ImGuiButtonFlags_NoHoveredOnFocus);
}

void tab_stop(ImGuiID id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  Focus& focus = focus_of(&g);
  if (!scope_disabled()) focus.stops.push_back({id, g.CurrentWindow, g.LastItemData.Rect});
}

void keep_tab_within_window() {
  focus_of(ImGui::GetCurrentContext()).within = ImGui::GetCurrentWindow()->RootWindow;
}

ImGuiID keyboard_focus() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return focus_of(ImGui::GetCurrentContext()).keyboard && !g.NavDisableHighlight ? g.NavId : 0;
}

bool has_keyboard_focus(ImGuiID id) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return id != 0 && keyboard_focus() == id && g.NavWindow == g.CurrentWindow;
}

void clear_keyboard_focus() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  show_keyboard_focus(g, focus_of(&g), false);
  // A button that the keyboard holds pressed lets go too, so that the box can take the keys at once.
  if (g.ActiveId != 0 && g.ActiveIdSource == ImGuiInputSource_Nav) ImGui::ClearActiveID();
}

void hold_keys(ImGuiID id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  focus_of(&g).keys_now = id;
  g.WantTextInputNextFrame = 1;
}

bool text_field_has_keys() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || g->ActiveId == 0) return false;
  const Focus& focus = focus_of(g);
  return (focus.keys_now != 0 ? focus.keys_now : focus.keys_before) == g->ActiveId;
}

}  // namespace velmo_ui::view
