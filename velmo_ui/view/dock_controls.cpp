// Index of this file:
// [SECTION] Shared pieces
// [SECTION] Status sentence
// [SECTION] The "Window" button
// [SECTION] Notices
// [SECTION] The "Window" dialog
// [SECTION] The tab
// [SECTION] Edge strip and collapsed window
// [SECTION] Drag strips and handles

#include "velmo_ui/view/dock_controls.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/banner.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/scroll_bar.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view::dock {

namespace {

using velmo_ui::dock::controller::DockStatus;
using velmo_ui::dock::settings::Calibration;
using velmo_ui::dock::settings::DockMode;
using Kind = DockStatus::Kind;

//-----------------------------------------------------------------------------------------------
// [SECTION] Shared pieces
//-----------------------------------------------------------------------------------------------

constexpr float BUTTON_HEIGHT = 24;
// This gap separates buttons that share a line; rows set their vertical spacing with dummies.
constexpr float BUTTON_GAP = 8;  // between the buttons of a row

// A `Push` of the row, emphasised when asked; its hover text shown while hovered.
Response push(std::string_view text, bool emphasised, std::string_view hover = {}) {
  // Both branches draw the same button; in the first, an Emphasised is in scope while show runs,
  // which changes its look.
  Response r;
  if (emphasised) {
    Emphasised look;
    r = Push{.text = text, .height = BUTTON_HEIGHT}.show();
  } else {
    r = Push{.text = text, .height = BUTTON_HEIGHT}.show();
  }
  if (r.hovered && !hover.empty()) theme::tip(hover);
  return r;
}

}  // namespace

