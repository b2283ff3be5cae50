/*
 * Draws the Push button. show sizes it from its label and icon, adds it as a toolkit item, senses
 * press, hover and keyboard focus, and records it. It then paints a rounded frame, the icon and
 * the label in colours taken from the current looks. Emphasised brightens fills and label through
 * a looks scope while it lives. Justified raises a shared counter that stretches every button to
 * the row's available width.
 */
#include "velmo_ui/view/push.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "velmo_ui/view/marks.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

constexpr float ICON_ALLOWANCE = 15;  // room for the icon before the label
constexpr float PADDING = 16;         // 8 on each side of the content
constexpr float LEAST_HEIGHT = 24;
constexpr float ICON_STROKE = 1.5f;
constexpr ImU32 QUIET_LABEL = theme::rgb(0xB5B5B5);

// The emphasised look: weak fills of the inactive, hovered and pressed states, and the label.
constexpr ImU32 EMPHASISED_INACTIVE = theme::rgb(0x5E5E5E);
constexpr ImU32 EMPHASISED_HOVERED = theme::rgb(0x767676);
constexpr ImU32 EMPHASISED_ACTIVE = theme::rgb(0x525252);
constexpr ImU32 EMPHASISED_LABEL = theme::rgb(0xE6E6E6);

// Number of live Justified objects. Nested scopes stack, and any count above zero stretches
// buttons.
int g_justified = 0;
// Starts from the current looks, so only fills and label colours change and outlines stay as they
// were.
theme::WidgetLooks emphasised_looks() {
  theme::WidgetLooks l = theme::looks();
  l.inactive.weak_fill = EMPHASISED_INACTIVE;
  l.hovered.weak_fill = EMPHASISED_HOVERED;
  l.active.weak_fill = EMPHASISED_ACTIVE;
  for (theme::WidgetLook* s : {&l.inactive, &l.hovered, &l.active}) s->foreground = EMPHASISED_LABEL;
  return l;
}

// "Send##low" shows as "Send"; a text without "##" shows whole.
std::string_view shown_label(std::string_view text) {
  const std::size_t hashes = text.find("##");
  return hashes == std::string_view::npos ? text : text.substr(0, hashes);
}

// The outline of a rectangle with per-corner radii, as the current path.
void path_rounded(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius) {
  // Each radius is clamped to half the shorter side, so corners never overlap. A 40 by 24
  // rectangle caps every radius at 12, and an inverted rectangle caps them at 0.
  const float most = std::max(0.0f, std::min(max.x - min.x, max.y - min.y) * 0.5f);
  const float nw = std::clamp(radius.nw, 0.0f, most);
  const float ne = std::clamp(radius.ne, 0.0f, most);
  const float se = std::clamp(radius.se, 0.0f, most);
  const float sw = std::clamp(radius.sw, 0.0f, most);
  auto corner = [&](ImVec2 at, ImVec2 centre, float r, int from, int to) {
    if (r <= 0) {
      dl->PathLineTo(at);
    } else {
      dl->PathArcToFast(centre, r, from, to);
    }
  };
  // Quarter arcs on PathArcToFast's twelve-step circle (0 east, 3 south, 6 west, 9 north), taken
  // clockwise from the top left. A zero radius adds only the bare corner point.
  corner(min, ImVec2(min.x + nw, min.y + nw), nw, 6, 9);
  corner(ImVec2(max.x, min.y), ImVec2(max.x - ne, min.y + ne), ne, 9, 12);
  corner(max, ImVec2(max.x - se, max.y - se), se, 0, 3);
  corner(ImVec2(min.x, max.y), ImVec2(min.x + sw, max.y - sw), sw, 3, 6);
}

}  // namespace

void paint_rounded(ImDrawList* dl, ImVec2 min, ImVec2 max, Corners radius, ImU32 fill,
                   ImU32 stroke, float stroke_width) {
  // A colour with zero alpha is skipped, so passing 0 as the fill or the stroke gives an outline
  // alone or a fill alone.
  if ((fill & IM_COL32_A_MASK) != 0) {
    path_rounded(dl, min, max, radius);
    dl->PathFillConvex(fill);
  }
  if ((stroke & IM_COL32_A_MASK) != 0 && stroke_width > 0) {
    // The stroke lies inside the rectangle, so that it stays on whole pixels.
    const float h = stroke_width * 0.5f;
    // Radii shrink by half the stroke, so the inset path keeps its corners concentric with the
    // fill's.
    const Corners inner{std::max(0.0f, radius.nw - h), std::max(0.0f, radius.ne - h),
                        std::max(0.0f, radius.se - h), std::max(0.0f, radius.sw - h)};
    path_rounded(dl, ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), inner);
    dl->PathStroke(stroke, ImDrawFlags_Closed, stroke_width);
  }
}

