#include "velmo_ui/view/input_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "velmo_ui/view/composer.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

namespace {

bool is_one_of(int key, const int (&keys)[2]) { return key >= 0 && (key == keys[0] || key == keys[1]); }

bool either_down(const ImGuiIO& io, const int (&keys)[2]) {
  return std::any_of(std::begin(keys), std::end(keys), [&](int k) {
    return k >= 0 && k < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[k];
  });
}

}  // namespace

bool InputQueue::is_modifier(int key) const {
  const ModifierKeys& m = modifiers_;
  return is_one_of(key, m.ctrl) || is_one_of(key, m.shift) || is_one_of(key, m.alt) ||
         is_one_of(key, m.super);
}

InputQueue::Reading InputQueue::reading(const ImGuiIO& io, int key) const {
  Reading r = Reading::None;
  for (int i = 0; i < ImGuiKey_COUNT; ++i) {
    if (io.KeyMap[i] != key) continue;
    const bool letter = i == ImGuiKey_A || i == ImGuiKey_C || i == ImGuiKey_V || i == ImGuiKey_X ||
                        i == ImGuiKey_Y || i == ImGuiKey_Z;
    if (letter && !io.KeyCtrl && !io.KeySuper) continue;
    if (i == ImGuiKey_Space) {
      if (!text_field_has_keys() && keyboard_focus() != 0) r = Reading::Alone;
      continue;
    }
    return Reading::InOrder;
  }
  return r;
}

void InputQueue::key(int key, bool down) {
  Event e;
  e.key = key;
  e.down = down;
  events_.push_back(e);
}

void InputQueue::character(unsigned int code_point) {
  Event e;
  e.kind = Event::Kind::Character;
  e.code_point = code_point;
  events_.push_back(e);
}

void InputQueue::pointer_moved(ImVec2 at) {
  Event e;
  e.kind = Event::Kind::Move;
  e.at = at;
  events_.push_back(e);
}

void InputQueue::pointer_left() {
  Event e;
  e.kind = Event::Kind::Leave;
  events_.push_back(e);
}

void InputQueue::button(int button, bool down, std::optional<double> at) {
  Event e;
  e.kind = Event::Kind::Button;
  e.key = button;
  e.down = down;
  e.time = at;
  events_.push_back(e);
}

void InputQueue::wheel(float across, float down) {
  Event e;
  e.kind = Event::Kind::Wheel;
  e.at = ImVec2(across, down);
  events_.push_back(e);
}

void InputQueue::view_changed() {
  if (took_button_) hold_ = true;
}

namespace {

// Whether a window that takes the pointer appeared in the last frame to be measured, not shown:
// the toolkit shows a window that fits its contents from its second frame, at the size the first
// measured (the toolkit's windows as that frame left them).
bool window_measured() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return false;
  return std::any_of(g->Windows.begin(), g->Windows.end(), [](const ImGuiWindow* w) {
    return w->Active && w->Appearing && w->Hidden &&
           (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoMouseInputs)) == 0;
  });
}

// A time of the click before a press so long before any frame that the press repeats no click.
constexpr double kNoClickBefore = -1e9;

// The toolkit's time of the click before a press, for its count of clicks, which it takes from
// the frame's time: the time of the frame about to begin for a press that repeats the click
// before it, else one long before.
double clicked_time(const ImGuiIO& io, bool repeats) {
  return repeats ? ImGui::GetTime() + io.DeltaTime : kNoClickBefore;
}

}  // namespace

bool InputQueue::feed(ImGuiIO& io) {
  took_button_ = false;
  if (!std::exchange(hold_, false) && !window_measured()) take(io);
  io.MousePos = pointer_;
  for (std::size_t b = 0; b < std::size(buttons_); ++b) io.MouseDown[b] = buttons_[b];
  return waiting();
}

