#include "velmo_ui/view/rows.h"

// Index of this file:
// [SECTION] Marks: the glyphs and the mark line
// [SECTION] Thumbnails
// [SECTION] Rows by kind

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <imgui_internal.h>

#include "base/text.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/marks.h"
#include "velmo_ui/view/measure.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/welcome.h"

namespace velmo_ui::view {

namespace {

constexpr ImU32 GREEN = theme::rgb(0x86B86F);
constexpr ImU32 AMBER = theme::rgb(0xD9A441);
constexpr ImU32 MARK_GREY = theme::rgb(0xB5B5B5);
constexpr float MARK_STROKE = 1.5f;
constexpr float SLOT_W = 16, SLOT_H = 17;
constexpr theme::Font MARK_FONT{12, theme::Family::Proportional};
constexpr float MARK_LINE = 17;

constexpr ImU32 BUBBLE_FILL = theme::rgb(0x3C3C3C);
constexpr float BUBBLE_LEFT = 12, BUBBLE_RIGHT = 12, BUBBLE_TOP = 10, BUBBLE_BOTTOM = 6;
constexpr float BUBBLE_RADIUS = 3;
constexpr ImU32 BUBBLE_TEXT = theme::rgb(0xE6E6E6);
constexpr ImU32 ANSWER_TEXT = theme::rgb(0xD0D0D0);
constexpr float PARAGRAPH_GAP = 4;

constexpr float IMAGE_HEIGHT = 140;
constexpr theme::Font REASON_FONT{12, theme::Family::Proportional};
constexpr float REASON_LINE = 17;
constexpr ImU32 SUMMARY_COLOUR = theme::rgb(0x9A9A9A);

constexpr ImU32 UNAVAILABLE = theme::rgb(0x9A9A9A);
constexpr ImU32 OUTLINE = theme::rgb(0x141414);
constexpr ImU32 OUTLINE_HOVERED = theme::rgb(0x808080);
constexpr float OUTLINE_WIDTH = 1;
constexpr float ROW_THUMB_RADIUS = 3;


std::string_view trim(std::string_view s) {
  const std::u32string cps = velmo::text::decode(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && velmo::text::is_white_space(cps[b])) ++b;
  while (e > b && velmo::text::is_white_space(cps[e - 1])) --e;
  // Back to byte offsets: count the bytes of the code points skipped.
  std::size_t lead = 0, tail = 0;
  for (std::size_t i = 0; i < b; ++i) {
    std::string tmp;
    velmo::text::append_utf8(tmp, cps[i]);
    lead += tmp.size();
  }
  for (std::size_t i = e; i < cps.size(); ++i) {
    std::string tmp;
    velmo::text::append_utf8(tmp, cps[i]);
    tail += tmp.size();
  }
  if (lead + tail >= s.size()) return {};
  return s.substr(lead, s.size() - lead - tail);
}

// Pixels per point on each axis (1 where the platform gives none).
ImVec2 pixel_scale() {
  const ImVec2 s = ImGui::GetIO().DisplayFramebufferScale;
  return ImVec2(s.x > 0 ? s.x : 1, s.y > 0 ? s.y : 1);
}

// The rectangle with each edge moved to the nearest pixel boundary.
ImRect on_whole_pixels(const ImRect& r) {
  const ImVec2 s = pixel_scale();
  auto snap = [](float v, float scale) { return std::round(v * scale) / scale; };
  return ImRect(snap(r.Min.x, s.x), snap(r.Min.y, s.y), snap(r.Max.x, s.x), snap(r.Max.y, s.y));
}

// While it lives, the smoothing of edges in `dl` is one pixel wide. The toolkit smooths over one
// point, two pixels on a screen of twice the density: a thumbnail's edge and its outline would
// blur across them.
class PixelFringe {
 public:
  explicit PixelFringe(ImDrawList* dl) : dl_(dl), saved_(dl->_FringeScale) {
    const ImVec2 s = pixel_scale();
    dl_->_FringeScale = 1 / std::max(s.x, s.y);
  }
  ~PixelFringe() { dl_->_FringeScale = saved_; }
  PixelFringe(const PixelFringe&) = delete;
  PixelFringe& operator=(const PixelFringe&) = delete;

