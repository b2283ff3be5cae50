// The transcript's rows: the photographer's bubble, the assistant's paragraphs, mark lines (a
// small glyph and grey text) for tool results, notices and ends, image thumbnails with their
// captions, and colour readings with their thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

// The glyph of a mark line.
enum class MarkKind : std::uint8_t { Applied, NotApplied, Notice, Ended, Measured, Pointed };

// Paints a mark's glyph alone around its centre.
void paint_mark(ImDrawList* dl, MarkKind kind, ImVec2 centre);

// The text a mark line shows: a single full stop at the end dropped (an ellipsis kept).
std::string mark_text(std::string_view s);

// One mark line: a 16 by 17 slot with the glyph, then the text, wrapping beside it.
void mark_line(MarkKind kind, std::string_view text);

// A thumbnail of the image file at most `height` high (narrower rooms shrink it), from the
// worker's decoded image, the texture cache or the file itself. A click appends OpenViewer.
// Nothing, and "(image not available)" in its place, when the image cannot be had.
std::optional<Response> thumb_sized(const std::string& file, const RowContext& ctx,
                                    Actions& actions, float height);

// One item of the transcript, the column's available width.
void row(const RowItem& item, const RowContext& ctx, Actions& actions);

// Draws a text wrapping within `width` (rather than the available width).
Response wrapped_within(const Text& t, float width);

}  // namespace velmo_ui::view