void InputQueue::take(ImGuiIO& io) {
  const ModifierKeys& m = modifiers_;
  const int tab = io.KeyMap[ImGuiKey_Tab];
  const int space = io.KeyMap[ImGuiKey_Space];
  std::vector<int> changed;
  std::vector<int> pressed;  // the pointer buttons that changed in this frame
  bool typed = false;    // a character went in this frame
  bool acted = false;    // a key that acts on the text changed in this frame
  bool read = false;     // a key that the widgets read changed in this frame
  bool wheeled = false;  // the wheel turned in this frame
  while (!events_.empty()) {
    const Event e = events_.front();
    if (e.kind == Event::Kind::Move || e.kind == Event::Kind::Leave) {
      if (!pressed.empty() || wheeled) break;
      const bool held = std::find(std::begin(buttons_), std::end(buttons_), true) != std::end(buttons_);
      if (e.kind == Event::Kind::Move) pointer_ = e.at;
      else if (!held) pointer_ = POINTER_AWAY;
    } else if (e.kind == Event::Kind::Button) {
      if (e.key < 0 || e.key >= int(std::size(buttons_)) || buttons_[e.key] == e.down) {
        events_.pop_front();
        continue;
      }
      if (typed || read || wheeled || std::find(pressed.begin(), pressed.end(), e.key) != pressed.end()) break;
      buttons_[e.key] = e.down;
      pressed.push_back(e.key);
      if (e.down) {
        std::optional<double>& before = pressed_at_[e.key];
        io.MouseClickedTime[e.key] =
            clicked_time(io, before && e.time && *e.time - *before < io.MouseDoubleClickTime);
        before = e.time;
      }
    } else if (!pressed.empty()) {
      break;
    } else if (e.kind == Event::Kind::Wheel) {
      io.MouseWheelH += e.at.x;
      io.MouseWheel += e.at.y;
      wheeled = true;
    } else if (e.kind == Event::Kind::Key) {
      if (e.key < 0 || e.key >= IM_ARRAYSIZE(io.KeysDown) || io.KeysDown[e.key] == e.down) {
        // Not a key of the table, or no change (a held key repeating: the toolkit repeats it).
        events_.pop_front();
        continue;
      }
      const bool again = std::find(changed.begin(), changed.end(), e.key) != changed.end();
      if (is_modifier(e.key)) {
        // Shift does not change what a character types (the character carries its case); the
        // others decide whether text is taken at all.
        const bool reads_text = !is_one_of(e.key, m.shift);
        if (again || read || (typed && reads_text)) break;
        io.KeysDown[e.key] = e.down;
        changed.push_back(e.key);
        if (is_one_of(e.key, m.ctrl)) io.KeyCtrl = either_down(io, m.ctrl);
        if (is_one_of(e.key, m.shift)) io.KeyShift = either_down(io, m.shift);
        if (is_one_of(e.key, m.alt)) io.KeyAlt = either_down(io, m.alt);
        if (is_one_of(e.key, m.super)) io.KeySuper = either_down(io, m.super);
        if (io.KeyCtrl && tab >= 0 && tab < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[tab]) {
          // A Tab held as Ctrl goes down lets go: the toolkit would repeat it as Ctrl+Tab.
          io.KeysDown[tab] = false;
        }
      } else if (e.key == tab && e.down && io.KeyCtrl) {
        // Ctrl+Tab means nothing here, and the toolkit would open its window switcher with it,
        // taking the keyboard focus from the box: the Tab never goes down.
      } else {
        const Reading r = reading(io, e.key);
        if (r != Reading::None) {
          if (again || (typed && r == Reading::InOrder)) break;
          changed.push_back(e.key);
          read = true;
          acted = acted || r == Reading::InOrder;
        }
        io.KeysDown[e.key] = e.down;
        if (e.key == space) space_presses_button_ = e.down && r == Reading::Alone;
      }
    } else {
      if (acted) break;
      if (e.code_point == U' ' && space_presses_button_) {
        // The Space that types it pressed the focused button: it is not text.
        events_.pop_front();
        continue;
      }
      character_arriving(e.code_point);
      io.AddInputCharacter(e.code_point);
      typed = true;
    }
    events_.pop_front();
  }
  took_button_ = !pressed.empty();
}

}  // namespace velmo_ui::view
