// Keys, typed characters and the pointer's moves and buttons as they arrive between frames, handed
// to the toolkit in the order they came, so that what was pressed acts as pressed however the
// events bunch between two frames: a key that the widgets read changes once per frame (pressed
// and released before a frame, it is down in that frame and up in the next), keys that act on the
// text keep their order among the characters, and a modifier keeps the state it had when the keys
// of its chord came (fast typists let go of it first). A pointer button acts where the pointer
// was when it went down or up, not where the pointer has gone since, and before the keys and
// characters that came after it (a click into the text places the cursor for what is typed
// next). Chords the window gives no meaning and the toolkit would act on (Ctrl+Tab) do not reach
// it, nor does the character of a Space that pressed a button. The window's input layer and the
// headless test harness both drive the toolkit through it.
#pragma once

#include <cfloat>
#include <deque>

#include <imgui.h>

namespace velmo_ui::view {

// Which entries of the toolkit's key table are the modifier keys, left and right (-1: none).
// The toolkit's modifier flags follow them.
struct ModifierKeys {
  int ctrl[2] = {-1, -1};
  int shift[2] = {-1, -1};
  int alt[2] = {-1, -1};
  int super[2] = {-1, -1};
};

class InputQueue {
 public:
  explicit InputQueue(const ModifierKeys& modifiers = {}) : modifiers_(modifiers) {}

  // A key, by its entry in the toolkit's key table, went down (a held key's repeats too) or up.
  void key(int key, bool down);
  // A character was typed (any code point; one beyond the toolkit's 16 bits reaches the text
  // whole).
  void character(unsigned int code_point);
  // The pointer moved to that place (in the toolkit's display coordinates), or left the window.
  // While a button is held the window goes on hearing the pointer's moves, outside it too (X
  // grabs the pointer for it): a leave then changes nothing.
  void pointer_moved(ImVec2 at);
  void pointer_left();
  // A pointer button (the toolkit's numbering: 0 the left one) went down or up.
  void button(int button, bool down);

  // Before the toolkit's frame: hands it what arrived, in order, up to the first event that
  // must wait for the next frame:
  // - a second change of a key that the widgets read and that already changed in this frame;
  // - a key change after a character, or a character after a key change, so that a key and the
  //   text around it act in the order they were typed. Only keys that act on the text (editing
  //   and moving keys, shortcuts) are ordered against characters; Space or a letter's own key goes
  //   with the characters around it, and a letter's key or Space while a text field has the keys
  //   is not counted at all, so plain typing takes one frame;
  // - a modifier's change once a key that the widgets read has changed in this frame, or (Ctrl,
  //   Alt or Super) once a character went in: a key or a character is read with the modifiers that
  //   were down when it came, however the chord's keys are released.
  // - a pointer button's change once a key that the widgets read changed, a character went in or
  //   the same button changed in this frame; a move, a key or a character once a button changed
  //   in this frame: the press is seen where it was made, and acts before what came after it.
  // A Tab pressed while Ctrl is down is dropped, and a Tab held as Ctrl goes down lets go; the
  // space typed by a Space that presses the focused button is dropped, its repeats too. The
  // pointer's place and buttons are then the toolkit's as the events so far left them.
  // True when events wait: the caller then draws the next frame at once.
  bool feed(ImGuiIO& io);

  // Whether events wait for a frame.
  bool waiting() const { return !events_.empty(); }

 private:
  struct Event {
    enum class Kind { Key, Character, Move, Leave, Button };
    Kind kind = Kind::Key;
    int key = -1;  // the key, or the pointer button
    bool down = false;
    unsigned int code_point = 0;
    ImVec2 at{0, 0};  // where the pointer moved to
  };

  // How the toolkit and the view read a key.
  enum class Reading {
    None,     // not read: its changes are applied as they come (a letter's own key without Ctrl
              // or Super, whose character is the text; Space while a text field has the keys,
              // or while no widget has the keyboard focus)
    Alone,    // read, but not against the text (Space while a widget has the keyboard focus,
              // which it presses): one change per frame
    InOrder,  // acts on the text (BackSpace, Delete, Return, Tab, the arrows, Home/End, Escape,
              // a shortcut): one change per frame, and in the order typed among the characters
  };
  Reading reading(const ImGuiIO& io, int key) const;
  bool is_modifier(int key) const;

  ModifierKeys modifiers_;
  std::deque<Event> events_;
  bool space_presses_button_ = false;  // the Space that is down was read alone at its press
  // The pointer as the events handed over so far left it: away from the window at first.
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool buttons_[5] = {false, false, false, false, false};
};

}  // namespace velmo_ui::view
