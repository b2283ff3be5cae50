// Marks painted over images: the diamond of a marked point.
#pragma once

#include <imgui.h>

namespace velmo_ui::view {

// A diamond with half-diagonal r around a centre, filled with the colour. When outlined, a black
// diamond behind it shows as a border of width w.
void point_mark(ImDrawList* dl, ImU32 colour, bool outlined, ImVec2 centre, float r, float w);

}  // namespace velmo_ui::view
