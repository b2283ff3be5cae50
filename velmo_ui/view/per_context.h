// State the view keeps for each toolkit context (the window has one; tests make many, one after
// another): made on a context's first use, dropped when the context is destroyed, and, where asked,
// handed to a function at one point of each of the context's frames.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace velmo_ui::view {

template <class T>
class PerContext {
 public:
  using AtFrame = void (*)(ImGuiContext* ctx, T& state);
  // A function run on a context's state at one point of each of its frames (the start of a
  // frame, or its end, before or after the toolkit's own work there).
  struct Hook {
    ImGuiContextHookType when;
    AtFrame run;
  };

  // Made once and never destroyed: the contexts' hooks point at it.
  explicit PerContext(std::initializer_list<Hook> hooks = {}) {
    for (const Hook& h : hooks) hooks_.push_back({this, h});
  }
  PerContext(const PerContext&) = delete;
  PerContext& operator=(const PerContext&) = delete;

  // The state of that context, made with its hooks when the context first asks.
  T& of(ImGuiContext* ctx) {
    auto it = states_.find(ctx);
    if (it == states_.end()) {
      for (Bound& b : hooks_) {
        ImGuiContextHook hook;
        hook.Type = b.hook.when;
        hook.Callback = on_frame;
        hook.UserData = &b;
        ImGui::AddContextHook(ctx, &hook);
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
  struct Bound {
    PerContext* owner;
    Hook hook;
  };
  static void on_frame(ImGuiContext* ctx, ImGuiContextHook* hook) {
    const Bound& b = *static_cast<const Bound*>(hook->UserData);
    auto& states = b.owner->states_;
    if (auto it = states.find(ctx); it != states.end()) b.hook.run(ctx, it->second);
  }
  static void on_shutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
    static_cast<PerContext*>(hook->UserData)->states_.erase(ctx);
  }

  std::vector<Bound> hooks_;  // fixed once made: the contexts' hooks point into it
  std::map<const ImGuiContext*, T> states_;
};

}  // namespace velmo_ui::view
