// The texts that count points waiting for the next message, the rule that picks the longest text
// that fits a width, and the least width the points control takes (`points_control_least_width`),
// which the status row's cost and busy lines leave to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_ui/theme.h"

namespace velmo_ui::view {

// "1 point", "3 marked points": the count, the adjective when given, and the noun.
std::string points_words(std::size_t n, std::string_view adjective = {});
// The texts for n waiting points, longest first: "Mark points" alone for none, else the
// sentence that they go with the next message, then the count alone.
std::vector<std::string> points_choices(std::size_t n);
// The first text whose width on one line in the font is at most the width; else the last; with
// no texts, the empty text.
std::string widest_fitting(const std::vector<std::string>& texts, theme::Font font, float width);

// The room the points control takes beside the composer, with points waiting and without.
inline constexpr float POINTS_ROOM_WITH = 55;
inline constexpr float POINTS_ROOM_WITHOUT = 31;
// The least width of the points control for n waiting points: its shortest label and its room.
float points_control_least_width(std::size_t n);

}  // namespace velmo_ui::view
