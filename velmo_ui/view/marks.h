// Marks painted over images: the diamond of a marked point, the ring of a measured spot, and the
// number badges beside them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace velmo_ui::view {

// A diamond with half-diagonal r around a centre, filled with the colour. When outlined, a black
// diamond behind it shows as a border of width w.
void point_mark(ImDrawList* dl, ImU32 colour, bool outlined, ImVec2 centre, float r, float w);

// A black rectangle with corner radius 3 and, unless empty, the text in white at its top-left +
// (3, −1), at 11 points.
void number_badge(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view text);

// The sizes of marks: small on thumbnails, large in the viewer.
struct MarkSizes {
  float w;  // stroke width
  float r;  // point half-diagonal
  float t;  // spot ring radius
  float a;  // spot ring line
};
MarkSizes mark_sizes(bool large);

// Where the badge of mark `index` goes: its top-left corner. The eight places around the mark
// are tried in order, and the first that lies inside the image (shrunk by 2), clear of the
// other marks and nearer its own mark than any other wins; failing that the first inside and
// clear, the first inside, the first of all.
ImVec2 badge_place(const std::vector<ImVec2>& marks, std::size_t index, ImVec2 badge,
                   ImVec2 image_min, ImVec2 image_max, bool as_points, bool large,
                   std::optional<std::size_t> highlighted);

// Marks and their numbers (from 1) over an image drawn in [image_min, image_max]: positions are
// fractions of the image; points are outlined white diamonds (the highlighted one half again as
// large), spots white rings on black.
void paint_spots(ImDrawList* dl, ImVec2 image_min, ImVec2 image_max,
                 const std::vector<ImVec2>& positions, bool as_points, bool large,
                 std::optional<std::size_t> highlighted);

}  // namespace velmo_ui::view
