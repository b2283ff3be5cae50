// The composer: the framed text box where the photographer writes the next message, with Send
// (or Stop while a turn runs) beside it; and the points control under it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>

#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"

namespace velmo_ui::view {

// Characters typed, whole. The toolkit queues typed characters in 16 bits, so one beyond U+FFFF
// (an emoji) reaches it as U+FFFD; the window's platform layer hands each character it receives
// here as well, before the toolkit queues its own form, and the text box reads them from here.
//
// Notes a character as it arrives, before the toolkit's context queues it.
void character_arriving(unsigned int code_point);
// The characters the toolkit's context queued for this frame, each whole, and empties the queue.
std::u32string take_typed_characters();

// The text box's fixed identifier (the same every frame, whatever window holds it).
ImGuiID composer_id();

// The hint shown while the text box is empty.
std::string_view composer_hint(const ComposerInput& in);
// True when the button reads "Send" and may be pressed.
bool send_enabled(const ComposerInput& in);

// The text box and its button, the whole available width. Edits `*in.text` in place; appends
// Send or Stop from the button and Send for a plain Enter in the text box, in that order.
void message_box(const ComposerInput& in, Actions& actions);

// Gives the text box the keyboard focus with the cursor collapsed after that many characters
// of its text (as the text will be at the next frame).
void focus_composer_at(std::size_t chars);

// The "Mark points" control, or the count of waiting points with a button to drop them.
void points_control(const PointsInput& in, Actions& actions);

// A framed, wrapping text box over `text`: the frame is `width` wide, the text inside its
// margins at least `min_height` and at most `max_height` high (longer text scrolls inside it).
// Drawn at the layout cursor.
struct TextBoxStyle {
  float width = 200;
  float margin_left = 8, margin_right = 8, margin_top = 3, margin_bottom = 3;
  ImU32 fill = 0;
  ImU32 stroke = 0;
  float radius = 3;
  float min_height = 16;
  float max_height = 104;
  ImU32 colour = 0;
  std::string_view hint;
  ImU32 hint_colour = 0;
  bool want_focus = false;  // take the focus when nothing else has it
  bool under_dialog = false;  // a dialog shows over it: it neither takes nor holds the keyboard
};
struct TextBoxResult {
  bool enter = false;    // a plain Enter was pressed while it had the focus
  bool focused = false;  // it has the focus after this frame
  ImVec2 min{0, 0};      // its frame
  ImVec2 max{0, 0};
};
TextBoxResult text_box(ImGuiID id, std::string& text, const TextBoxStyle& style);

}  // namespace velmo_ui::view
