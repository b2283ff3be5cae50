/*
 * Draws three small chat pieces with the toolkit's immediate-mode calls, each frame: the welcome
 * text with clickable example requests, a busy spinner, and an image caption. welcome places the
 * examples by hand at screen positions and reports a click by appending to the caller's actions.
 * spinner reserves an item and draws straight into the window's draw list.
 */
#include "velmo_ui/view/welcome.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "base/text.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/composer.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

constexpr ImU32 BODY_COLOUR = theme::rgb(0xD0D0D0);
constexpr ImU32 QUIET_COLOUR = theme::rgb(0xB5B5B5);
constexpr ImU32 CAPTION_COLOUR = theme::rgb(0x9A9A9A);
constexpr theme::Font SMALL12{12, theme::Family::Proportional};
constexpr float SMALL_LINE = 17;
constexpr float EXAMPLE_SPACING = 8;

constexpr float SPINNER_W = 12, SPINNER_H = 17, SPINNER_R = 5, SPINNER_STROKE = 1.5f;
constexpr ImU32 SPINNER_TRACK = theme::rgb(0x555555);
constexpr ImU32 SPINNER_ARC = theme::rgb(0xB5B5B5);


}  // namespace

void welcome(Actions& actions) {
  wrapped(text("Hi, I\u2019m Velmo. Tell me how you\u2019d like this photo to look, and I\u2019ll make "
               "the changes in Lightroom while you watch.",
               theme::BODY, BODY_COLOUR)
              .with_line_height(BODY_LINE));
  space(4);
  wrapped(text("I can work on light and colour, crop and straighten, mask the sky, the subject or "
               "someone\u2019s eyes, turn it black and white, or try another profile. Not sure where "
               "to start? Ask what I\u2019d change. Every change is a step in Lightroom\u2019s "
               "History, and Undo takes it back.",
               theme::BODY, BODY_COLOUR)
              .with_line_height(BODY_LINE));
  space(12);
  label(text("Try one:", SMALL12, QUIET_COLOUR));
  space(8);

  // A wrapping row of examples, 8 apart both ways.
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  float x = left;
  float y = ImGui::GetCursorScreenPos().y;
  for (std::string_view example : EXAMPLES) {
    const float w = push_width(example, PushIcon::Plain);
    // A row breaks only when it already holds an example, so one wider than the region still gets
    // a row to itself. For example, with 300 wide, a 200-wide first example leaves x at 208, and a
    // 150-wide next one exceeds 300, so it starts 32 lower.
    if (x > left && x + w > right) {
      x = left;
      y += 24 + EXAMPLE_SPACING;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (Push{.text = example}.show().clicked) {
      actions.push_back({Action::ComposerText{std::string(example)}});
      // The cursor position is the decoded example's length, not the byte count of the
      // string_view.
      focus_composer_at(velmo::text::decode(example).size());
    }
    x += w + EXAMPLE_SPACING;
  }
  // Puts the layout cursor back at the left, under the last 24-high row, since the loop moved it
  // by hand.
  ImGui::SetCursorScreenPos(ImVec2(left, y + 24));
  space(12);
  wrapped(text("Tip: Mark points, under the message box, shows me a spot, like \u201Cthis should be "
               "white\u201D.",
               SMALL12, QUIET_COLOUR)
              .with_line_height(SMALL_LINE));
}

void spinner() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + SPINNER_W, pos.y + SPINNER_H));
  // The size is reserved before ItemAdd so that layout stays the same even when the item is
  // clipped and nothing is drawn.
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  const ImVec2 c = bb.GetCenter();
  ImDrawList* dl = window->DrawList;
  dl->AddCircle(c, SPINNER_R, faded(SPINNER_TRACK), 24, SPINNER_STROKE);
  // The arc turns at 5 radians a second; its 11 points span 10 × 0.16 = 1.6 radians.
  const float a = static_cast<float>(ImGui::GetTime()) * 5.0f;
  ImVec2 arc[11];
  for (int k = 0; k <= 10; ++k) {
    const float t = a + 0.16f * static_cast<float>(k);
    arc[k] = ImVec2(c.x + SPINNER_R * std::cos(t), c.y + SPINNER_R * std::sin(t));
  }
  dl->AddPolyline(arc, 11, faded(SPINNER_ARC), ImDrawFlags_None, SPINNER_STROKE);
}

void caption(std::string_view s) {
  space(2);
  wrapped(text(typeset(s), theme::SMALL, CAPTION_COLOUR));
}

}  // namespace velmo_ui::view
