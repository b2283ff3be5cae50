#include "velmo_ui/view/widget.h"

#include <imgui_internal.h>

namespace velmo_ui::view {

namespace {
std::vector<WidgetInfo>* g_sink = nullptr;
}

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

}  // namespace velmo_ui::view
