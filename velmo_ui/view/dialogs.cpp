/*
 * Lays out the contents of the account dialog and the question dialog, turning button clicks into
 * actions appended to the caller's list. Both zero the item spacing and place items by screen
 * position. The right-hand buttons are placed by RightToLeft, which steps leftwards from the right
 * edge by each button's width. Each dialog ends by going back to the top of its button row and
 * adding a 24-tall dummy across the full width, so the window's layout sees the row's extent
 * before the style is popped.
 */
#include "velmo_ui/view/dialogs.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "velmo_api_client/defaults.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/rows.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/web.h"

namespace velmo_ui::view {

namespace {

constexpr theme::Font TITLE_FONT{14, theme::Family::Semibold};
constexpr ImU32 TITLE_COLOUR = theme::rgb(0xF0F0F0);
constexpr ImU32 LABEL_COLOUR = theme::rgb(0xB5B5B5);
constexpr ImU32 VALUE_COLOUR = theme::rgb(0xE6E6E6);
constexpr ImU32 WARN_COLOUR = theme::rgb(0xD9A441);
constexpr ImU32 MESSAGE_COLOUR = theme::rgb(0xD0D0D0);
constexpr float ROW_SPACING = 12;
constexpr float BUTTON_SPACING = 8;



// A row of buttons from the right edge leftwards; returns whether each was clicked.
struct RightToLeft {
  float x;
  float y;
  bool first = true;
  // Buttons are placed in call order from right to left. With a right edge at 400, a 60-wide Close
  // goes at 340, then a 70-wide Sign out goes at 340 − 8 − 70 = 262.
  Response add(const Push& p) {
    const float w = std::max(push_width(p.text, p.icon), p.min_width);
    if (!first) x -= BUTTON_SPACING;
    first = false;
    x -= w;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    return p.show();
  }
};

}  // namespace

void account_dialog(const AccountDialogInput& in, Actions& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float left = ImGui::GetCursorScreenPos().x;
  label(text("Velmo account", TITLE_FONT, TITLE_COLOUR));
  space(12);

  float label_w = 0;
  // The label column is the widest label rounded up, so every value starts at the same x.
  for (const AccountRowInput& r : in.rows) label_w = std::max(label_w, text_width(r.label, theme::BODY));
  label_w = std::ceil(label_w);
  for (const AccountRowInput& r : in.rows) {
    const ImVec2 top(left, ImGui::GetCursorScreenPos().y);
    ImGui::BeginGroup();
    // Each label is right-aligned against the column's right edge.
    ImGui::SetCursorScreenPos(ImVec2(top.x + label_w - text_width(r.label, theme::BODY), top.y));
    label(text(r.label, theme::BODY, LABEL_COLOUR).with_line_height(BODY_LINE));
    ImGui::SetCursorScreenPos(ImVec2(top.x + label_w + ROW_SPACING, top.y));
    // A verbatim value, such as an email, skips prose. The value wraps within the width left after
    // the label column and the gap.
    wrapped_within(text(r.verbatim ? r.value : prose(r.value), theme::BODY,
                        r.warn ? WARN_COLOUR : VALUE_COLOUR)
                       .with_line_height(BODY_LINE),
                   in.width - label_w - ROW_SPACING);
    ImGui::EndGroup();
    // The row is at least one body line tall, even when its value draws nothing; a wrapped value
    // pushes it further down.
    const float bottom = std::max(ImGui::GetItemRectMax().y, top.y + BODY_LINE);
    ImGui::SetCursorScreenPos(ImVec2(left, bottom));
  }

  if (in.out_of_credits) {
    space(12);
    wrapped_within(text(in.credits_text, theme::BODY, MESSAGE_COLOUR).with_line_height(BODY_LINE), in.width);
  }
  space(16);

  // Account (or Get credits) and Devices from the left; Close and Sign out from the right.
  const float y = ImGui::GetCursorScreenPos().y;
  {
    Emphasised emphasised;
    // Emphasised lasts only for this block, so only the first button gets the emphasised look.
    const Response r = Push{.text = in.out_of_credits ? "Get credits" : "Account"}.show();
    if (r.hovered) {
      theme::tip(in.out_of_credits
                     ? "Opens your account on " + host() + " to choose a plan or upgrade"
                     : "Opens your account on " + host() + ": your plan, credits and billing");
    }
    if (r.clicked) actions.push_back({Action::OpenPage{"/account"}});
  }
  ImGui::SameLine(0, BUTTON_SPACING);
  const Response devices = Push{.text = "Devices"}.show();
  if (devices.hovered) theme::tip("Opens the devices signed in to your account on " + host());
  if (devices.clicked) actions.push_back({Action::OpenPage{"/account/devices"}});
  // The right-hand row starts at the same y as the left buttons, independent of where their layout
  // left the cursor.
  RightToLeft row{left + in.width, y};
  if (row.add(Push{.text = "Close"}).clicked) actions.push_back({Action::CloseAccount{}});
  if (row.add(Push{.text = "Sign out"}).clicked) actions.push_back({Action::AskSignOut{}});
  // The cursor goes back to the row's top-left, so the dummy reserves exactly one 24-tall row
  // across the width.
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  ImGui::Dummy(ImVec2(in.width, 24));
  ImGui::PopStyleVar();
}

void question_dialog(float width, std::string_view title, std::string_view message,
                     std::string_view confirm_label, Actions& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float left = ImGui::GetCursorScreenPos().x;
  label(text(prose(title), TITLE_FONT, TITLE_COLOUR));
  space(8);
  wrapped_within(text(prose(message), theme::BODY, MESSAGE_COLOUR).with_line_height(BODY_LINE),
                 width);
  space(16);
  const float y = ImGui::GetCursorScreenPos().y;
  RightToLeft row{left + width, y};
  {
    Emphasised emphasised;
    // The confirming button is added first, so it sits at the far right with Cancel to its left.
    if (row.add(Push{.text = confirm_label}).clicked) actions.push_back({Action::Answer{true}});
  }
  if (row.add(Push{.text = "Cancel"}).clicked) actions.push_back({Action::Answer{false}});
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  ImGui::Dummy(ImVec2(width, 24));
  ImGui::PopStyleVar();
}

}  // namespace velmo_ui::view
