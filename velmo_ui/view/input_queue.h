// The window's input on its way to the toolkit: keys, typed characters and the pointer's moves,
// buttons and wheel as they arrive between frames, handed over in the order they came so that what
// was done acts as done however the events bunch between two frames (`InputQueue::feed` states
// the rules). The window's input layer and the headless test harness both drive the toolkit
// through it.
#pragma once

#include <cfloat>
#include <deque>
#include <optional>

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
  // A pointer button (the toolkit's numbering: 0 the left one) went down or up, at that time
  // (seconds, on a clock that every button's events share), or at a time not known.
  void button(int button, bool down, std::optional<double> at);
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
  // - Double-clicks: a press counts as the next of a run of clicks (a double-click's second) when
  //   it came within the toolkit's double-click time of the press before it, by when the two were
  //   made, not by the frames that took them (a busy machine's frames come late, and presses
  //   queued behind each other reach frames a frame apart); the toolkit still asks that the two
  //   lie within its double-click distance. A press made at a time not known, and the one after
  //   it, start runs of their own.
  // - A frame takes nothing while what the frame before it did is not on screen yet: after a
  //   frame that took a button's change and whose actions changed what the window shows (they
  //   are carried out after it: `view_changed`), and after a frame in which a window that takes
  //   the pointer appeared only to be measured (one that fits its contents is shown, and under the
  //   pointer, from its second frame). Input made behind a click that opens a dialog reaches the
  //   dialog, as it does when made after the dialog was seen.
  // - Dropped: a Tab pressed while Ctrl is down (the toolkit would switch windows with it, taking
  //   the focus from the draft), and a Tab held as Ctrl goes down lets go; the space typed by a
  //   Space that presses the focused button, its repeats too.
  // The pointer's place and buttons are then the toolkit's as the events so far left them.
  // Compared with the toolkit's own event queue of 1.87 and later (its trickling of fast input),
  // which an upgrade may put in its place: both hand a frame one change of a key or a button, and
  // a press or a turn where it was made. The toolkit's holds a turn of the wheel after a move, and
  // a character after a move or a turn, which this one lets go together. This one holds a
  // button's change after a key that the widgets read or a character, orders only the keys that
  // act on the text against the characters, keeps a chord's modifiers, lets keys go with a move or
  // a turn in one frame, counts double-clicks by when the presses were made (the toolkit's, by its
  // frames' clock), takes nothing while a frame's change is not on screen yet, and has the two
  // drops: an upgrade must keep these.
  // True when events wait: the caller then draws the next frame at once.
  bool feed(ImGuiIO& io);

  // The actions of the frame just drawn changed what the window shows (see feed).
  void view_changed();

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
    std::optional<double> time;  // when a button changed, if known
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
  // Hands the toolkit the events that this frame takes (see feed).
  void take(ImGuiIO& io);
  Reading reading(const ImGuiIO& io, int key) const;
  bool is_modifier(int key) const;

  ModifierKeys modifiers_;
  std::deque<Event> events_;
  bool space_presses_button_ = false;  // the Space that is down was read alone at its press
  // The pointer as the events handed over so far left it: away from the window at first.
  ImVec2 pointer_ = POINTER_AWAY;
  bool buttons_[ImGuiMouseButton_COUNT] = {};
  // When each button was last pressed, for the toolkit's count of clicks.
  std::optional<double> pressed_at_[ImGuiMouseButton_COUNT];
  bool took_button_ = false;  // the last frame took a button's change
  bool hold_ = false;         // the next frame takes nothing
};

}  // namespace velmo_ui::view
