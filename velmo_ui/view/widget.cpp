#include "velmo_ui/view/widget.h"

#include <algorithm>
#include <map>

#include <imgui_internal.h>

namespace velmo_ui::view {

namespace {

std::vector<WidgetInfo>* g_sink = nullptr;

// The widgets of this frame that take the keyboard focus, per toolkit context, and the dialog
// that holds the focus within itself.
struct TabStop {
  ImGuiID id;
  ImGuiWindow* window;
};
struct TabRing {
  std::vector<TabStop> stops;
  const ImGuiWindow* within = nullptr;
};
using TabRings = std::map<const ImGuiContext*, TabRing>;
TabRings& all_tab_rings() {
  static auto* rings = new TabRings();
  return *rings;
}

TabRing& tab_ring(ImGuiContext* ctx);

// As the frame ends: a Tab moves the keyboard focus along the frame's stops.
void move_focus_on_tab(ImGuiContext* ctx, ImGuiContextHook*) {
  TabRing ring = std::move(tab_ring(ctx));
  tab_ring(ctx) = TabRing{};
  std::vector<TabStop>& stops = ring.stops;
  ImGuiContext& g = *ctx;
  const ImGuiIO& io = g.IO;
  if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) == 0 || io.KeyCtrl || io.KeyAlt ||
      io.KeySuper || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), true)) {
    return;
  }
  if (ring.within != nullptr) {
    std::erase_if(stops, [&](const TabStop& s) { return s.window->RootWindow != ring.within; });
  }
  if (stops.empty()) return;
  // Panel by panel from the top of the screen, whatever order they were drawn in; within a
  // panel in drawing order.
  std::stable_sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) {
    const ImVec2 p = a.window->RootWindow->Pos, q = b.window->RootWindow->Pos;
    return p.y != q.y ? p.y < q.y : p.x < q.x;
  });
  const int n = static_cast<int>(stops.size());
  const ImGuiID current = g.ActiveId != 0 ? g.ActiveId : g.NavDisableHighlight ? 0 : g.NavId;
  const auto at = std::find_if(stops.begin(), stops.end(), [&](const TabStop& s) { return s.id == current; });
  const int step = io.KeyShift ? -1 : 1;
  const int next = at == stops.end() ? (step > 0 ? 0 : n - 1)
                                     : (static_cast<int>(at - stops.begin()) + step + n) % n;
  const TabStop& to = stops[static_cast<std::size_t>(next)];
  if (g.ActiveId != 0 && g.ActiveId != to.id) ImGui::ClearActiveID();  // a text box lets go
  ImGui::SetFocusID(to.id, to.window);
  g.NavDisableHighlight = false;
}

void drop_tab_ring(ImGuiContext* ctx, ImGuiContextHook*) { all_tab_rings().erase(ctx); }

TabRing& tab_ring(ImGuiContext* ctx) {
  TabRings& all = all_tab_rings();
  auto it = all.find(ctx);
  if (it == all.end()) {
    ImGuiContextHook end;
    end.Type = ImGuiContextHookType_EndFramePre;
    end.Callback = move_focus_on_tab;
    ImGui::AddContextHook(ctx, &end);
    ImGuiContextHook gone;
    gone.Type = ImGuiContextHookType_Shutdown;
    gone.Callback = drop_tab_ring;
    ImGui::AddContextHook(ctx, &gone);
    it = all.emplace(ctx, TabRing{}).first;
  }
  return it->second;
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

void tab_stop(ImGuiID id) {
  TabRing& ring = tab_ring(ImGui::GetCurrentContext());
  if (!scope_disabled()) ring.stops.push_back({id, ImGui::GetCurrentWindow()});
}

void keep_tab_within_window() {
  tab_ring(ImGui::GetCurrentContext()).within = ImGui::GetCurrentWindow()->RootWindow;
}

}  // namespace velmo_ui::view
