/*
 * Draws a framed banner in two draw-list channels: the body is drawn first on channel 1, with the
 * window's right edges pulled in so it wraps at the right margin. The frame is then filled on
 * channel 0 once the body's bottom is known. The merge puts the frame under the body, and the
 * accent bar, added after the merge, lies over both.
 */
#include "velmo_ui/view/banner.h"

#include <algorithm>

#include <imgui_internal.h>

#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

constexpr float MARGIN_LEFT = 14, MARGIN_RIGHT = 12, MARGIN_TOP = 6, MARGIN_BOTTOM = 12;
constexpr float RADIUS = 3;
constexpr float BAR_WIDTH = 2;

constexpr theme::Font NOTICE_FONT{12, theme::Family::Proportional};
constexpr ImU32 NOTICE_COLOUR = theme::rgb(0xD0D0D0);
constexpr float NOTICE_LINE_HEIGHT = 17;

}  // namespace

void banner(ImU32 fill, ImU32 accent, const std::function<void()>& body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImVec2 start = window->DC.CursorPos;
  // Never less than 26, so the body's right edge stays right of its left edge; from x = 60 with
  // 340 available, the body spans 74 to 388.
  const float width = std::max(ImGui::GetContentRegionAvail().x, MARGIN_LEFT + MARGIN_RIGHT);

  // The body draws over the frame, which is painted once its height is known.
  ImDrawListSplitter splitter;
  // Channel 1 takes the body now; channel 0 is kept for the fill, which needs the body's height.
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);

  // The outer group makes the whole banner, bottom margin included, one item, so the cursor
  // continues below it.
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + MARGIN_LEFT, start.y + MARGIN_TOP));
  // The body's available width ends at the right margin.
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = start.x + width - MARGIN_RIGHT;
  window->ContentRegionRect.Max.x = start.x + width - MARGIN_RIGHT;
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
  const float body_bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos(ImVec2(start.x, body_bottom));
  // Moves the cursor 12 below the body and stretches the outer group to the banner's full width.
  ImGui::Dummy(ImVec2(width, MARGIN_BOTTOM));
  ImGui::EndGroup();

  const ImVec2 min = start;
  const ImVec2 max(start.x + width, body_bottom + MARGIN_BOTTOM);
  // Painted on channel 0, so after the merge the fill lies under the body.
  splitter.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(min, max, faded(fill), RADIUS);
  splitter.Merge(dl);
  // Drawn after the merge, so the 2-wide bar lies over the fill's rounded left edge.
  dl->AddRectFilled(min, ImVec2(min.x + BAR_WIDTH, max.y), faded(accent), RADIUS,
                    ImDrawFlags_RoundCornersLeft);
}

void notice_text(std::string_view text) {
  wrapped(view::text(prose(text), NOTICE_FONT, NOTICE_COLOUR).with_line_height(NOTICE_LINE_HEIGHT));
}

}  // namespace velmo_ui::view
