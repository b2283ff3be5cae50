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
  bool typed = false;
  while (!events_.empty()) {
    const Event e = events_.front();
    if (e.is_key) {
      if (e.key < 0 || e.key >= IM_ARRAYSIZE(io.KeysDown) || io.KeysDown[e.key] == e.down) {
        // Not a key of the table, or no change (a held key repeating: the toolkit repeats it).
        events_.pop_front();
        continue;
      }
      if (typed || std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
      io.KeysDown[e.key] = e.down;
      changed.push_back(e.key);
      const ModifierKeys& m = modifiers_;
      if (is_one_of(e.key, m.ctrl)) io.KeyCtrl = either_down(io, m.ctrl);
      if (is_one_of(e.key, m.shift)) io.KeyShift = either_down(io, m.shift);
      if (is_one_of(e.key, m.alt)) io.KeyAlt = either_down(io, m.alt);
      if (is_one_of(e.key, m.super)) io.KeySuper = either_down(io, m.super);
    } else {
      if (!changed.empty()) break;
      character_arriving(e.code_point);
      io.AddInputCharacter(e.code_point);
      typed = true;
    }
    events_.pop_front();
  }
  return waiting();
}

}  // namespace velmo_ui::view
