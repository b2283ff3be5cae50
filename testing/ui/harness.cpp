/*
 * Runs toolkit frames without a GPU in a context of its own for view tests. The constructor
 * creates and themes that context over a shared or given font atlas. Each frame passes through
 * begin and end, which switch to the context, feed it the scripted input queue and point the
 * widget sink at the harness's list. Input calls and advance only queue events or add time, so
 * they take effect in the next frame, while find, names and colours read what the last frame
 * recorded or rendered.
 */
#include "testing/ui/harness.h"

#include <cstdio>

#include <imgui_internal.h>

#include "velmo_ui/view/edit_core.h"

namespace velmo::testing::ui {

namespace {

// Puts the harness's own key entries in the first slot of each modifier, so the input queue treats
// key(kCtrl, down) and the others as modifiers.
velmo_ui::view::ModifierKeys modifier_keys() {
  velmo_ui::view::ModifierKeys m;
  m.ctrl[0] = kCtrl;
  m.shift[0] = kShift;
  m.alt[0] = kAlt;
  m.super[0] = kSuper;
  return m;
}

}  // namespace

Harness::Harness(ImVec2 display, velmo_ui::theme::Fonts* fonts)
    : fonts_(fonts != nullptr ? fonts : &shared_fonts()), input_(modifier_keys()) {
  // The context current before construction is kept so the destructor can restore it.
  previous_ = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext(&fonts_->atlas());
  ImGui::SetCurrentContext(ctx_);
  velmo_ui::theme::apply(ctx_, *fonts_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Each named key is its own entry in the key table, so keys pass through unchanged.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  // The pointer starts off the display, so nothing is hovered in the first frame.
  io.MousePos = velmo_ui::view::POINTER_AWAY;
}

Harness::~Harness() {
  ImGui::DestroyContext(ctx_);
  // Restores the earlier context, unless that was this one, which no longer exists.
  ImGui::SetCurrentContext(previous_ == ctx_ ? nullptr : previous_);
}

velmo_ui::theme::Fonts& Harness::shared_fonts() {
  // Allocated once and never deleted, so the shared atlas outlives every harness whatever order
  // statics are destroyed in.
  static velmo_ui::theme::Fonts* fonts = new velmo_ui::theme::Fonts();
  return *fonts;
}

void Harness::begin() {
  ImGui::SetCurrentContext(ctx_);
  fonts_->refresh();  // no texture to upload without a GPU
  // The frame lasts the seconds advanced since the last one, or a 60th of a second when none were,
  // e.g. advance(0.5) makes the next frame 0.5 s long.
  ImGui::GetIO().DeltaTime = passed_ > 0 ? passed_ : 1.0f / 60.0f;
  passed_ = 0;
  // Input is fed before NewFrame so that this frame sees it.
  input_.feed(ImGui::GetIO());
  widgets_.clear();
  // Widgets drawn from here to end are appended to widgets_, which starts empty each frame.
  velmo_ui::view::set_widget_sink(&widgets_);
  ImGui::NewFrame();
}

void Harness::end() {
  ImGui::Render();
  // Nothing drawn between frames is recorded.
  velmo_ui::view::set_widget_sink(nullptr);
  // Characters typed are taken by the frame that saw them.
  ImGui::GetIO().InputQueueCharacters.resize(0);
}

void Harness::frame(const std::function<void()>& draw) {
  begin();
  in_covering_window(draw);
  end();
}

void Harness::bare_frame(const std::function<void()>& draw) {
  begin();
  draw();
  end();
}

// A linear scan in drawing order, so with duplicate names the first widget drawn wins.
const velmo_ui::view::WidgetInfo* Harness::find(std::string_view name) const {
  for (const auto& w : widgets_) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

const velmo_ui::view::WidgetInfo* Harness::find(velmo_ui::view::Role role) const {
  for (const auto& w : widgets_) {
    if (w.role == role) return &w;
  }
  return nullptr;
}

std::string Harness::names() const {
  std::string out;
  for (const auto& w : widgets_) {
    if (!out.empty()) out += " | ";
    out += w.name;
  }
  return out;
}

std::set<std::string> Harness::colours(ImVec2 min, ImVec2 max) const {
  std::set<std::string> found;
  // Reads this harness's draw data and puts back whichever context was current, so it can be
  // called while another context is active.
  ImGuiContext* saved = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  const ImDrawData* data = ImGui::GetDrawData();
  ImGui::SetCurrentContext(saved);
  if (data == nullptr) return found;
  // Half a pixel of slack keeps vertices on a rounded edge, e.g. x = 100.4 with max.x = 100 still
  // counts.
  constexpr float SLACK = 0.5f;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.pos.x < min.x - SLACK || v.pos.y < min.y - SLACK || v.pos.x > max.x + SLACK ||
          v.pos.y > max.y + SLACK) {
        continue;
      }
      // Fully transparent vertices paint nothing and are skipped; a translucent one gets its alpha
      // appended, e.g. alpha 128 gives "#RRGGBB/80".
      const unsigned alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
      if (alpha == 0) continue;
      std::string c = hex(v.col);
      if (alpha != 255) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "/%02X", alpha);
        c += buf;
      }
      found.insert(c);
    }
  }
  return found;
}

void Harness::move_mouse(ImVec2 pos) { input_.pointer_moved(pos); }

void Harness::mouse_away() { input_.pointer_left(); }

// The press is stamped with the time the next frame will have: the last frame's time plus the
// seconds advanced since then.
void Harness::mouse_button(bool down) { input_.button(0, down, ctx_->Time + passed_); }

void Harness::mouse_button_without_time(bool down) { input_.button(0, down, std::nullopt); }

void Harness::key(ImGuiKey k, bool down) { input_.key(k, down); }

void Harness::type(std::string_view utf8) {
  for (char32_t c : velmo_ui::view::to_code_points(utf8)) input_.character(c);
}

void Harness::wheel(float notches) { input_.wheel(0, notches); }

// Only accumulates; begin uses the total as the next frame's delta time.
void Harness::advance(float seconds) { passed_ += seconds; }

double Harness::time() const { return ctx_->Time; }

// Works from the last frame's rectangles, so a frame must have been drawn first; the first frame
// lets the widget see the hover before the press.
bool Harness::click(std::string_view name, const std::function<void()>& draw) {
  const velmo_ui::view::WidgetInfo* w = find(name);
  if (w == nullptr) return false;
  const ImVec2 centre((w->min.x + w->max.x) * 0.5f, (w->min.y + w->max.y) * 0.5f);
  move_mouse(centre);
  frame(draw);
  mouse_button(true);
  frame(draw);
  mouse_button(false);
  frame(draw);
  return true;
}

void in_covering_window(const std::function<void()>& draw) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, velmo_ui::theme::FAINT_BG);
  ImGui::Begin("##cover", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // The window took the pushed style in Begin, so it is popped at once and the content of draw
  // keeps the theme's style.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  draw();
  ImGui::End();
}

// Alpha is left out; colours appends it when needed. E.g. IM_COL32(20, 20, 20, 255) gives
// "#141414".
std::string hex(ImU32 colour) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", (colour >> IM_COL32_R_SHIFT) & 0xFF,
                (colour >> IM_COL32_G_SHIFT) & 0xFF, (colour >> IM_COL32_B_SHIFT) & 0xFF);
  return buf;
}

}  // namespace velmo::testing::ui