Area whole_window() {
  const ImGuiIO& io = ImGui::GetIO();
  // The area covers the whole display from the toolkit's origin.
  return Area{ImVec2(0, 0), io.DisplaySize};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Status sentence
//-----------------------------------------------------------------------------------------------

std::string status_sentence(const DockView& dock) {
  const DockStatus& s = dock.status;
  switch (s.kind) {
    case Kind::Free:
      // A Free status while the chosen mode is not Free means docking is wanted but not in effect,
      // hence "for now".
      return dock.settings.mode == DockMode::Free ? "A free window." : "A free window for now.";
    case Kind::NeedsPermission:
      return "Needs Accessibility permission to sit beside Lightroom Classic.";
    case Kind::WaitingForLightroom:
      return "Lightroom Classic isn\u2019t open. Velmo docks beside it when it is.";
    case Kind::Hidden: return "Out of sight while Lightroom Classic\u2019s window is.";
    case Kind::Docked:
      if (s.inside) {
        return dock.settings.mode == DockMode::Sidecar
                   ? "Over Lightroom Classic\u2019s panels: it\u2019s full screen, or there\u2019s "
                     "no room beside it."
                   : "Over Lightroom Classic\u2019s panels.";
      }
      // Docked on the preferred side. Otherwise the opposite side was taken because the preferred
      // one had no room.
      if (s.side == dock.settings.side) return "Docked beside Lightroom Classic.";
      return s.side == Side::Right ? "Docked on the right: there\u2019s no room on the left."
                                   : "Docked on the left: there\u2019s no room on the right.";
  }
  // This is reached only for a kind outside the listed cases, and yields an empty sentence.
  return {};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The "Window" button
//-----------------------------------------------------------------------------------------------

namespace {
constexpr float WINDOW_BUTTON_SIZE = 24;
constexpr float WINDOW_BUTTON_RADIUS = 3;
}  // namespace

DockActions header_button(const DockView& dock) {
  DockActions out;
  // Without a dock controller, no button is drawn and no action is returned.
  if (!dock.present) return out;
  const Response r = Push{.text = "Window",
                          .min_width = WINDOW_BUTTON_SIZE,
                          .height = WINDOW_BUTTON_SIZE,
                          .radius = Corners::all(WINDOW_BUTTON_RADIUS),
                          .icon = PushIcon::Window,
                          .icon_only = true}
                         .show();
  // The tip joins a fixed lead with the current status sentence.
  if (r.hovered) theme::tip("Where Velmo\u2019s window sits. " + status_sentence(dock));
  if (r.clicked) out.push_back({DockAction::OpenDialog{}});
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Notices
//-----------------------------------------------------------------------------------------------

namespace {
constexpr float AFTER_NOTICE = 12;
constexpr float BEFORE_BUTTONS = 8;
}  // namespace

DockActions banners(const DockView& dock) {
  DockActions out;
  if (!dock.present) return out;
  // Only the horizontal spacing is set, for buttons joined with SameLine; vertical gaps come from
  // the dummies.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(BUTTON_GAP, 0));
  // Each notice is a banner holding the text, a gap and the buttons callback, followed by a gap
  // below. The callbacks capture out by reference, so their clicks land in the returned list.
  const auto notice = [](ImU32 accent, std::string_view text, const auto& buttons) {
    banner(BANNER_FILL, accent, [&] {
      notice_text(text);
      ImGui::Dummy(ImVec2(0, BEFORE_BUTTONS));
      buttons();
    });
    ImGui::Dummy(ImVec2(0, AFTER_NOTICE));
  };

  // The three notices are checked independently, so several can show at once, in this order.
  if (dock.status.is(Kind::NeedsPermission)) {
    notice(AMBER_ACCENT,
           "To sit beside Lightroom Classic, Velmo needs Accessibility permission: turn on Velmo "
           "in System Settings \u203A Privacy & Security \u203A Accessibility. Until then it\u2019s "
           "a free window.",
           [&] {
             if (push("Open System Settings", true).clicked) {
               out.push_back({DockAction::OpenAccessibilitySettings{}});
             }
             ImGui::SameLine();
             if (push("Use a free window", false).clicked) {
               out.push_back({DockAction::SetMode{DockMode::Free}});
             }
           });
  }
  if (dock.notice == velmo_ui::dock::controller::DockNotice::LightroomClosed) {
    notice(GREY_ACCENT, "Lightroom Classic closed. Velmo docks beside it again when it opens.", [&] {
      if (push("OK", false).clicked) out.push_back({DockAction::DismissNotice{}});
    });
  }
  if (dock.calibrating) {
    notice(GREY_ACCENT,
           "Drag this window\u2019s top and bottom edges to line up with Lightroom\u2019s panels.",
           [&] {
             if (push("Done", true).clicked) out.push_back({DockAction::EndCalibration{}});
             ImGui::SameLine();
             if (push("Reset", false, "Follow Lightroom\u2019s panels again").clicked) {
               out.push_back({DockAction::ClearCalibration{}});
               // Reset both clears the calibration and ends calibrating, in that order.
               out.push_back({DockAction::EndCalibration{}});
             }
           });
  }
  ImGui::PopStyleVar();
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The "Window" dialog
//-----------------------------------------------------------------------------------------------

namespace {

// These are the horizontal margins taken off the window's content width by dialog_width.
constexpr float DIALOG_MARGINS = 56;
constexpr float DIALOG_MOST_WIDTH = 360;
constexpr ImU32 TITLE_COLOUR = theme::rgb(0xF0F0F0);
constexpr float AFTER_TITLE = 12;
constexpr float ROW_GAP = 12;  // between the label box and the choices
constexpr float AFTER_ROW = 8;
constexpr float ROW_HEIGHT = 24;
constexpr ImU32 ROW_LABEL_COLOUR = theme::rgb(0xB5B5B5);
constexpr float BEFORE_STATUS = 4;
constexpr ImU32 STATUS_COLOUR = theme::rgb(0xD0D0D0);
constexpr float STATUS_LINE_HEIGHT = 19;
constexpr float AFTER_STATUS = 16;

// The label column: as wide as the widest measured label, rounded up.
float label_column() {
  float widest = 0;
  for (std::string_view s : {"Position", "Side", "Height"}) {
    widest = std::max(widest, text_width(s, theme::BODY));
  }
  return std::ceil(std::max(widest, 0.0f));
}

// A row's label, right-aligned and vertically centred in its box; the layout then goes on
// after the box on the same line.
void row_label(std::string_view s, float column) {
  const ImVec2 box = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  const float w = text_width(s, theme::BODY);
  const float h = line_height(theme::BODY);
  // The label is centred in the 24-tall box: a line height of 16 puts it 4 below the box's top.
  ImGui::SetCursorScreenPos(ImVec2(box.x + column - w, box.y + (ROW_HEIGHT - h) * 0.5f));
  label(text(s, theme::BODY, ROW_LABEL_COLOUR));
  // Returning to the box's corner and adding a column-wide, row-tall dummy gives the group the
  // box's size, whatever the label measured.
  ImGui::SetCursorScreenPos(box);
  ImGui::Dummy(ImVec2(column, ROW_HEIGHT));
  ImGui::EndGroup();
  // The row's choices follow on the same line after the gap.
  ImGui::SameLine(0, ROW_GAP);
}

// Draws a row: its label, then `choices`, then the space after it.
template <class F>
void row(std::string_view name, float column, bool disabled, F choices) {
  // Disabling covers both the label and the choices, so a disabled row reads as greyed out
  // throughout.
  ImGui::BeginDisabled(disabled);
  row_label(name, column);
  choices();
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, AFTER_ROW));
}

// A choice of a row: emphasised when chosen; true when clicked. After the first, on the line.
bool choice(std::string_view text, bool chosen, std::string_view hover, bool first) {
  // Only the first choice starts a new position; the rest are joined with the button gap.
  if (!first) ImGui::SameLine(0, BUTTON_GAP);
  return push(text, chosen, hover).clicked;
}

}  // namespace

float dialog_width(float content_width) {
  // The width is the content width minus 56, kept within 0 and 360: 300 gives 244, 500 gives 360,
  // and 40 gives 0.
  return std::clamp(content_width - DIALOG_MARGINS, 0.0f, DIALOG_MOST_WIDTH);
}

DockActions dialog(const DockView& dock, float width, bool closing) {
  DockActions out;
  const auto& s = dock.settings;
  const float column = label_column();
  const bool free = s.mode == DockMode::Free;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginGroup();
  // This zero-height dummy makes the group at least the dialog's width, so later right alignment
  // has an edge to work against.
  ImGui::Dummy(ImVec2(width, 0));  // the dialog's width

  label(text("Window", theme::HEADING, TITLE_COLOUR));
  ImGui::Dummy(ImVec2(0, AFTER_TITLE));

  row("Position", column, false, [&] {
    const struct {
      const char* text;
      DockMode mode;
      const char* hover;
    } modes[] = {
        {"Beside", DockMode::Sidecar, "Beside Lightroom\u2019s window, as tall as its panels"},
        {"Over panels", DockMode::Overlay,
         "Inside Lightroom\u2019s window, over the panel column on that side"},
        {"Free", DockMode::Free, "A window you place yourself"},
    };
    bool first = true;
    for (const auto& m : modes) {
      const bool chosen = s.mode == m.mode;
      // Clicking the mode already chosen emits nothing.
      if (choice(m.text, chosen, m.hover, first) && !chosen) {
        out.push_back({DockAction::SetMode{m.mode}});
      }
      first = false;
    }
  });

  // Side, Height and Collapse are disabled in Free mode, where they have no effect.
  row("Side", column, free, [&] {
    if (choice("Left", s.side == Side::Left, {}, true)) {
      out.push_back({DockAction::SetSide{Side::Left}});
    }
    if (choice("Right", s.side == Side::Right, {}, false)) {
      out.push_back({DockAction::SetSide{Side::Right}});
    }
  });

  row("Height", column, free, [&] {
    bool calibrated = s.calibration.has_value();
    // The first choice is emphasised when there is no calibration; clicking it acts only when a
    // calibration exists to clear.
    if (choice("Lightroom\u2019s panels", !calibrated, {}, true) && calibrated) {
      out.push_back({DockAction::ClearCalibration{}});
      // The local flag is updated so the next button reads as uncalibrated within this same frame.
      calibrated = false;  // this frame's button already reads as without one
    }
    // Calibrating needs a docked window, so the second button is disabled otherwise.
    ImGui::BeginDisabled(!dock.status.is(Kind::Docked));
    if (choice(calibrated ? "Custom\u2026" : "Calibrate\u2026", false,
               "Set the top and bottom by dragging the window\u2019s edges", false)) {
      out.push_back({DockAction::Calibrate{}});
    }
    ImGui::EndDisabled();
  });

  row("Collapse", column, free, [&] {
    const bool on = s.auto_collapse;
    if (choice("Auto", on,
               "Over the panels, shrink to a tab on Lightroom\u2019s edge when you click in "
               "Lightroom",
               true) &&
        !on) {
      out.push_back({DockAction::SetAutoCollapse{true}});
    }
    if (choice("By hand", !on, "Only with the tab or Esc", false) && on) {
      out.push_back({DockAction::SetAutoCollapse{false}});
    }
  });

  ImGui::Dummy(ImVec2(0, BEFORE_STATUS));
  std::string sentence = status_sentence(dock);
  // The width hint is added only when the window is docked beside Lightroom, where its outer edge
  // has a width handle.
  if (dock.status.is(Kind::Docked) && !dock.status.inside) {
    sentence += " Drag its outer edge to change the width.";
  }
  // Wrapping ends at the dialog's right edge, measured from the current layout x.
  ending_at(ImGui::GetCurrentWindow()->DC.CursorPos.x + width, [&] {
    wrapped(text(prose(sentence), theme::BODY, STATUS_COLOUR).with_line_height(STATUS_LINE_HEIGHT));
  });
  ImGui::Dummy(ImVec2(0, AFTER_STATUS));

  // The button row: the permission page when it is missing, then "Close" at the row's right end.
  const float row_left = ImGui::GetCursorScreenPos().x;
  if (dock.status.is(Kind::NeedsPermission)) {
    if (push("Open System Settings", false).clicked) {
      out.push_back({DockAction::OpenAccessibilitySettings{}});
    }
    ImGui::SameLine(0, BUTTON_GAP);
  }
  // Close is right-aligned, but never placed left of where the permission button ended. With a
  // width of 300 and a 60-wide Close it starts at 240; if the permission button already reaches
  // 250, Close starts at 250.
  const float close_left = row_left + width - push_width("Close", PushIcon::Plain);
  ImGui::SetCursorScreenPos(
      ImVec2(std::max(close_left, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
  if (push("Close", true).clicked) out.push_back({DockAction::CloseDialog{}});

  ImGui::EndGroup();
  ImGui::PopStyleVar();

  // When the window asks to close, a close is added only if no other action came from this frame,
  // so a click made in the same frame is kept and the close waits.
  if (closing && out.empty()) out.push_back({DockAction::CloseDialog{}});
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The tab
//-----------------------------------------------------------------------------------------------

namespace {

constexpr ImU32 STRIP_FILL = theme::rgb(0x141414);
constexpr ImU32 TAB_FILL = theme::rgb(0x333333);
constexpr ImU32 TAB_HOVERED = theme::rgb(0x5A5A5A);
constexpr ImU32 TAB_PRESSED = theme::rgb(0x3C3C3C);
constexpr ImU32 CHEVRON = theme::rgb(0xB5B5B5);
constexpr ImU32 CHEVRON_HOVERED = theme::rgb(0xE6E6E6);
constexpr ImU32 SPINNER = theme::rgb(0xB5B5B5);
constexpr ImU32 NEW_REPLY_DOT = theme::rgb(0xE6E6E6);
constexpr float TAB_RADIUS = 3;
constexpr float CHEVRON_STROKE = 1.5f;
constexpr float MARK_Y = 44;  // the spinner's or the dot's centre below the tab's top
constexpr float SPINNER_SIZE = 10;
constexpr float DOT_RADIUS = 3;

// The toolkit's kind of spinner: an arc that turns once a second and breathes in length.
void paint_spinner(ImDrawList* dl, ImVec2 centre, float size, ImU32 colour) {
  constexpr int POINTS = 20;
  const float radius = size * 0.5f - 1.0f;
  const double t = ImGui::GetTime();
  const double start = t * 2 * IM_PI;
  // The start advances a full turn each second. The sweep follows sin(t) between −240° and 240°,
  // so the arc grows, shrinks and reverses its direction.
  const double sweep = 240.0 / 180.0 * IM_PI * std::sin(t);
  ImVec2 points[POINTS];
  for (int i = 0; i < POINTS; ++i) {
    // The 20 points are spread evenly from the start to the end of the sweep, since i / 19 runs
    // from 0 to 1.
    const double a = start + sweep * i / (POINTS - 1);
    points[i] = ImVec2(centre.x + radius * static_cast<float>(std::cos(a)),
                       centre.y + radius * static_cast<float>(std::sin(a)));
  }
  dl->AddPolyline(points, POINTS, colour, ImDrawFlags_None, CHEVRON_STROKE);
}

}  // namespace

Response tab(Area r, Side s, Side t, bool working, bool new_reply) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id is one fixed hash, so the tab keeps the same identity in the edge strip and in the
  // collapsed panel.
  static const ImGuiID id = ImHashStr("velmo-dock-tab");
  const ImRect bb(r.min, r.max);
  ImGui::ItemSize(bb);
  Response out;
  out.id = id;
  out.min = r.min;
  out.max = r.max;
  // The response is enabled unless an enclosing disabled scope is active.
  out.enabled = !scope_disabled();
  // The id is not taken from the window's stack, which would keep it alive each frame: without
  // this a press held longer than a frame would lose the tab, and the click with it.
  ImGui::KeepAliveID(id);
  // When ItemAdd refuses the item, for example because it is clipped, the response returns with
  // nothing hovered, held or clicked.
  if (!ImGui::ItemAdd(bb, id)) return out;
  out.clicked = sense_press(bb.Min, bb.Max, id, &out.hovered, &out.held);
  if (out.hovered) set_cursor(Cursor::Hand);

  ImDrawList* dl = window->DrawList;
  const ImU32 fill = out.held ? TAB_PRESSED : out.hovered ? TAB_HOVERED : TAB_FILL;
  // The rounded corners flip with the side the tab sits on.
  const Corners corners = s == Side::Right ? Corners{TAB_RADIUS, 0, 0, TAB_RADIUS}
                                           : Corners{0, TAB_RADIUS, TAB_RADIUS, 0};
  paint_rounded(dl, r.min, r.max, corners, fill, 0, 0);

  const float c = (r.min.x + r.max.x) * 0.5f;
  const float y0 = r.min.y;
  // With m = 1 the chevron's tip is 3.2 left of its arms, so it points left; m = −1 mirrors it. It
  // points left exactly when s equals t.
  const float m = s == t ? 1.0f : -1.0f;
  const ImVec2 chevron[] = {{c + 1.4f * m, y0 + 16.4f}, {c - 1.8f * m, y0 + 20}, {c + 1.4f * m, y0 + 23.6f}};
  dl->AddPolyline(chevron, 3, out.hovered ? CHEVRON_HOVERED : CHEVRON, ImDrawFlags_None,
                  CHEVRON_STROKE);

  const ImVec2 mark(c, y0 + MARK_Y);
  // The spinner takes precedence over the new-reply dot.
  if (working) {
    paint_spinner(dl, mark, SPINNER_SIZE, SPINNER);
  } else if (new_reply) {
    dl->AddCircleFilled(mark, DOT_RADIUS, NEW_REPLY_DOT, 16);
  }
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Edge strip and collapsed window
//-----------------------------------------------------------------------------------------------

namespace {

constexpr float TAB_TOP = 8;
constexpr float TAB_HEIGHT = 64;
constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoFocusOnAppearing;

// A plain window over the area with a fill, no margin and no stroke; `body` draws inside.
template <class F>
void panel(const char* id, Area a, ImU32 fill, F body) {
  ImGui::SetNextWindowPos(a.min);
  ImGui::SetNextWindowSize(ImVec2(a.width(), a.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  const bool shown = ImGui::Begin(id, nullptr, PANEL_FLAGS);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(4);
  if (shown) body();
  ImGui::End();
}

bool docked_inside(const DockView& dock) {
  return dock.status.is(Kind::Docked) && dock.status.inside;
}

}  // namespace

EdgeStrip edge_strip(const DockView& dock, Area area) {
  // rest starts as the whole area and is narrowed only when the window is docked over the panels.
  EdgeStrip out{{}, area};
  if (!docked_inside(dock)) return out;
  const Side side = dock.status.side;
  Area strip_area = area;
  // The strip takes the docked side and rest keeps the remainder. With an area spanning 0 to 400
  // on the right, the strip is 400 − EDGE_STRIP_WIDTH to 400.
  if (side == Side::Right) {
    strip_area.min.x = area.max.x - EDGE_STRIP_WIDTH;
    out.rest.max.x = strip_area.min.x;
  } else {
    strip_area.max.x = area.min.x + EDGE_STRIP_WIDTH;
    out.rest.min.x = strip_area.max.x;
  }
  panel("##dock-edge-strip", strip_area, STRIP_FILL, [&] {
    const ImVec2 top(strip_area.min.x, strip_area.min.y + TAB_TOP);
    const Area r{top, ImVec2(top.x + EDGE_STRIP_WIDTH, top.y + TAB_HEIGHT)};
    // Passing Side::Left as t makes the chevron point left on a left strip and right on a right
    // strip.
    const Response t = tab(r, side, Side::Left, false, false);
    constexpr std::string_view hover = "Collapse to a tab on Lightroom\u2019s edge (Esc)";
    record_widget(Role::Button, hover, t);
    if (t.hovered) theme::tip(hover);
    if (t.clicked) out.actions.push_back({DockAction::Collapse{}});
  });
  return out;
}

bool shows_collapsed_tab(ImVec2 content_size) {
  return content_size.x < COLLAPSED_BELOW_WIDTH || content_size.y < COLLAPSED_BELOW_HEIGHT;
}

CollapsedTab collapsed_tab(const DockView& dock, bool busy, Area area) {
  CollapsedTab out;
  // When the window is not docked over the panels, the tab is drawn as if on the right.
  const Side side = docked_inside(dock) ? dock.status.side : Side::Right;
  panel("##dock-collapsed", area, STRIP_FILL, [&] {
    const Response t = tab(area, side, Side::Right, busy, dock.new_reply);
    const std::string_view hover = busy             ? "Show Velmo (working\u2026)"
                                   : dock.new_reply ? "Show Velmo (new reply)"
                                                    : "Show Velmo";
    record_widget(Role::Button, hover, t);
    if (t.hovered) theme::tip(hover);
    // Without a dock controller there is nothing to bring to the front.
    if (t.clicked && dock.present) out.actions.push_back({DockAction::BringFront{}});
  });
  // While busy, a repaint is requested so the spinner keeps turning.
  if (busy) out.repaint_after = SPINNER_REPAINT;
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Drag strips and handles
//-----------------------------------------------------------------------------------------------

namespace {

constexpr ImU32 HANDLE = theme::rgb(0x808080);
constexpr float WIDTH_HANDLE = 6;
constexpr float CALIBRATION_HANDLE = 8;

// The pieces of a strip, from the top, that no scroll bar shown in this frame lies under: a press
// on a bar scrolls.
std::vector<Area> around_scroll_bars(Area strip) {
  std::vector<Area> pieces{strip};
  for (const ScrollBar& bar : scroll_bars_shown()) {
    // A bar that does not overlap the strip horizontally leaves the pieces unchanged.
    if (bar.max.x <= strip.min.x || bar.min.x >= strip.max.x) continue;
    std::vector<Area> rest;
    for (const Area& p : pieces) {
      // Each piece is split into its part above the bar and its part below. A piece lying wholly
      // above or below the bar comes through once, unchanged. For example, a strip from 0 to 500
      // with a bar from 100 to 300 gives pieces 0–100 and 300–500.
      if (bar.min.y > p.min.y) rest.push_back({p.min, ImVec2(p.max.x, std::min(p.max.y, bar.min.y))});
      if (bar.max.y < p.max.y) rest.push_back({ImVec2(p.min.x, std::max(p.min.y, bar.max.y)), p.max});
    }
    // Slivers with no height are dropped, such as when a bar starts exactly at a piece's top.
    std::erase_if(rest, [](const Area& p) { return p.height() <= 0; });
    pieces = std::move(rest);
  }
  return pieces;
}

}  // namespace

std::optional<ImVec2> strip(std::string_view name, Area rect, Cursor cursor, bool always_painted) {
  std::optional<ImVec2> out;
  const std::string id = "##" + std::string(name);
  ImGui::SetNextWindowPos(rect.min);
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  // The window has no background; the strip paints itself only when hovered, held or
  // always_painted.
  const bool shown = ImGui::Begin(id.c_str(), nullptr, PANEL_FLAGS | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(4);
  if (shown) {
    // Above every other window, as a foreground layer.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::SetCursorScreenPos(rect.min);
    // An invisible button covers the whole strip, so hover and hold come from a single item.
    ImGui::InvisibleButton(id.c_str(), ImVec2(rect.width(), rect.height()));
    Response r;
    r.id = ImGui::GetItemID();
    r.min = rect.min;
    r.max = rect.max;
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive();
    record_widget(Role::Other, name, r);
    if (r.hovered || r.held) set_cursor(cursor);
    if (r.hovered || r.held || always_painted) {
      ImGui::GetWindowDrawList()->AddRectFilled(rect.min, rect.max, HANDLE);
    }
    // While held, the mouse position is returned every frame; otherwise the result is empty.
    if (r.held) out = ImGui::GetIO().MousePos;
  }
  ImGui::End();
  return out;
}

DockActions handles(const DockView& dock, Area a) {
  DockActions out;
  if (!dock.status.is(Kind::Docked) || !dock.window_frame) return out;
  const auto& w = *dock.window_frame;
  const auto& p = dock.pointer;

  // The width handle: on the edge away from Lightroom's window frame.
  const Side side = dock.status.side;
  // The handle sits on the edge away from Lightroom's frame. Docked beside on the right gives the
  // right edge, and docked over the panels on the right gives the left edge.
  const bool right_edge = (side == Side::Right) != dock.status.inside;
  const Area width_rect =
      right_edge ? Area{ImVec2(a.max.x - WIDTH_HANDLE, a.min.y), a.max}
                 : Area{a.min, ImVec2(a.min.x + WIDTH_HANDLE, a.max.y)};
  // Along the whole height but where a scroll bar floats on the same edge.
  const std::vector<Area> pieces = around_scroll_bars(width_rect);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Each piece needs its own window name: "dock-width", then "dock-width-2", "dock-width-3", and
    // so on.
    const std::string name = i == 0 ? "dock-width" : "dock-width-" + std::to_string(i + 1);
    if (auto q = strip(name, pieces[i], Cursor::ResizeHorizontal, false)) {
      // dock.pointer is used when it is set. Otherwise the x comes from the window frame's x plus
      // the mouse's offset from the area's left edge.
      const double x = p ? p->x : w.x + (q->x - a.min.x);
      // On the right edge, the width is x − w.x. On the left edge, it is the frame's right end
      // minus x. With w.x = 100 and w.w = 300, x = 350 on the right edge and x = 150 on the left
      // edge both give 250.
      out.push_back({DockAction::SetWidth{right_edge ? x - w.x : w.x + w.w - x}});
    }
  }

  // The calibration handles show only while calibrating with a known Lightroom frame.
  if (!dock.calibrating || !dock.target_frame) return out;
  const auto& t = *dock.target_frame;
  // Without a stored calibration, the current offsets are measured from the frames. With t.y = 50,
  // t.h = 800, w.y = 80 and w.h = 700, top is 30 and bottom is 850 − 780 = 70.
  const Calibration now = dock.settings.calibration.value_or(
      Calibration{w.y - t.y, (t.y + t.h) - (w.y + w.h)});
  // This works like the width handle: the y comes from dock.pointer when set, else from the
  // mouse's offset from the area's top.
  const auto pointer_y = [&](ImVec2 q) { return p ? p->y : w.y + (q.y - a.min.y); };

  const Area top{a.min, ImVec2(a.max.x, a.min.y + CALIBRATION_HANDLE)};
  if (auto q = strip("dock-top", top, Cursor::ResizeVertical, true)) {
    // Dragging the top handle sets the top offset from the pointer and keeps the bottom as it is.
    out.push_back({DockAction::SetCalibration{pointer_y(*q) - t.y, now.bottom}});
  }
  const Area bottom{ImVec2(a.min.x, a.max.y - CALIBRATION_HANDLE), a.max};
  if (auto q = strip("dock-bottom", bottom, Cursor::ResizeVertical, true)) {
    // Dragging the bottom handle sets the gap from the pointer to Lightroom's bottom and keeps the
    // top as it is.
    out.push_back({DockAction::SetCalibration{now.top, (t.y + t.h) - pointer_y(*q)}});
  }
  return out;
}

}  // namespace velmo_ui::view::dock
