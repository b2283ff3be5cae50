#include "velmo_ui/view/keys.h"

#include <algorithm>
#include <vector>

#include "velmo_ui/view/composer.h"

namespace velmo_ui::view {

namespace {

bool is_one_of(int key, const int (&keys)[2]) { return key >= 0 && (key == keys[0] || key == keys[1]); }

bool either_down(const ImGuiIO& io, const int (&keys)[2]) {
  return std::any_of(std::begin(keys), std::end(keys), [&](int k) {
    return k >= 0 && k < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[k];
  });
}

// How the toolkit and the view read a key (they ask for keys only through the toolkit's key map).
enum class Reading {
  None,     // not read: its changes are applied as they come (a letter's own key without Ctrl
            // or Super, whose character is the text; Space while a text field has the keys)
  Alone,    // read, but not against the text (modifiers; Space, which presses the focused
            // button): one change per frame
  InOrder,  // acts on the text (BackSpace, Delete, Return, Tab, the arrows, Home/End, Escape,
            // a shortcut): one change per frame, and in the order typed among the characters
};

Reading reading(const ImGuiIO& io, const ModifierKeys& m, int key) {
  if (is_one_of(key, m.ctrl) || is_one_of(key, m.shift) || is_one_of(key, m.alt) ||
      is_one_of(key, m.super)) {
    return Reading::Alone;
  }
  Reading r = Reading::None;
  for (int i = 0; i < ImGuiKey_COUNT; ++i) {
    if (io.KeyMap[i] != key) continue;
    const bool letter = i == ImGuiKey_A || i == ImGuiKey_C || i == ImGuiKey_V || i == ImGuiKey_X ||
                        i == ImGuiKey_Y || i == ImGuiKey_Z;
    if (letter && !io.KeyCtrl && !io.KeySuper) continue;
    if (i == ImGuiKey_Space) {
      if (!io.WantTextInput) r = Reading::Alone;
      continue;
    }
    return Reading::InOrder;
  }
  return r;
}

}  // namespace

void KeyQueue::key(int key, bool down) {
  Event e;
  e.is_key = true;
  e.key = key;
  e.down = down;
  events_.push_back(e);
}

void KeyQueue::character(unsigned int code_point) {
  Event e;
  e.code_point = code_point;
  events_.push_back(e);
}

bool KeyQueue::feed(ImGuiIO& io) {
  std::vector<int> changed;
  bool typed = false;  // a character went in this frame
  bool acted = false;  // a key that acts on the text changed in this frame
  while (!events_.empty()) {
    const Event e = events_.front();
    if (e.is_key) {
      if (e.key < 0 || e.key >= IM_ARRAYSIZE(io.KeysDown) || io.KeysDown[e.key] == e.down) {
        // Not a key of the table, or no change (a held key repeating: the toolkit repeats it).
        events_.pop_front();
        continue;
      }
      const Reading r = reading(io, modifiers_, e.key);
      if (r == Reading::None) {
        io.KeysDown[e.key] = e.down;
        events_.pop_front();
        continue;
      }
      if ((typed && r == Reading::InOrder) ||
          std::find(changed.begin(), changed.end(), e.key) != changed.end()) {
        break;
      }
      io.KeysDown[e.key] = e.down;
      changed.push_back(e.key);
      acted = acted || r == Reading::InOrder;
      const ModifierKeys& m = modifiers_;
      if (is_one_of(e.key, m.ctrl)) io.KeyCtrl = either_down(io, m.ctrl);
      if (is_one_of(e.key, m.shift)) io.KeyShift = either_down(io, m.shift);
      if (is_one_of(e.key, m.alt)) io.KeyAlt = either_down(io, m.alt);
      if (is_one_of(e.key, m.super)) io.KeySuper = either_down(io, m.super);
    } else {
      if (acted) break;
      character_arriving(e.code_point);
      io.AddInputCharacter(e.code_point);
      typed = true;
    }
    events_.pop_front();
  }
  return waiting();
}

}  // namespace velmo_ui::view