void paint_icon(ImDrawList* dl, PushIcon icon, ImVec2 c, ImU32 colour) {
  const float x = c.x, y = c.y;
  switch (icon) {
    case PushIcon::Back: {
      const ImVec2 points[] = {{x + 1.4f, y - 3.6f}, {x - 1.8f, y}, {x + 1.4f, y + 3.6f}};
      dl->AddPolyline(points, 3, colour, ImDrawFlags_None, ICON_STROKE);
      break;
    }
    case PushIcon::Point: point_mark(dl, colour, false, c, 4, ICON_STROKE); break;
    case PushIcon::Cross:
      dl->AddLine(ImVec2(x - 2.6f, y - 2.6f), ImVec2(x + 2.6f, y + 2.6f), colour, ICON_STROKE);
      dl->AddLine(ImVec2(x - 2.6f, y + 2.6f), ImVec2(x + 2.6f, y - 2.6f), colour, ICON_STROKE);
      break;
    case PushIcon::Person: {
      constexpr float r = 5.4f;
      dl->AddCircle(ImVec2(x, y - 0.42f * r), 0.36f * r, colour, 16, ICON_STROKE);
      ImVec2 shoulders[13];
      // Angles from pi to 2pi give the upper half of an ellipse below the head, arching up as
      // shoulders.
      for (int k = 0; k <= 12; ++k) {
        const float a = (static_cast<float>(k) / 12.0f + 1.0f) * IM_PI;
        shoulders[k] = ImVec2(x + 0.8f * r * std::cos(a), y + 0.95f * r + 0.6f * r * std::sin(a));
      }
      dl->AddPolyline(shoulders, 13, colour, ImDrawFlags_None, ICON_STROKE);
      break;
    }
    case PushIcon::Window:
      dl->PathRect(ImVec2(x - 5.2f, y - 4.16f), ImVec2(x + 5.2f, y + 4.16f), 1);
      dl->PathStroke(colour, ImDrawFlags_Closed, ICON_STROKE);
      dl->AddLine(ImVec2(x + 5.2f - 3.12f, y - 4.16f), ImVec2(x + 5.2f - 3.12f, y + 4.16f), colour,
                  ICON_STROKE);
      break;
    case PushIcon::Plain: break;
  }
}

float push_width(std::string_view label, PushIcon icon) {
  // Follows show's sizing, but without icon_only, min_width or justification. A plain "Send" gives
  // 16 + 28 = 44.
  const float allowance = icon == PushIcon::Plain ? 0 : ICON_ALLOWANCE;
  return allowance + PADDING + button_text_width(shown_label(label));
}

Response Push::show() const {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const std::string_view label = shown_label(text);

  // Size: the icon allowance, the padding and the label, at least `min_width`; at least 24 high.
  const float g_width = icon_only ? 0 : button_text_width(label);
  const float allowance = icon_only || icon == PushIcon::Plain ? 0 : ICON_ALLOWANCE;
  float width = std::max(allowance + PADDING + g_width, min_width);
  // Under a Justified the width grows to the remaining content width, but never below the natural
  // width.
  if (g_justified > 0) width = std::max(width, ImGui::GetContentRegionAvail().x);
  const float h = std::max(height, LEAST_HEIGHT);

  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + h));
  // A button without a label is known by its place.
  const ImGuiID id = text.empty() ? window->GetIDFromRectangle(bb)
                                  : window->GetID(text.data(), text.data() + text.size());
  ImGui::ItemSize(bb.GetSize());

  Response r;
  r.id = id;
  r.min = bb.Min;
  r.max = bb.Max;
  r.enabled = !scope_disabled();
  // When clipped, the button is neither sensed nor painted, but it is still recorded with its
  // rectangle, id and enabled state.
  const bool visible = ImGui::ItemAdd(bb, id);
  if (visible) {
    tab_stop(id);
    r.clicked = sense_press(bb.Min, bb.Max, id, &r.hovered, &r.held);
    r.focused = has_keyboard_focus(id);
  }
  record_widget(Role::Button, label, r);
  if (!visible) return r;

  // Colours of the state; the focus border; the quiet form.
  const theme::WidgetLooks& looks = theme::looks();
  const theme::WidgetLook& state = r.held ? looks.active : r.hovered ? looks.hovered : looks.inactive;
  ImU32 fill = state.weak_fill;
  ImU32 border = state.outline;
  float border_width = state.outline_width;
  ImU32 fg = state.foreground;
  // Keyboard focus swaps in the 1-wide focus border and the hovered or resting fill and label.
  // While the button is held, the active look stays.
  if (r.focused && !r.held) {
    const theme::WidgetLook& base = r.hovered ? looks.hovered : looks.inactive;
    border = theme::FOCUS_BORDER;
    border_width = 1;
    fill = base.weak_fill;
    fg = base.foreground;
  }
  bool frame = true;
  // A quiet button gets a frame only when hovered or focused; at rest it shows the grey label
  // alone.
  if (quiet && !r.hovered && !r.focused) {
    fg = QUIET_LABEL;
    frame = false;
  }
  ImDrawList* dl = window->DrawList;
  if (frame) paint_rounded(dl, bb.Min, bb.Max, radius, faded(fill), faded(border), border_width);

  // Content: the icon allowance and the label, centred together.
  const ImVec2 centre = bb.GetCenter();
  // The left edge of the icon-and-label block, centred in the button. The icon sits 4 right of it,
  // inside its allowance of 15.
  const float left = centre.x - (allowance + g_width) * 0.5f;
  if (icon != PushIcon::Plain) {
    paint_icon(dl, icon, icon_only ? centre : ImVec2(left + 4, centre.y), faded(fg));
  }
  if (!icon_only && !label.empty()) {
    const float label_height = line_height(theme::BUTTON);
    paint_text(dl, ImVec2(left + allowance, centre.y - label_height * 0.5f), label, theme::BUTTON,
               fg);
  }
  return r;
}

Emphasised::Emphasised() : scope_(emphasised_looks()) {}

Justified::Justified() { ++g_justified; }
Justified::~Justified() { --g_justified; }

}  // namespace velmo_ui::view
