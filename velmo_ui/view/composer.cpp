#include "velmo_ui/view/composer.h"

// Index of this file:
// [SECTION] Wide characters, one list per toolkit context
// [SECTION] Text box state: one per box and toolkit context, dropped with the context
// [SECTION] Composer and points control sizes
// [SECTION] Characters typed, whole
// [SECTION] Text box: keys, typing, the pointer, scrolling and drawing
// [SECTION] Composer: the framed box and Send / Stop
// [SECTION] Points control

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/cursor.h"
#include "base/text.h"
#include "velmo_ui/view/edit_core.h"
#include "velmo_ui/view/per_context.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/scroll_bar.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

namespace {

//-----------------------------------------------------------------------------------------------
// [SECTION] Wide characters, one list per toolkit context
//-----------------------------------------------------------------------------------------------

// A character the toolkit's queue holds as U+FFFD, by its place in that queue.
struct Wide {
  int at;
  char32_t c;
};

// The toolkit empties its queue as a frame ends; the list goes with it.
std::vector<Wide>& wide_characters(ImGuiContext* ctx) {
  static auto* lists = new PerContext<std::vector<Wide>>(
      {{ImGuiContextHookType_EndFramePost, [](ImGuiContext*, std::vector<Wide>& list) { list.clear(); }}});
  return lists->of(ctx);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Text box state: one per box and toolkit context, dropped with the context
//-----------------------------------------------------------------------------------------------

struct BoxState {
  EditCore core;
  std::string synced;             // the text as the box last saw or wrote it
  bool loaded = false;
  float scroll = 0;               // how far the text is scrolled up
  bool dragging = false;          // a press inside the box is being dragged
  bool keep_caret_visible = false;
  std::optional<std::size_t> focus_at;  // asked to take the focus with the cursor there
};

using Boxes = std::map<ImGuiID, std::unique_ptr<BoxState>>;

BoxState& box_state(ImGuiID id) {
  static auto* boxes = new PerContext<Boxes>();
  std::unique_ptr<BoxState>& s = boxes->current()[id];
  if (!s) s = std::make_unique<BoxState>();
  return *s;
}

constexpr theme::Font BOX_FONT = theme::BODY;
constexpr std::string_view THIN_SPACE = "\u2009";

//-----------------------------------------------------------------------------------------------
// [SECTION] Composer and points control sizes
//-----------------------------------------------------------------------------------------------

constexpr float BUTTON_WIDTH = 64;
constexpr float BUTTON_GAP = 8;
constexpr ImU32 BOX_TEXT = theme::rgb(0xE6E6E6);
constexpr ImU32 HINT_COLOUR = theme::rgb(0x9A9A9A);
constexpr ImU32 BOX_STROKE = theme::rgb(0x141414);

bool plain(const ImGuiIO& io) { return !io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper; }

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// Takes a press of the key out of this frame's input: later widgets do not see it.
void consume(ImGuiKey key) {
  const int k = ImGui::GetKeyIndex(key);
  if (k >= 0) ImGui::GetIO().KeysDownDuration[k] = -1.0f;
}

// Gives the box the keyboard focus; a press elsewhere still reaches the widget under it.
void take_focus(ImGuiID id, ImGuiWindow* window) {
  ImGui::SetActiveID(id, window);
  ImGui::SetFocusID(id, window);
  GImGui->ActiveIdAllowOverlap = true;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Characters typed, whole
//-----------------------------------------------------------------------------------------------

void character_arriving(unsigned int code_point) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (ctx == nullptr || code_point <= IM_UNICODE_CODEPOINT_MAX || code_point > 0x10FFFF) return;
  wide_characters(ctx).push_back({ImGui::GetIO().InputQueueCharacters.Size,
                                  static_cast<char32_t>(code_point)});
}

std::u32string take_typed_characters() {
  ImGuiIO& io = ImGui::GetIO();
  std::vector<Wide>& wide = wide_characters(ImGui::GetCurrentContext());
  std::u32string out;
  std::size_t k = 0;
  for (int i = 0; i < io.InputQueueCharacters.Size; ++i) {
    char32_t c = io.InputQueueCharacters[i];
    while (k < wide.size() && wide[k].at < i) ++k;
    if (k < wide.size() && wide[k].at == i && c == IM_UNICODE_CODEPOINT_INVALID) c = wide[k].c;
    out += c;
  }
  io.InputQueueCharacters.resize(0);
  wide.clear();
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Text box: keys, typing, the pointer, scrolling and drawing
//-----------------------------------------------------------------------------------------------

TextBoxResult text_box(ImGuiID id, std::string& text, const TextBoxStyle& style) {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  BoxState& s = box_state(id);

  const FontUse use = use_font(BOX_FONT, text);
  const float row_h = use.size;
  const float inner_w = std::max(style.width - style.margin_left - style.margin_right, 1.0f);
  s.core.set_layout(use.font, use.size, inner_w, row_h);

  // The text may have been changed from outside (an example chosen, a message sent).
  if (!s.loaded || text != s.synced) {
    s.core.set_text(to_code_points(text));
    s.synced = text;
    s.loaded = true;
  }
  // A dialog keeps the keyboard while it shows: the box lets it go, reads no key, and takes it
  // again once the dialog has closed. Asked for meanwhile, the focus waits for that.
  if (style.under_dialog && g.ActiveId == id) ImGui::ClearActiveID();
  if (s.focus_at && !style.under_dialog) {
    s.core.set_cursor(static_cast<int>(*s.focus_at));
    s.focus_at.reset();
    take_focus(id, window);
    ImGui::FocusWindow(window);
    s.keep_caret_visible = true;
  }

  TextBoxResult result;
  bool active = g.ActiveId == id;
  bool changed = false;

  // Nothing else has the focus, or the keyboard moved it here: the box takes it, before it reads
  // the keys, so that what was typed as the focus came free goes into it.
  if (!active && style.want_focus && !style.under_dialog && g.ActiveId == 0 && !io.MouseDown[0] &&
      (keyboard_focus() == 0 || keyboard_focus() == id)) {
    take_focus(id, window);
    active = true;
  }

  // Keys and typing while focused. A plain Enter never reaches the text: it sends.
  if (active) {
    ImGui::KeepAliveID(id);
    g.ActiveIdAllowOverlap = true;  // a press elsewhere reaches the widget under the pointer
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) |
                                 (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
    g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_Home) |
                                   (static_cast<ImU64>(1) << ImGuiKey_End) |
                                   (static_cast<ImU64>(1) << ImGuiKey_PageUp) |
                                   (static_cast<ImU64>(1) << ImGuiKey_PageDown);
    hold_keys(id);
    const bool shortcut = io.ConfigMacOSXBehaviors ? io.KeySuper && !io.KeyCtrl : io.KeyCtrl && !io.KeySuper;
    const bool word = io.ConfigMacOSXBehaviors ? io.KeyAlt : io.KeyCtrl;
    const int shift = io.KeyShift ? EDIT_SHIFT : 0;
    for (ImGuiKey enter : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
      if (!pressed(enter)) continue;
      if (plain(io)) {
        result.enter = true;
        consume(enter);
      } else {
        s.core.type(U'\n');
        changed = true;
      }
    }
    struct Move {
      ImGuiKey key;
      int edit;
      int with_word;
    };
    const Move moves[] = {
        {ImGuiKey_LeftArrow, EDIT_LEFT, EDIT_WORD_LEFT},
        {ImGuiKey_RightArrow, EDIT_RIGHT, EDIT_WORD_RIGHT},
        {ImGuiKey_UpArrow, EDIT_UP, EDIT_UP},
        {ImGuiKey_DownArrow, EDIT_DOWN, EDIT_DOWN},
        {ImGuiKey_Home, EDIT_LINE_START, EDIT_TEXT_START},
        {ImGuiKey_End, EDIT_LINE_END, EDIT_TEXT_END},
        {ImGuiKey_PageUp, EDIT_PAGE_UP, EDIT_PAGE_UP},
        {ImGuiKey_PageDown, EDIT_PAGE_DOWN, EDIT_PAGE_DOWN},
    };
    for (const Move& m : moves) {
      if (pressed(m.key)) {
        s.core.key((word || (io.KeyCtrl && (m.key == ImGuiKey_Home || m.key == ImGuiKey_End))
                        ? m.with_word
                        : m.edit) |
                   shift);
        s.keep_caret_visible = true;
      }
    }
    // BackSpace and Delete take the selection, else a character; with the word key, without a
    // selection, the word before or after the cursor (selected first, as the word moves go).
    const struct {
      ImGuiKey key;
      int edit;
      int word_move;
    } deletes[] = {
        {ImGuiKey_Backspace, EDIT_BACKSPACE, EDIT_WORD_LEFT},
        {ImGuiKey_Delete, EDIT_DELETE, EDIT_WORD_RIGHT},
    };
    for (const auto& d : deletes) {
      if (!pressed(d.key)) continue;
      if (word && !s.core.has_selection()) s.core.key(d.word_move | EDIT_SHIFT);
      s.core.key(d.edit);
      changed = true;
    }
    if (shortcut) {
      if (pressed(ImGuiKey_A)) s.core.select_all();
      if (pressed(ImGuiKey_Z)) {
        s.core.key(io.KeyShift ? EDIT_REDO : EDIT_UNDO);
        changed = true;
      }
      if (pressed(ImGuiKey_Y)) {
        s.core.key(EDIT_REDO);
        changed = true;
      }
      if ((pressed(ImGuiKey_C) || pressed(ImGuiKey_X)) && s.core.has_selection()) {
        ImGui::SetClipboardText(to_utf8(s.core.selected()).c_str());
        if (pressed(ImGuiKey_X)) {
          s.core.cut();
          changed = true;
        }
      }
      if (pressed(ImGuiKey_V)) {
        if (const char* clip = ImGui::GetClipboardText()) {
          std::u32string pasted;
          for (char32_t c : to_code_points(clip)) {
            if (c == U'\r') continue;
            if (c == U'\t' || c == U'\n' || c >= 0x20) pasted += c;
          }
          s.core.paste(pasted);
          changed = true;
        }
      }
    }
    // Characters typed (none while a shortcut is held).
    const std::u32string typed = take_typed_characters();
    if (!shortcut || io.KeyAlt) {
      for (char32_t c : typed) {
        if (c == U'\t' || c == U'\n' || c == U'\r' || c < 0x20 || c == 0x7F) continue;
        s.core.type(c);
        changed = true;
      }
    }
    if (changed) s.keep_caret_visible = true;
  }

  // Layout: rows, the visible height and the frame.
  const std::vector<EditRow> rows = s.core.rows();
  const float content_h = std::max(style.min_height, row_h * static_cast<float>(rows.size()));
  const float visible_h = std::min(content_h, style.max_height);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect frame(pos, ImVec2(pos.x + style.width,
                                 pos.y + visible_h + style.margin_top + style.margin_bottom));
  const ImVec2 text_min(frame.Min.x + style.margin_left, frame.Min.y + style.margin_top);
  const ImRect area(text_min, ImVec2(text_min.x + inner_w, text_min.y + visible_h));
  ImGui::ItemSize(frame.GetSize());
  const bool visible = ImGui::ItemAdd(frame, id);
  if (visible && style.want_focus) tab_stop(id);
  // A text taller than the box has its bar in the frame's right margin, beside the text. It
  // takes the pointer before the box does.
  const float max_scroll = std::max(0.0f, content_h - visible_h);
  s.scroll = std::clamp(s.scroll, 0.0f, max_scroll);
  const ScrollBar bar =
      sense_scroll_bar(ImHashStr("scroll-bar", 0, id), {frame.Max.x, area.Min.y, area.Max.y}, content_h, s.scroll);
  if (bar.to) s.scroll = *bar.to;
  const bool hovered = !style.under_dialog && ImGui::ItemHoverable(frame, id);
  if (hovered) set_cursor(Cursor::Text);

  if ((hovered || bar.hovered) && io.MouseWheel != 0) {
    s.scroll -= io.MouseWheel * row_h * 3;
  }

  // The pointer: a press inside takes the focus and places the cursor; a press outside (or on
  // the bar) lets the focus go.
  auto local = [&](ImVec2 p) { return ImVec2(p.x - text_min.x, p.y - text_min.y + s.scroll); };
  if (io.MouseClicked[0]) {
    if (hovered) {
      if (!active) {
        take_focus(id, window);
        ImGui::FocusWindow(window);
        active = true;
      }
      const ImVec2 p = local(io.MousePos);
      if (io.MouseDoubleClicked[0]) {
        s.core.select_word_at(p.x, p.y);
      } else if (io.KeyShift) {
        s.core.drag(p.x, p.y);
      } else {
        s.core.click(p.x, p.y);
      }
      s.dragging = true;
    } else if (active) {
      if (g.ActiveId == id) ImGui::ClearActiveID();
      active = false;
    }
  } else if (s.dragging && io.MouseDown[0] && active && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    // A held button moves the selection only as the pointer moves: a word double-clicked stays
    // selected while the button is held still.
    const ImVec2 p = local(io.MousePos);
    s.core.drag(p.x, p.y);
    s.keep_caret_visible = true;
  }
  if (!io.MouseDown[0]) s.dragging = false;

  // Keep the cursor in view.
  int caret_row = 0;
  float caret_x = 0;
  s.core.cursor_place(&caret_row, &caret_x);
  const float caret_y = row_h * static_cast<float>(caret_row);
  if (s.keep_caret_visible) {
    if (caret_y < s.scroll) s.scroll = caret_y;
    if (caret_y + row_h > s.scroll + visible_h) s.scroll = caret_y + row_h - visible_h;
    s.keep_caret_visible = false;
  }
  s.scroll = std::clamp(s.scroll, 0.0f, max_scroll);

  if (changed) {
    s.synced = s.core.utf8();
    text = s.synced;
    ImGui::MarkItemEdited(id);
  }

  Response r;
  r.id = id;
  r.min = frame.Min;
  r.max = frame.Max;
  r.hovered = hovered;
  r.focused = active;
  r.enabled = !scope_disabled();
  record_widget(Role::Other, style.hint, r);
  result.focused = active;
  result.min = frame.Min;
  result.max = frame.Max;
  if (!visible) return result;

  // Drawing: the frame, the selection, the text or the hint, the cursor, the scroll bar.
  ImDrawList* dl = window->DrawList;
  dl->AddRectFilled(frame.Min, frame.Max, faded(style.fill), style.radius);
  dl->AddRect(frame.Min, frame.Max, faded(style.stroke), style.radius, 0, 1.0f);
  dl->PushClipRect(ImVec2(area.Min.x - 2, area.Min.y), ImVec2(area.Max.x + 2, area.Max.y), true);
  const std::u32string& cps = s.core.text();
  if (cps.empty()) {
    // The hint itself fits 3 points inside the text's width; the thin space goes before it.
    const std::string hint = std::string(THIN_SPACE) + fit_one_line(style.hint, BOX_FONT, inner_w - 3);
    paint_text(dl, text_min, hint, BOX_FONT, style.hint_colour);
  } else {
    const int sel_min = s.core.selection_min(), sel_max = s.core.selection_max();
    const float top_visible = s.scroll, bottom_visible = s.scroll + visible_h;
    std::string line;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const float y0 = row_h * static_cast<float>(i);
      if (y0 + row_h < top_visible || y0 > bottom_visible) continue;
      const EditRow& row = rows[i];
      const float y = text_min.y + y0 - s.scroll;
      const int end = row.begin + row.count;
      if (active && sel_min < sel_max && sel_min < end && sel_max > row.begin) {
        const float x0 = s.core.x_in_row(row, std::max(sel_min, row.begin));
        float x1 = s.core.x_in_row(row, std::min(sel_max, end));
        if (sel_max >= end && end > row.begin && cps[static_cast<std::size_t>(end - 1)] == U'\n') {
          x1 += 4;  // the selected line break
        }
        dl->AddRectFilled(ImVec2(text_min.x + x0, y), ImVec2(text_min.x + x1, y + row_h),
                          faded(theme::SELECTION_FILL));
      }
      int shown_end = end;
      if (shown_end > row.begin && cps[static_cast<std::size_t>(shown_end - 1)] == U'\n') --shown_end;
      line = to_utf8(std::u32string_view(cps).substr(static_cast<std::size_t>(row.begin),
                                                      static_cast<std::size_t>(shown_end - row.begin)));
      dl->AddText(use.font, use.size, ImVec2(text_min.x, y), faded(style.colour), line.data(),
                  line.data() + line.size());
    }
  }
  if (active) {
    const float x = text_min.x + caret_x;
    const float y = text_min.y + caret_y - s.scroll;
    dl->AddLine(ImVec2(x, y), ImVec2(x, y + row_h), faded(theme::TEXT_CURSOR),
                theme::TEXT_CURSOR_WIDTH);
  }
  dl->PopClipRect();
  paint_scroll_bar(bar, s.scroll);
  return result;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Composer: the framed box and Send / Stop
//-----------------------------------------------------------------------------------------------

ImGuiID composer_id() { return ImHashStr("velmo-composer-text"); }

void focus_composer_at(std::size_t chars) { box_state(composer_id()).focus_at = chars; }

std::string_view composer_hint(const ComposerInput& in) {
  switch (in.stage) {
    case SignInStage::SignedOut:
    case SignInStage::SigningIn:
    case SignInStage::CodeShown: return "Sign in to chat with Velmo";
    default: break;
  }
  if (!in.photo_open) return "Waiting for a photo\u2026";
  return "Ask Velmo to edit this photo, or ask about it";
}

bool send_enabled(const ComposerInput& in) {
  if (in.work != Work::Idle || !in.photo_open || !can_send(in.stage) || in.text == nullptr) {
    return false;
  }
  const std::u32string cps = to_code_points(*in.text);
  for (char32_t c : cps) {
    if (!velmo::text::is_white_space(c)) return true;
  }
  return false;
}

void message_box(const ComposerInput& in, Actions& actions) {
  std::string scratch;
  std::string& text = in.text != nullptr ? *in.text : scratch;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = std::max(avail - BUTTON_WIDTH - BUTTON_GAP, 24.0f);

  ImGui::BeginGroup();
  TextBoxStyle style;
  style.width = width;
  style.fill = theme::TEXT_EDIT_BG;
  style.stroke = BOX_STROKE;
  style.colour = BOX_TEXT;
  style.hint = composer_hint(in);
  style.hint_colour = HINT_COLOUR;
  style.want_focus = in.photo_open && !in.viewer_open;
  style.under_dialog = in.dialog_open;
  const TextBoxResult box = text_box(composer_id(), text, style);

  // The button: 64 by 24, 8 to the right of the frame, level with its bottom.
  const bool turn = in.work == Work::Turn || in.work == Work::Stopping;
  const bool enabled = turn ? in.work == Work::Turn : send_enabled(in);
  ImGui::SetCursorScreenPos(ImVec2(box.max.x + BUTTON_GAP, box.max.y - 24));
  ImGui::BeginDisabled(!enabled);
  bool clicked = false;
  {
    std::optional<Emphasised> emphasised;
    if (enabled) emphasised.emplace();
    clicked = Push{.text = turn ? "Stop" : "Send", .min_width = BUTTON_WIDTH, .height = 24}
                  .show()
                  .clicked;
  }
  ImGui::EndDisabled();
  ImGui::EndGroup();
  if (clicked && enabled) {
    if (turn) {
      actions.push_back({Action::Stop{}});
    } else {
      actions.push_back({Action::Send{}});
      clear_keyboard_focus();  // the button turns to Stop: what is typed next goes to the box
    }
  }
  if (box.enter) actions.push_back({Action::Send{}});
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Points control
//-----------------------------------------------------------------------------------------------

void points_control(const PointsInput& in, Actions& actions) {
  const std::size_t n = in.waiting;
  const float room =
      ImGui::GetContentRegionAvail().x - (n > 0 ? POINTS_ROOM_WITH : POINTS_ROOM_WITHOUT);
  const std::string label = widest_fitting(points_choices(n), theme::BUTTON, room);
  const bool enabled =
      in.photo_open && (in.waiting_image || in.transcript_has_image || in.work == Work::Idle);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  const Corners left_only{3, 0, 0, 3};
  if (Push{.text = label, .height = 24, .radius = n > 0 ? left_only : Corners::all(3),
           .icon = PushIcon::Point}
          .show()
          .clicked &&
      enabled) {
    actions.push_back({Action::MarkPoints{}});
  }
  if (n > 0) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() - 1);  // the two buttons overlap by a point
    const Response drop = Push{.text = "Remove the points",
                               .min_width = 24,
                               .height = 24,
                               .radius = {0, 3, 3, 0},
                               .icon = PushIcon::Cross,
                               .icon_only = true}
                              .show();
    if (drop.hovered) theme::tip("Remove the points");
    if (drop.clicked && enabled) actions.push_back({Action::DropPoints{}});
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
}

}  // namespace velmo_ui::view
