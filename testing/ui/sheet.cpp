/*
 * Lays out a centred column of button, banner and text samples in the current ImGui window, and
 * appends the text of each clicked button to the caller's vector. For the whole draw it narrows
 * the window's work and content rectangles to the column's width, so widgets that wrap or stretch
 * measure against the column rather than the window. At the end it restores both rectangles, then
 * pops the style variable and ends the group, matching the pushes made at the start. There are no
 * early returns, so every call reaches that restore.
 */
#include "testing/ui/sheet.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/banner.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/marks.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"

namespace velmo::testing::ui {

namespace {

using namespace velmo_ui;
using view::Push;
using view::PushIcon;

// The column's greatest width in points; windows narrower than this plus a margin get a narrower
// column.
constexpr float COLUMN = 440;

void button(const Push& p, std::vector<std::string>& clicked) {
  // The recorded string is the text as given, including any "##" suffix.
  if (p.show().clicked) clicked.emplace_back(p.text);
}

// A zero-width Dummy adds only height; with vertical item spacing pushed to 0 below, these gaps
// are the sheet's only vertical spacing.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void heading(const char* s) {
  view::label(view::text(s, theme::HEADING, theme::rgb(0xE6E6E6)));
  gap(6);
}

}  // namespace

void draw_sheet(std::vector<std::string>& clicked, ImTextureID zoom_cursor) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // Leaves 12 points each side, capped at COLUMN: an avail of 560 gives 440, 300 gives 276, and
  // anything under 24 gives 0.
  const float width = std::clamp(avail - 24, 0.0f, COLUMN);
  // Centres the column with whole-point x and a 16-point top margin: (560 - 440) / 2 puts it at x
  // = 60.
  ImGui::SetCursorPos(ImVec2(std::floor((avail - width) / 2), 16));
  ImGui::BeginGroup();
  // Sets 8 points between items placed with SameLine and 0 vertically, so gap() alone controls
  // vertical spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Saves the window's internal right edges so they can be put back at the end; other windows and
  // later drawing would otherwise inherit the narrowed column.
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  // Both edges move to the column's right side, measured from the cursor after SetCursorPos.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = window->DC.CursorPos.x + width;

  heading("Buttons");
  button(Push{"New chat"}, clicked);
  ImGui::SameLine();
  button(Push{"Undo"}, clicked);
  ImGui::SameLine();
  {
    // The braces end this Emphasised object's lifetime right after one button, so only that button
    // is drawn under it.
    view::Emphasised emphasised;
    // "##buttons" keeps the visible label "Sign in" but gives this button an ImGui ID distinct
    // from the banner's "Sign in" button.
    button(Push{"Sign in##buttons"}, clicked);
  }
  ImGui::SameLine();
  button(Push{.text = "Clear all", .quiet = true}, clicked);
  ImGui::SameLine();
  // The test expects this disabled "Try again" to be found before the banner's enabled one, and
  // its click not to be recorded.
  ImGui::BeginDisabled();
  button(Push{"Try again##disabled"}, clicked);
  ImGui::EndDisabled();
  gap(8);
  button(Push{.text = "Back", .icon = PushIcon::Back}, clicked);
  ImGui::SameLine();
  button(Push{.text = "Mark points", .icon = PushIcon::Point}, clicked);
  ImGui::SameLine();
  button(Push{.text = "Window", .icon = PushIcon::Window}, clicked);
  ImGui::SameLine();
  button(Push{.text = "Account", .min_width = 24, .icon = PushIcon::Person, .icon_only = true},
         clicked);
  ImGui::SameLine();
  button(Push{.text = "Remove the points",
              .min_width = 24,
              .radius = {0, 3, 3, 0},
              .icon = PushIcon::Cross,
              .icon_only = true},
         clicked);
  ImGui::SameLine();
  button(Push{.text = "Remove point 1",
              .min_width = 24,
              .icon = PushIcon::Cross,
              .quiet = true,
              .icon_only = true},
         clicked);
  gap(8);
  {
    // Scoped like the Emphasised object above, so only the next button is drawn under it.
    view::Justified justified;
    button(Push{"A button as wide as the column"}, clicked);
  }
  gap(16);

  heading("Banners");
  // The banner's body is a lambda that captures `clicked` by reference, so its buttons record into
  // the same vector.
  view::banner(view::BANNER_FILL, view::AMBER_ACCENT, [&] {
    view::notice_text(
        "Sign in to start editing. New to Velmo? Sign up first. Both open velmo.app in your "
        "browser.");
    gap(8);
    {
      view::Emphasised emphasised;
      button(Push{"Sign in"}, clicked);
    }
    ImGui::SameLine();
    button(Push{"Sign up"}, clicked);
  });
  gap(12);
  view::banner(view::BANNER_FILL, view::GREY_ACCENT, [&] {
    view::notice_text("Velmo 0.9.3 is available.");
    gap(8);
    {
      view::Emphasised emphasised;
      button(Push{"Download"}, clicked);
    }
    ImGui::SameLine();
    button(Push{"Not now"}, clicked);
  });
  gap(12);
  view::banner(view::BANNER_FILL, view::ERROR_ACCENT, [&] {
    view::wrapped(view::text("Velmo couldn\u2019t reach the service. Check your connection, then try "
                             "again; your message is kept.",
                             theme::BODY, theme::rgb(0xD0D0D0))
                      .with_line_height(19));
    gap(8);
    button(Push{"Try again"}, clicked);
  });
  gap(12);
  view::banner(view::BANNER_FILL, view::GREEN_ACCENT, [&] {
    view::notice_text("You're signed in as ana@example.com.");
    gap(8);
    button(Push{"OK"}, clicked);
  });
  gap(12);
  view::banner(view::BANNER_FILL, view::GREY_ACCENT,
               [&] { view::notice_text("DSC_0412.NEF opens when this answer is finished."); });
  gap(16);

  heading("Texts");
  view::wrapped(view::text(view::typeset("Warmed the light and lifted the shadows (Exposure +0.35, "
                                         "Temperature -300 K, Shadows +22, Vibrance +12)"),
                           {12, theme::Family::Proportional}, theme::rgb(0xD0D0D0))
                    .with_line_height(17));
  gap(6);
  view::label(view::text(view::prose("\"Make it pop,\" she said - it's -5 degrees outside."),
                         theme::BODY, theme::rgb(0xD0D0D0)));
  gap(6);
  // One font value is passed to both the fitting and the drawing, so the fitted width is measured
  // in the font that is drawn.
  const theme::Font small = theme::SMALL;
  view::label(view::text(view::fit_one_line("Brighter, warmer, with more contrast", small, 150),
                         small, theme::rgb(0x9A9A9A)));
  // The 24-point gap replaces the 8-point spacing pushed above for this pair only.
  ImGui::SameLine(0, 24);
  view::label(view::text(view::fit_quoted("\u201CMake the sky a deeper blue\u201D", small, 120),
                         small, theme::rgb(0x9A9A9A)));
  gap(6);
  view::label(view::text("Fallback faces: 夕焼けの空 · 日落 · Привет · Ελλάδα · → ✓",
                         theme::BODY, theme::rgb(0xD0D0D0)));
  gap(6);
  view::label(view::text("Heading 14 semibold", theme::HEADING, theme::rgb(0xE6E6E6)));
  ImGui::SameLine(0, 16);
  view::label(view::text("inter-medium 20", {20, theme::Family::Medium}, theme::rgb(0xF0F0F0)));
  gap(10);
  // Point marks: plain and outlined, small and large.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The marks are drawn straight to the draw list in screen coordinates, so the position is taken
  // in screen space. The Dummy below then reserves the same 120 x 28 area so the layout moves past
  // the marks.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(at, ImVec2(at.x + 120, at.y + 28), theme::rgb(0x6F8FA8), 3);
  view::point_mark(dl, theme::rgb(0xFFFFFF), true, ImVec2(at.x + 20, at.y + 14), 6, 1.5f);
  view::point_mark(dl, theme::rgb(0xFFFFFF), true, ImVec2(at.x + 50, at.y + 14), 3.25f, 0.75f);
  view::point_mark(dl, theme::rgb(0xB5B5B5), false, ImVec2(at.x + 80, at.y + 14), 4, 1.5f);
  view::point_mark(dl, theme::rgb(0xFFFFFF), true, ImVec2(at.x + 104, at.y + 14), 9, 1.5f);
  ImGui::Dummy(ImVec2(120, 28));
  // A null texture, which is the default the test uses, leaves the cursor images out.
  if (zoom_cursor != nullptr) {
    // The zoom-in cursor, as it is and three times as large.
    ImGui::SameLine(0, 24);
    const float side = view::ZOOM_IN_SIZE;
    ImGui::Image(zoom_cursor, ImVec2(side, side));
    ImGui::SameLine(0, 16);
    ImGui::Image(zoom_cursor, ImVec2(side * 3, side * 3));
  }

  // Restored before PopStyleVar and EndGroup, in the reverse order of the setup.
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

}  // namespace velmo::testing::ui
