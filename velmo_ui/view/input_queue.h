// The window's input on its way to the toolkit: keys, typed characters and the pointer's moves,
// buttons and wheel as they arrive between frames, handed over in the order they came so that what
// was done acts as done however the events bunch between two frames (`InputQueue::feed` states
// the rules). The window's input layer and the headless test harness both drive the toolkit
// through it.
#pragma once

#include <cfloat>
#include <deque>

#include <imgui.h>

namespace velmo_ui::view {

// The pointer's place when it is away from the window, as the toolkit marks it.
inline const ImVec2 POINTER_AWAY(-FLT_MAX, -FLT_MAX);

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
  void pointer_moved(ImVec2 at);
  void pointer_left();
  // A pointer button (the toolkit's numbering: 0 the left one) went down or up.
  void button(int button, bool down);
  // The wheel turned by that many notches, across (right when positive) and down (up when
  // positive), where the pointer is.
  void wheel(float across, float down);

  // Before the toolkit's frame: hands it what arrived, in order, up to the first event that must
  // wait for the next frame, so that each acts as it was done:
  // - Keys: a key that the widgets read changes once a frame (pressed and released before a
  //   frame, it is down in that frame and up in the next). Keys that act on the text (editing and
  //   moving keys, Escape, shortcuts) keep their order among the typed characters: one waits after
  //   a character, a character waits after one. Space or a letter's own key goes with the
  //   characters around it, and a letter's key or Space while a text field has the keys is not
  //   counted at all, so plain typing takes one frame.
  // - Modifiers: a modifier's change waits once a key that the widgets read changed in this frame,
  //   or (Ctrl, Alt or Super) once a character went in: a key or a character is read with the
  //   modifiers that were down when it came, however the chord's keys are let go (fast typists let
  //   go of the modifier first).
  // - The pointer: a button's change waits once a key that the widgets read changed, a character
  //   went in, the same button changed or the wheel turned in this frame; a move, a leave, a turn
  //   of the wheel, a key or a character waits once a button changed, and a move or a leave once
  //   the wheel turned: a press, a release and a turn act where the pointer was when they came, and
  //   before what came after them. While a button is held the window goes on hearing the pointer's
  //   moves, outside it too (X grabs the pointer for it): a leave then changes nothing.
  // - Dropped: a Tab pressed while Ctrl is down (the toolkit would switch windows with it, taking
  //   the focus from the draft), and a Tab held as Ctrl goes down lets go; the space typed by a
  //   Space that presses the focused button, its repeats too.
  // The pointer's place and buttons are then the toolkit's as the events so far left them.
  // Compared with the toolkit's own event queue of 1.87 and later (its trickling of fast input),
  // which an upgrade may put in its place: it shares one change of a key or a button a frame and a
  // press or a turn seen where it was made; it differs in ordering only the keys that act on the
  // text against the characters, in keeping a chord's modifiers, in letting keys go with a move or
  // a turn in one frame, and in the two drops, which an upgrade must keep.
  // True when events wait: the caller then draws the next frame at once.
  bool feed(ImGuiIO& io);

  // Whether events wait for a frame.
  bool waiting() const { return !events_.empty(); }

 private:
  struct Event {
    enum class Kind { Key, Character, Move, Leave, Button, Wheel };
    Kind kind = Kind::Key;
    int key = -1;  // the key, or the pointer button
    bool down = false;
    unsigned int code_point = 0;
    ImVec2 at{0, 0};  // where the pointer moved to, or the wheel's turn across and down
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
  ImVec2 pointer_ = POINTER_AWAY;
  bool buttons_[ImGuiMouseButton_COUNT] = {};
};

}  // namespace velmo_ui::view
