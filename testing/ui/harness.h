// A headless toolkit context for view tests: the real theme and font atlas with no GPU, mouse and
// keys scripted frame by frame, and the widgets each frame drew, found by their accessible names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/input_queue.h"
#include "velmo_ui/view/textures.h"
#include "velmo_ui/view/widget.h"

namespace velmo::testing::ui {

// The harness's modifier keys, for `Harness::key`: entries of the key table after the toolkit's
// named keys (which are their own entries).
constexpr ImGuiKey kCtrl = ImGuiKey_COUNT;
constexpr ImGuiKey kShift = ImGuiKey_COUNT + 1;
constexpr ImGuiKey kAlt = ImGuiKey_COUNT + 2;
constexpr ImGuiKey kSuper = ImGuiKey_COUNT + 3;

class Harness {
 public:
  // A context of that display size with the theme applied. Without a font set of its own it
  // shares one with the other harnesses of the process (building the atlas takes a while).
  explicit Harness(ImVec2 display = ImVec2(560, 760), velmo_ui::theme::Fonts* fonts = nullptr);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The process-wide font set the harnesses share.
  static velmo_ui::theme::Fonts& shared_fonts();

  velmo_ui::theme::Fonts& fonts() { return *fonts_; }
  ImGuiContext* context() const { return ctx_; }

  // One frame: refreshes the font atlas as the window does between frames, feeds the scripted
  // input, then runs `draw` inside a window that covers the display (no padding, the transcript's
  // background) and records the widgets drawn.
  void frame(const std::function<void()>& draw);
  // One frame without the covering window: `draw` places its own windows.
  void bare_frame(const std::function<void()>& draw);

  // The widgets drawn in the last frame, in drawing order.
  const std::vector<velmo_ui::view::WidgetInfo>& widgets() const { return widgets_; }
  // The first widget of the last frame with that accessible name, or null.
  const velmo_ui::view::WidgetInfo* find(std::string_view name) const;
  // The first widget of the last frame in that role, or null.
  const velmo_ui::view::WidgetInfo* find(velmo_ui::view::Role role) const;
  // The names of the last frame's widgets, for failure messages.
  std::string names() const;

  // The colours painted in the last frame inside a rectangle (vertices of the draw lists, those
  // fully transparent left out), as "#RRGGBB", with "/AA" after it when not opaque.
  std::set<std::string> colours(ImVec2 min, ImVec2 max) const;
  std::set<std::string> colours(const velmo_ui::view::WidgetInfo& w) const {
    return colours(w.min, w.max);
  }

  // Input for the following frames, arriving as the window's does: through the window's input
  // queue (velmo_ui/view/input_queue.h), which hands it to the frames.
  void move_mouse(ImVec2 pos);
  void mouse_away();
  void mouse_button(bool down);
  // The left button's change as the window hears one without when it was made.
  void mouse_button_without_time(bool down);
  void key(ImGuiKey key, bool down);
  void type(std::string_view utf8);
  // Turns the mouse wheel by that many notches (up when positive), where the pointer is.
  void wheel(float notches);
  // Whether input waits for a frame (the window would draw one at once).
  bool input_waiting() const { return input_.waiting(); }
  // The actions of the last frame, carried out, changed what the window shows (as the window's
  // loop tells its input queue).
  void view_changed() { input_.view_changed(); }
  // Seconds that pass now, before the next frame, which comes that long after the last (1/60
  // of a second when none passed): input made after them is made that much later.
  void advance(float seconds);
  // The time of the last frame, in seconds from the first.
  double time() const;

  // Clicks a widget of the last frame by name: the pointer moves to its centre, presses and
  // releases, one frame each, all drawn by `draw` (so the click lands in the third frame).
  // False when no widget of that name was drawn.
  bool click(std::string_view name, const std::function<void()>& draw);

 private:
  void begin();
  void end();

  std::unique_ptr<velmo_ui::theme::Fonts> own_fonts_;
  velmo_ui::theme::Fonts* fonts_;
  ImGuiContext* ctx_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  std::vector<velmo_ui::view::WidgetInfo> widgets_;
  velmo_ui::view::InputQueue input_;
  float passed_ = 0;  // since the last frame
};

// Runs `draw` inside a window that covers the display, with no padding and the transcript's
// background, as the chat's panels fill the window.
void in_covering_window(const std::function<void()>& draw);

// The colour of a pixel-free test: a colour as the draw lists hold it, for comparisons.
std::string hex(ImU32 colour);

// Textures for frames drawn without a GPU: each one made gets the next number as its id, so a
// test can tell them apart and count them.
class NumberedTextures : public velmo_ui::view::TextureMaker {
 public:
  velmo_ui::view::Texture make(std::string_view name, const velmo_ui::view::Pixels& p) override {
    return {reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++made)), p.width, p.height,
            std::string(name)};
  }
  void free(const velmo_ui::view::Texture&) override {}
  int made = 0;
};

}  // namespace velmo::testing::ui