 private:
  ImDrawList* dl_;
  float saved_;
};

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Marks: the glyphs and the mark line
//-----------------------------------------------------------------------------------------------

void paint_mark(ImDrawList* dl, MarkKind kind, ImVec2 c) {
  const float cx = c.x, cy = c.y;
  switch (kind) {
    case MarkKind::Applied: {
      const ImVec2 tick[] = {{cx - 4, cy + 0.4f}, {cx - 1.2f, cy + 3.2f}, {cx + 4, cy - 3.2f}};
      dl->AddPolyline(tick, 3, faded(GREEN), ImDrawFlags_None, MARK_STROKE);
      break;
    }
    case MarkKind::NotApplied:
      dl->AddLine(ImVec2(cx - 3.2f, cy + 3.2f), ImVec2(cx + 3.2f, cy - 3.2f), faded(AMBER),
                  MARK_STROKE);
      dl->AddLine(ImVec2(cx - 3.2f, cy - 3.2f), ImVec2(cx + 3.2f, cy + 3.2f), faded(AMBER),
                  MARK_STROKE);
      break;
    case MarkKind::Notice: {
      const ImVec2 a(cx + 0.4f, cy + 1.4f);
      ImVec2 arc[13];
      for (int i = 0; i <= 12; ++i) {
        const float t = IM_PI * (1.0f + static_cast<float>(i) / 12.0f);
        arc[i] = ImVec2(a.x + 3.8f * std::cos(t), a.y + 3.8f * std::sin(t));
      }
      dl->AddPolyline(arc, 13, faded(MARK_GREY), ImDrawFlags_None, MARK_STROKE);
      const ImVec2 p0 = arc[0];
      const ImVec2 head[] = {{p0.x - 1.8f, p0.y - 1.4f}, p0, {p0.x + 1.6f, p0.y - 1.6f}};
      dl->AddPolyline(head, 3, faded(MARK_GREY), ImDrawFlags_None, MARK_STROKE);
      break;
    }
    case MarkKind::Ended:
      dl->AddRectFilled(ImVec2(cx - 2.8f, cy - 2.8f), ImVec2(cx + 2.8f, cy + 2.8f), faded(AMBER), 1);
      break;
    case MarkKind::Measured:
      dl->AddCircle(c, 3.4f, faded(MARK_GREY), 16, MARK_STROKE);
      dl->AddCircleFilled(c, 1, faded(MARK_GREY), 8);
      break;
    case MarkKind::Pointed: point_mark(dl, faded(MARK_GREY), false, c, 4, MARK_STROKE); break;
  }
}

std::string mark_text(std::string_view s) {
  if (!s.empty() && s.back() == '.' && (s.size() < 2 || s[s.size() - 2] != '.')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

Response wrapped_within(const Text& t, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  const float right = window->DC.CursorPos.x + std::max(width, 1.0f);
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = right;
  const Response r = wrapped(t);
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
  return r;
}

void mark_line(MarkKind kind, std::string_view text_in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const float avail = ImGui::GetContentRegionAvail().x;
  paint_mark(window->DrawList, kind, ImVec2(pos.x + 5, pos.y + SLOT_H / 2));
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(pos.x + SLOT_W, pos.y));
  wrapped_within(text(typeset(mark_text(text_in)), MARK_FONT, MARK_GREY).with_line_height(MARK_LINE),
                 avail - SLOT_W);
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(SLOT_W, SLOT_H));
  ImGui::EndGroup();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Thumbnails
//-----------------------------------------------------------------------------------------------

namespace {

// The outline of a thumbnail in `colour`: one point wide inside the rectangle, rounded as the
// thumbnail's corners, on whole pixels when the rectangle is.
void thumb_outline(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour) {
  // A band one point wide along the inside of the edge, its outer edge rounded as the image's
  // corners: stroked along the band's middle and smoothed over one pixel only, so that where the
  // rectangle lies on whole pixels the band's whole pixels take the full colour (one ring of them
  // on a plain screen, two at twice the density) and nothing spills over the image or beyond.
  constexpr float h = OUTLINE_WIDTH / 2;
  const PixelFringe fringe(dl);
  dl->PathRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), ROW_THUMB_RADIUS - h);
  dl->PathStroke(colour, ImDrawFlags_Closed, OUTLINE_WIDTH);
}

}  // namespace

std::optional<Response> thumb_sized(const std::string& file, const RowContext& ctx,
                                    Actions& actions, float height) {
  // The size first: a texture is made only once the image is drawn on screen.
  const Pixels* delivered = ctx.images ? ctx.images(file) : nullptr;
  const std::optional<images::Size> size =
      ctx.textures != nullptr ? ctx.textures->size(file, delivered) : std::nullopt;
  if (!size) {
    label(text("(image not available)", theme::SMALL, UNAVAILABLE));
    return std::nullopt;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float avail = ImGui::GetContentRegionAvail().x;
  float w = height * static_cast<float>(size->width) / static_cast<float>(std::max(size->height, 1u));
  float h = height;
  if (w > avail) {
    w = avail;
    h = static_cast<float>(size->height) * w / static_cast<float>(std::max(size->width, 1u));
  }
  const ImVec2 pos = window->DC.CursorPos;
  // Rows may start between pixels; the image sits on whole ones, for crisp edges and outline.
  const ImRect bb = on_whole_pixels(ImRect(pos, ImVec2(pos.x + w, pos.y + h)));
  const ImGuiID id = window->GetID(file.data(), file.data() + file.size());
  ImGui::ItemSize(ImVec2(w, h));
  Response r;
  r.id = id;
  r.min = bb.Min;
  r.max = bb.Max;
  r.enabled = !scope_disabled();
  if (ctx.measuring || !ImGui::ItemAdd(bb, id) || !ImGui::IsRectVisible(bb.Min, bb.Max)) return r;
  const TexturePtr t = ctx.textures != nullptr ? ctx.textures->file(file, delivered) : nullptr;
  if (!t) return r;  // the file went away since it was measured
  tab_stop(id);
  r.clicked = sense_press(bb.Min, bb.Max, id, &r.hovered, &r.held);
  r.focused = has_keyboard_focus(id);
  const std::size_t slash = file.find_last_of('/');
  record_widget(Role::Image, slash == std::string::npos ? file : file.substr(slash + 1), r);
  ImDrawList* dl = window->DrawList;
  {
    const PixelFringe fringe(dl);
    dl->AddImageRounded(t->id, bb.Min, bb.Max, ImVec2(0, 0), ImVec2(1, 1),
                        faded(theme::rgb(0xFFFFFF)), ROW_THUMB_RADIUS);
  }
  if (r.hovered) {
    set_cursor(Cursor::ZoomIn);
    theme::tip("Click to see it large");
  }
  // Resting, under the pointer, or with the keyboard focus (as a button shows it).
  thumb_outline(dl, bb.Min, bb.Max, faded(r.focused ? theme::FOCUS_BORDER : r.hovered ? OUTLINE_HOVERED : OUTLINE));
  if (r.clicked) actions.push_back({Action::OpenViewer{file}});
  return r;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Rows by kind
//-----------------------------------------------------------------------------------------------

namespace {

void bubble(const rows::Photographer& p) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImVec2 pos = window->DC.CursorPos;
  const float max_text = std::max(0.85f * ImGui::GetContentRegionAvail().x - 24, 1.0f);
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(pos.x + BUBBLE_LEFT, pos.y + BUBBLE_TOP));
  const Response t =
      wrapped_within(text(p.text, theme::BODY, BUBBLE_TEXT).with_line_height(BODY_LINE), max_text);
  const ImVec2 max(t.max.x + BUBBLE_RIGHT, t.max.y + BUBBLE_BOTTOM);
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(max.x - pos.x, max.y - pos.y));
  ImGui::EndGroup();
  splitter.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(pos, max, faded(BUBBLE_FILL), BUBBLE_RADIUS);
  splitter.Merge(dl);
}

void paragraphs(const rows::Assistant& a) {
  std::string_view rest = a.text;
  bool first = true;
  while (true) {
    const std::size_t at = rest.find("\n\n");
    const std::string_view piece = trim(rest.substr(0, at));
    if (!piece.empty()) {
      if (!first) space(PARAGRAPH_GAP);
      first = false;
      wrapped(text(prose(piece), theme::BODY, ANSWER_TEXT).with_line_height(BODY_LINE));
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
}

void shown(const rows::Shown& s, const RowContext& ctx, Actions& actions) {
  if (s.image) thumb_sized(*s.image, ctx, actions, IMAGE_HEIGHT);
  caption(s.whole_image ? "The whole image, current crop outlined" : "Crop proposal (not applied)");
  if (!s.reason.empty()) {
    space(8);
    wrapped(text(s.reason, REASON_FONT, ANSWER_TEXT).with_line_height(REASON_LINE));
  }
  wrapped(text(typeset(s.summary), theme::SMALL, SUMMARY_COLOUR));
}

void measured(const rows::Measured& m, const RowContext& ctx, Actions& actions) {
  if (!m.pointed) {
    mark_line(MarkKind::Measured, measure_words(m.measurements, false));
    space(8);
    measure_row(m.render, m.measurements, false, ctx, actions);
    return;
  }
  space(12);
  ImGui::BeginGroup();
  mark_line(MarkKind::Pointed, measure_words(m.measurements, true));
  space(8);
  measure_row(m.render, m.measurements, true, ctx, actions);
  ImGui::EndGroup();
}

}  // namespace

void row(const RowItem& item, const RowContext& ctx, Actions& actions) {
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, rows::Photographer>) {
          bubble(it);
        } else if constexpr (std::is_same_v<T, rows::Assistant>) {
          paragraphs(it);
        } else if constexpr (std::is_same_v<T, rows::Tool>) {
          mark_line(it.ok ? MarkKind::Applied : MarkKind::NotApplied, it.text);
        } else if constexpr (std::is_same_v<T, rows::Image>) {
          thumb_sized(it.file, ctx, actions, IMAGE_HEIGHT);
          caption(it.caption);
        } else if constexpr (std::is_same_v<T, rows::Shown>) {
          shown(it, ctx, actions);
        } else if constexpr (std::is_same_v<T, rows::Measured>) {
          measured(it, ctx, actions);
        } else if constexpr (std::is_same_v<T, rows::Notice>) {
          mark_line(MarkKind::Notice, it.text);
        } else {
          mark_line(MarkKind::Ended, it.text);
        }
      },
      item);
}

}  // namespace velmo_ui::view
