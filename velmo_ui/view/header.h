// The header: the open photo's picture, name and facts, whether Lightroom answers, and the
// chat's commands (New chat, Undo, Revert, the account and the window's dock controls).
#pragma once

#include <string>
#include <string_view>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"
#include "velmo_ui/view/textures.h"

namespace velmo_ui::view {

// The header's height: 80 when compact (two rows), else 48.
inline constexpr float HEADER_HEIGHT = 48;
inline constexpr float COMPACT_HEADER_HEIGHT = 80;

// The header's room: the width free for panels minus 24, within 0..440.
float header_room(float free_width);
// True when the room shows the picture in a one-row header (420 points and more).
bool header_wide(float room);
// True when one row cannot hold the photo part and the buttons: the header takes two rows.
bool header_compact(float free_width, const HeaderInput& in);

// The header's contents in the current column: one row, or two when compact. `top` and the
// column's left edge and width come from the layout cursor and the available width.
void header(float free_width, const HeaderInput& in, Textures& textures, Actions& actions);

// The command buttons, right to left from `right`, centred on `centre_y`; returns the left edge
// of the leftmost.
float header_buttons(float right, float centre_y, const HeaderInput& in, Actions& actions);
// The 48-point picture with its top-left corner at `min`.
void header_thumb(ImVec2 min, const HeaderInput& in, Textures& textures);
// The two lines about the photo, `width` wide, starting at `min`.
void header_text(ImVec2 min, float width, const HeaderInput& in);

// The text cut at a character so that it and "…" fit the width (the text when it fits).
std::string cut_to_width(std::string_view s, theme::Font font, float width);

}  // namespace velmo_ui::view
