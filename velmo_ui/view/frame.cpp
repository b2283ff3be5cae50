// Index of this file:
// [SECTION] Column and sizes
// [SECTION] Panels
// [SECTION] The bottom column and its status row
// [SECTION] The shared modal
// [SECTION] The frame

#include "velmo_ui/view/frame.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "velmo_ui/view/chat_banners.h"
#include "velmo_ui/view/composer.h"
#include "velmo_ui/view/dock_controls.h"
#include "velmo_ui/view/header.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/welcome.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

//-----------------------------------------------------------------------------------------------
// [SECTION] Column and sizes
//-----------------------------------------------------------------------------------------------

namespace {

constexpr float COLUMN_MAX = 440;
constexpr float COLUMN_SIDES = 24;
constexpr float STATUS_GAP = 12;      // between the points control and the status or cost line
constexpr float COMPOSER_AFTER = 8;   // between the composer and the status row

using dock::Area;


bool plain_key(ImGuiKey key) {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

void append(Actions& actions, const dock::DockActions& more) {
  for (const auto& a : more) actions.push_back({Action::Dock{a}});
}

}  // namespace

void in_column(const std::function<void()>& body) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = column_width(avail);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + column_indent(avail), start.y));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ending_at(ImGui::GetCursorScreenPos().x + width, body);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

float column_width(float available) { return std::clamp(available - COLUMN_SIDES, 0.0f, COLUMN_MAX); }

float column_indent(float available) {
  return std::floor((available - column_width(available)) / 2);
}

