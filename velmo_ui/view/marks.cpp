#include "velmo_ui/view/marks.h"

#include "velmo_ui/theme.h"

namespace velmo_ui::view {

namespace {

void diamond(ImDrawList* dl, ImVec2 c, float r, ImU32 colour) {
  dl->AddQuadFilled(ImVec2(c.x, c.y - r), ImVec2(c.x + r, c.y), ImVec2(c.x, c.y + r),
                    ImVec2(c.x - r, c.y), colour);
}

}  // namespace

void point_mark(ImDrawList* dl, ImU32 colour, bool outlined, ImVec2 centre, float r, float w) {
  if (outlined) diamond(dl, centre, r + w * 1.4142135f, ImGui::GetColorU32(theme::rgb(0x000000)));
  diamond(dl, centre, r, colour);
}

}  // namespace velmo_ui::view
