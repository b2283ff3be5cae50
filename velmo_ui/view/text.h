// Text of the view: typographic clean-up (`prose`, `typeset`), shortening to one line
// (`fit_one_line`, `fit_quoted`), measuring, line breaking, and labels drawn in a given font,
// colour and line height.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

// The line height of wrapping body text (13 points proportional).
inline constexpr float BODY_LINE = 19;

// The no-break space, which keeps a figure and its unit on one line.
inline constexpr std::string_view NO_BREAK_SPACE = "\u00A0";

// A text with its font and colour, and for wrapping text the height of each line (0: the
// font's own).
struct Text {
  std::string text;
  theme::Font font = theme::BODY;
  ImU32 colour = theme::rgb(0xD0D0D0);
  float line_height = 0;

  Text& with_line_height(float h) {
    line_height = h;
    return *this;
  }
};

// The text in a font and colour.
Text text(std::string_view s, theme::Font font, ImU32 colour);

// Straight quotes and apostrophes become curly ones; a hyphen before a digit that starts a
// number becomes the minus sign.
std::string prose(std::string_view s);
// `prose`, then the items of a trailing parenthesised list keep their spaces unbroken, so such
// a list breaks only after its commas.
std::string typeset(std::string_view s);

// The width of a text laid out on one line in a font.
float text_width(std::string_view s, theme::Font font);
// The height of one line of a font.
float line_height(theme::Font font);
// The width of a button label: one line in "inter-medium" at 12 points.
float button_text_width(std::string_view s);

// The text when it fits on one line within the width; else its first words with "…".
std::string fit_one_line(std::string_view s, theme::Font font, float max_width);
// Like `fit_one_line`, keeping curly double quotes balanced.
std::string fit_quoted(std::string_view s, theme::Font font, float max_width);

// One line of a wrapped text, as byte offsets into it.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Breaks a text into lines no wider than the width: after spaces (not no-break spaces), around
// Chinese, Japanese and Korean characters, after hyphens; on a line with none of these, after a
// no-break space; else anywhere; and at every newline.
std::vector<Line> wrap_lines(std::string_view s, theme::Font font, float width);

// A label on one line (no wrapping).
Response label(const Text& t);
// A label that wraps at the available width.
Response wrapped(const Text& t);
// Paints a text on one line with its top-left corner at a point (no layout).
void paint_text(ImDrawList* dl, ImVec2 pos, std::string_view s, theme::Font font, ImU32 colour);

// The baked font for a style and the pixel size to draw it at; notes the text's characters so
// that missing glyphs are added at the next rebuild of the atlas.
struct FontUse {
  ImFont* font;
  float size;
};
FontUse use_font(theme::Font font, std::string_view text_to_draw = {});

// A colour with the scope's opacity applied (a disabled scope fades what it draws).
ImU32 faded(ImU32 colour);

// Runs `body` with the available width ending at `right` (window points), so that wrapping text
// wraps there.
void ending_at(float right, const std::function<void()>& body);

// Vertical room of h points in the current layout.
inline void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

}  // namespace velmo_ui::view