float modal_width(float screen_width) {
  return std::clamp(screen_width - MODAL_SIDES, 0.0f, MODAL_MAX_WIDTH);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Panels
//-----------------------------------------------------------------------------------------------

namespace {

constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void panel(const char* id, ImVec2 min, ImVec2 max, ImU32 fill, ImVec2 margin,
           ImGuiWindowFlags more, PanelEdge edge, const std::function<void()>& body) {
  // The toolkit reads a size of 0 as "fit the contents": an area with no room gets no panel.
  if (max.y - min.y <= 0 || max.x - min.x <= 0) return;
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(ImVec2(max.x - min.x, max.y - min.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  const bool shown = ImGui::Begin(id, nullptr, PANEL_FLAGS | more);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(4);
  // Above any window of the toolkit's own; what is drawn later this frame (tips, the dialog,
  // the handles) goes above the panels.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (shown) body();
  if (edge != PanelEdge::None) {
    // Along the panel's own edge, in its own draw list: over its contents, under whatever lies
    // above the panels. One whole row of pixels at full colour, at any scale: the panel's first
    // or last row as the rasteriser fills it (a row whose centre lies inside the panel), filled
    // without smoothing, where a line 1 point wide would straddle two rows at half strength.
    const float scale = ImGui::GetIO().DisplayFramebufferScale.y > 0 ? ImGui::GetIO().DisplayFramebufferScale.y : 1;
    const float row = edge == PanelEdge::Top ? std::ceil(min.y * scale - 0.5f)
                                             : std::ceil(max.y * scale - 0.5f) - 1;
    const ImVec2 from(min.x, row / scale);
    const ImVec2 to(max.x, (row + 1) / scale);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The clip reaches a pixel beyond the row, so that the renderer's scissor, cut to whole
    // pixels, keeps all of it.
    dl->PushClipRect(ImVec2(from.x, from.y - 1 / scale), ImVec2(to.x, to.y + 1 / scale), false);
    dl->AddRectFilled(from, to, PANEL_SEPARATOR);
    dl->PopClipRect();
  }
  ImGui::End();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The bottom column and its status row
//-----------------------------------------------------------------------------------------------

namespace {

// The row under the composer: the busy line with its spinner, or the cost line, at the right;
// the points control at the left.
void status_row(const FrameInput& in, FrameMemory& memory, Drawn& out) {
  const float row_height = theme::INTERACT_HEIGHT;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float right = top.x + width;
  float left_of_right = right;

  if (in.status) {
    std::string line = *in.status;
    for (std::size_t at = line.find("..."); at != std::string::npos; at = line.find("...", at)) {
      line.replace(at, 3, "\u2026");
    }
    constexpr float spinner_w = 12;
    constexpr float spinner_h = 17;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;  // between the spinner and the line
    // Cut to what the row leaves right of the points control at its narrowest.
    line = fit_one_line(line, STATUS_FONT,
                        width - points_control_least_width(in.points.waiting) - STATUS_GAP - spinner_w - spacing);
    const float w = text_width(line, STATUS_FONT);
    const float h = line_height(STATUS_FONT);
    ImGui::SetCursorScreenPos(ImVec2(right - w, top.y + std::floor((row_height - h) / 2)));
    label(text(line, STATUS_FONT, STATUS_COLOUR));
    left_of_right = right - w - spacing - spinner_w;
    ImGui::SetCursorScreenPos(ImVec2(left_of_right, top.y + std::floor((row_height - spinner_h) / 2)));
    spinner();
  } else {
    // Placed by its width at the last frame; a change of width is set right at the next one.
    const float h = line_height(theme::SMALL);
    const float x = right - memory.cost_width;
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + std::floor((row_height - h) / 2)));
    ImGui::BeginGroup();
    ending_at(x + width, [&] { cost_and_credits(in.cost); });
    ImGui::EndGroup();
    const float drawn = in.cost.words.empty() ? 0 : ImGui::GetItemRectSize().x;
    if (drawn != memory.cost_width) {
      memory.cost_width = drawn;
      out.repaint(0);
    }
    left_of_right = right - drawn;
  }

  ImGui::SetCursorScreenPos(top);
  ending_at(std::max(top.x, left_of_right - STATUS_GAP), [&] {
    ImGui::BeginGroup();
    points_control(in.points, out.actions);
    ImGui::EndGroup();
  });
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, std::max(row_height, ImGui::GetItemRectSize().y)));
}

void bottom_column(FrameInput& in, FrameMemory& memory, Drawn& out) {
  account_banners(in.banners, out.actions);
  update_banner(in.banners, out.actions);
  append(out.actions, dock::banners(*in.dock));
  if (in.switch_notice) switch_banner(*in.switch_notice);
  message_box(in.composer, out.actions);
  space(COMPOSER_AFTER);
  status_row(in, memory, out);
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The shared modal
//-----------------------------------------------------------------------------------------------

namespace {

constexpr ImGuiWindowFlags MODAL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

ModalShown modal(float width, bool escape, std::optional<ModalRect>& last_frame,
                 const std::function<void(bool closing)>& body) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = ImGui::GetIO();
  const bool popup_open =
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  bool closing = escape && !popup_open && plain_key(ImGuiKey_Escape);
  // A click on the backdrop: the backdrop was the window under the pointer, outside the dialog.
  if (last_frame && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && g.HoveredWindow != nullptr &&
      std::string_view(g.HoveredWindow->Name) == BACKDROP_ID && !last_frame->contains(io.MousePos)) {
    closing = true;
  }

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, MODAL_BACKDROP);
  ImGui::Begin(BACKDROP_ID, nullptr, MODAL_FLAGS | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGuiWindow* backdrop = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(backdrop);
  ImGui::End();

  // The dialog: its width fixed, its height fitted to the content, in the middle of the window.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width + 2 * MODAL_MARGIN, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MODAL_MARGIN, MODAL_MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, MODAL_RADIUS);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, MODAL_FILL);
  ImGui::PushStyleColor(ImGuiCol_Border, MODAL_STROKE);
  ImGui::Begin(MODAL_ID, nullptr, MODAL_FLAGS);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  ImGuiWindow* dialog = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(dialog);
  if (g.NavWindow == nullptr || g.NavWindow->RootWindow != dialog) ImGui::FocusWindow(dialog);
  keep_tab_within_window();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ending_at(start.x + width, [&] { body(closing); });
  ImGui::PopStyleVar();
  const ModalRect rect{dialog->Pos, ImVec2(dialog->Pos.x + dialog->Size.x, dialog->Pos.y + dialog->Size.y)};
  // The height of this frame's contents, measured as the toolkit measures them for the next
  // frame's fit; the frame was fitted to the contents of the one before.
  const float content = std::floor(std::max(dialog->DC.CursorMaxPos.y, dialog->DC.IdealMaxPos.y) -
                                   dialog->DC.CursorStartPos.y);
  const bool refitting = content != dialog->ContentSizeIdeal.y;
  ImGui::End();

  theme::paint_shadow(backdrop->DrawList, rect.min, rect.max, MODAL_RADIUS, MODAL_SHADOW);
  last_frame = rect;
  return {closing, refitting};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The frame
//-----------------------------------------------------------------------------------------------

namespace {

void chat_layout(FrameInput& in, FrameMemory& memory, Textures& textures, Area a, Drawn& out) {
  const float width = a.width();

  // The header: exactly 48 high, 80 when compact; the separator along its bottom edge.
  const float header_h = header_compact(width, in.header) ? COMPACT_HEADER_HEIGHT : HEADER_HEIGHT;
  const Area header_area{a.min, ImVec2(a.max.x, a.min.y + header_h)};
  panel(HEADER_ID, header_area.min, header_area.max, HEADER_FILL, ImVec2(0, HEADER_MARGIN_Y),
        ImGuiWindowFlags_NoScrollWithMouse, PanelEdge::Bottom, [&] {
          in_column([&] { header(width, in.header, textures, out.actions); });
        });

  // The bottom panel: as high as its contents at the last frame (at least 20); a change of height
  // is taken up at once by the next frame.
  const float bottom_h = std::max(memory.bottom_height + 2 * BOTTOM_MARGIN_Y, BOTTOM_MIN_HEIGHT);
  const Area bottom_area{ImVec2(a.min.x, std::max(a.max.y - bottom_h, header_area.max.y)), a.max};
  panel(BOTTOM_ID, bottom_area.min, bottom_area.max, BOTTOM_FILL, ImVec2(0, BOTTOM_MARGIN_Y),
        ImGuiWindowFlags_NoScrollWithMouse, PanelEdge::Top, [&] {
          in_column([&] { bottom_column(in, memory, out); });
          const float content = ImGui::GetItemRectSize().y;
          if (content != memory.bottom_height) {
            memory.bottom_height = content;
            out.repaint(0);
          }
        });

  // The transcript: what remains between them, scrolling; nothing when nothing remains. It
  // takes the wheel itself, to glide.
  const Area middle{ImVec2(a.min.x, header_area.max.y), ImVec2(a.max.x, bottom_area.min.y)};
  panel(TRANSCRIPT_ID, middle.min, middle.max, TRANSCRIPT_FILL, ImVec2(0, 0),
        ImGuiWindowFlags_NoScrollWithMouse, PanelEdge::None, [&] {
          RowContext ctx = in.rows;
          ctx.textures = &textures;
          in_column([&] { memory.transcript.draw(in.transcript, ctx, out.actions); });
          if (memory.transcript.wants_frame()) out.repaint(0);
        });
}

// Appends what closing the shown dialog means, unless its contents answered already.
void dialogs(FrameInput& in, FrameMemory& memory, bool escape, Drawn& out) {
  if (std::holds_alternative<NoDialog>(in.dialog)) {
    memory.dialog.reset();
    return;
  }
  const float width = modal_width(ImGui::GetIO().DisplaySize.x);
  const ModalShown shown = modal(width, escape, memory.dialog, [&](bool closing) {
    const std::size_t before = out.actions.size();
    if (auto* account = std::get_if<AccountDialogInput>(&in.dialog)) {
      account->width = width;
      account_dialog(*account, out.actions);
      if (closing && out.actions.size() == before) out.actions.push_back({Action::CloseAccount{}});
    } else if (auto* q = std::get_if<QuestionInput>(&in.dialog)) {
      question_dialog(width, q->title, q->message, q->confirm, out.actions);
      const bool answered = std::any_of(out.actions.begin(), out.actions.end(),
                                        [](const Action& a) { return a.is<Action::Answer>(); });
      if (closing && !answered) out.actions.push_back({Action::Answer{false}});
    } else {
      append(out.actions, dock::dialog(*in.dock, width, closing));
    }
  });
  // Another dialog in the same frame, or contents that grew or shrank: the frame that fits them.
  if (shown.refitting) out.repaint(0);
}

}  // namespace

namespace {

Drawn draw_frame(FrameInput& in, FrameMemory& memory, Textures& textures) {
  Drawn out;
  // The theme's fonts take effect a frame after they are set.
  if (!theme::fonts_ready()) {
    out.repaint(0);
    return out;
  }
  static const dock::DockView no_dock;
  const dock::DockView& dv = in.dock != nullptr ? *in.dock : no_dock;
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  // The window collapsed to its tab (or too small for anything else).
  if (dock::shows_collapsed_tab(display)) {
    const auto tab = dock::collapsed_tab(dv, in.busy);
    append(out.actions, tab.actions);
    if (!dv.collapsed) out.repaint(0);
    if (tab.repaint_after) out.repaint(std::chrono::duration<double>(*tab.repaint_after).count());
    return out;
  }
  if (dv.collapsed) out.repaint(0);  // still growing out of the tab
  // The viewer, the picker or a dialog closed: the keyboard focus goes with it (the toolkit would
  // give it back to the widget that had it before), and the message box takes it.
  const bool dialog_shown = !std::holds_alternative<NoDialog>(in.dialog);
  const FrameMemory::Over over{in.viewer.has_value(), in.viewer && in.picker_open, dialog_shown};
  if ((memory.over.viewer && !over.viewer) || (memory.over.picker && !over.picker) ||
      (memory.over.dialog && !over.dialog)) {
    clear_keyboard_focus();
  }
  memory.over = over;
  in.composer.dialog_open = dialog_shown;
  const bool esc_collapses =
      !in.viewer && !in.question_pending && !in.account_dialog && !dv.dialog_open;
  bool escape_free = true;
  if (in.viewer && plain_key(ImGuiKey_Escape)) {
    escape_free = false;
    out.actions.push_back({Action::CloseViewer{}});
  }

  // The header's Window button appends in its turn.
  if (in.header.dock_present && !in.header.window_button) {
    in.header.window_button = [&] { append(out.actions, dock::header_button(dv)); };
  }

  const auto strip = dock::edge_strip(dv);
  append(out.actions, strip.actions);

  if (in.viewer) {
    // Return is the picker's while no widget is active or has the keyboard focus.
    if (in.picker_open && in.picker_may_finish && !ImGui::IsAnyItemActive() && keyboard_focus() == 0 &&
        plain_key(ImGuiKey_Enter)) {
      out.actions.push_back({Action::DonePoints{}});
    }
    if (in.viewer_layout) in.viewer_layout(strip.rest.min, strip.rest.max, out);
  } else {
    chat_layout(in, memory, textures, strip.rest, out);
  }

  dialogs(in, memory, escape_free, out);
  if (dialog_shown && plain_key(ImGuiKey_Escape)) escape_free = false;

  append(out.actions, dock::handles(dv));

  if (dv.status.is(velmo_ui::dock::controller::DockStatus::Kind::Docked) && dv.status.inside &&
      esc_collapses && escape_free && plain_key(ImGuiKey_Escape)) {
    out.actions.push_back({Action::Dock{{dock::DockAction::Collapse{}}}});
  }
  return out;
}

}  // namespace

Drawn frame(FrameInput& in, FrameMemory& memory, Textures& textures) {
  Drawn out = draw_frame(in, memory, textures);
  // Text of this frame that needs glyphs or a size the atlas lacks was drawn with stand-ins; the
  // atlas takes them in between frames, and the next frame draws the text with them.
  if (const theme::Fonts* fonts = theme::Fonts::current(); fonts != nullptr && fonts->has_pending()) {
    out.repaint(0);
  }
  return out;
}

}  // namespace velmo_ui::view
