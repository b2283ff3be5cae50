// State the view keeps for each toolkit context (the window has one; tests make many, one after
// another): made on a context's first use, dropped when the context is destroyed, and, where asked,
// handed to a function at one point of each of the context's frames.
#pragma once

#include <map>

#include <imgui.h>
#include <imgui_internal.h>

namespace velmo_ui::view {

template <class T>
class PerContext {
 public:
  using AtFrame = void (*)(ImGuiContext* ctx, T& state);

  // Made once and never destroyed: the contexts' hooks point at it.
  PerContext() = default;
  // `at_frame` runs on a context's state at `when` of each of its frames (the start of a frame, or
  // its end, before or after the toolkit's own work there).
  PerContext(ImGuiContextHookType when, AtFrame at_frame) : when_(when), at_frame_(at_frame) {}
  PerContext(const PerContext&) = delete;
  PerContext& operator=(const PerContext&) = delete;

  // The state of that context, made with its hooks when the context first asks.
  T& of(ImGuiContext* ctx) {
    auto it = states_.find(ctx);
    if (it == states_.end()) {
      if (at_frame_ != nullptr) {
        ImGuiContextHook frame;
        frame.Type = when_;
        frame.Callback = on_frame;
        frame.UserData = this;
        ImGui::AddContextHook(ctx, &frame);
      }
      ImGuiContextHook gone;
      gone.Type = ImGuiContextHookType_Shutdown;
      gone.Callback = on_shutdown;
      gone.UserData = this;
      ImGui::AddContextHook(ctx, &gone);
      it = states_.emplace(ctx, T{}).first;
    }
    return it->second;
  }
  // The state of the current context.
  T& current() { return of(ImGui::GetCurrentContext()); }

 private:
  static void on_frame(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* self = static_cast<PerContext*>(hook->UserData);
    if (auto it = self->states_.find(ctx); it != self->states_.end()) self->at_frame_(ctx, it->second);
  }
  static void on_shutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
    static_cast<PerContext*>(hook->UserData)->states_.erase(ctx);
  }

  ImGuiContextHookType when_ = ImGuiContextHookType_PendingRemoval_;
  AtFrame at_frame_ = nullptr;
  std::map<const ImGuiContext*, T> states_;
};

}  // namespace velmo_ui::view
