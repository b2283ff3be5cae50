// Banners: short framed notices with a coloured bar on their left edge, a text and at times a row
// of buttons; and the text style of their notices.
#pragma once

#include <functional>
#include <string_view>

#include <imgui.h>

#include "velmo_ui/theme.h"

namespace velmo_ui::view {

// The background of every banner.
inline constexpr ImU32 BANNER_FILL = theme::rgb(0x464646);
// Accents by meaning: information and progress; something the photographer must do; success;
// errors.
inline constexpr ImU32 GREY_ACCENT = theme::rgb(0x9A9A9A);
inline constexpr ImU32 AMBER_ACCENT = theme::rgb(0xD9A441);
inline constexpr ImU32 GREEN_ACCENT = theme::rgb(0x86B86F);
inline constexpr ImU32 ERROR_ACCENT = theme::rgb(0xE8705F);

// Draws one banner the whole available width: the body runs inside the frame's margins (14 left,
// 12 right, 6 top, 12 bottom) and the accent bar is painted over the frame's left edge. The
// caller adds the space after it.
void banner(ImU32 fill, ImU32 accent, const std::function<void()>& body);

// The body text of a notice: the text after `prose`, 12 points, proportional, #D0D0D0, lines
// 17 points apart, wrapping.
void notice_text(std::string_view text);

}  // namespace velmo_ui::view
