#include "velmo_ui/view/transcript.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/chat_banners.h"
#include "velmo_ui/view/rows.h"
#include "velmo_ui/view/scroll_bar.h"
#include "velmo_ui/view/welcome.h"

namespace velmo_ui::view {

namespace {

constexpr float COLUMN_MAX = 440;
constexpr float COLUMN_MARGINS = 24;
constexpr float PADDING = 16;
constexpr float AFTER_PREV[5] = {0, 3.5f, 0.5f, 0, 3};
constexpr float BEFORE_CLASS[5] = {0, 2.5f, 0, 2.5f, 2.5f};

// The wheel: a notch scrolls five lines of text, at most two thirds of the view; the view glides
// there at 1,000 points a second, taking 0.1 to 0.3 s.
constexpr float WHEEL_LINES = 5;
constexpr float WHEEL_MOST = 0.67f;
constexpr float GLIDE_SPEED = 1000;
constexpr float GLIDE_SHORTEST = 0.1f;
constexpr float GLIDE_LONGEST = 0.3f;

float round32(float g) { return std::round(g * 32.0f) / 32.0f; }

// A cheap fingerprint of what decides a row's height besides the width.
std::uint64_t fingerprint(const RowItem& item) {
  std::uint64_t h = 1469598103934665603ull ^ item.index();
  auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, rows::Image>) {
          mix(it.file.size());
          mix(it.caption.size());
        } else if constexpr (std::is_same_v<T, rows::Shown>) {
          mix(it.summary.size());
          mix(it.reason.size());
          mix(it.image ? it.image->size() + 1 : 0);
          mix(it.whole_image);
        } else if constexpr (std::is_same_v<T, rows::Measured>) {
          mix(it.measurements.size());
          mix(it.render ? 1 : 0);
          mix(it.pointed);
        } else if constexpr (std::is_same_v<T, rows::Tool>) {
          mix(it.text.size());
          mix(it.ok);
        } else {
          mix(it.text.size());
        }
      },
      item);
  return h;
}

}  // namespace

struct TranscriptView::Scratch {
  const ImGuiContext* context = nullptr;
  std::unique_ptr<ImDrawList> list;
};

TranscriptView::TranscriptView() = default;
TranscriptView::~TranscriptView() = default;
TranscriptView::TranscriptView(TranscriptView&&) noexcept = default;
TranscriptView& TranscriptView::operator=(TranscriptView&&) noexcept = default;

int row_class(const RowItem& item) {
  switch (item.index()) {
    case 0: return 0;              // the photographer
    case 1: return 4;              // the assistant
    case 2: case 6: case 7: return 1;  // tool, notice, end
    case 3: case 4: return 2;      // image, shown
    default: return 3;             // measured
  }
}

float gap_before(int prev, const RowItem& item) {
  if (prev == CLASS_NONE) return 0;
  const int cls = row_class(item);
  if (prev == 1 && cls == 1) return 0;
  if (prev == 0) {
    if (const auto* m = std::get_if<rows::Measured>(&item); m != nullptr && m->pointed) return 1.5f;
  }
  const float base = item.index() == 0 ? 24.0f : 12.0f;
  return round32(base - AFTER_PREV[prev] - BEFORE_CLASS[cls]);
}

float gap_before_error(int prev) {
  if (prev == CLASS_NONE) return 0;
  return round32(12 - AFTER_PREV[prev]);
}

void centred_column(const std::function<void()>& body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = std::clamp(avail - COLUMN_MARGINS, 0.0f, COLUMN_MAX);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + std::floor((avail - width) / 2), start.y));
  ImGui::BeginGroup();
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = window->DC.CursorPos.x + width;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  body();
  ImGui::PopStyleVar();
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
  ImGui::EndGroup();
}

void TranscriptView::draw(const TranscriptInput& in, const RowContext& ctx, Actions& actions) {
  static const std::vector<RowItem> no_items;
  static const std::vector<ErrorRowInput> no_errors;
  const std::vector<RowItem>& items = in.items != nullptr ? *in.items : no_items;
  const std::vector<ErrorRowInput>& errors = in.errors != nullptr ? *in.errors : no_errors;
  ImGuiWindow* window = ImGui::GetCurrentWindow();

  // Stuck to the end until scrolled up; stuck again once scrolled back to the end. A chat that
  // held only the welcome starts at its end once its first row comes.
  const float scroll = ImGui::GetScrollY();
  const float max_scroll = ImGui::GetScrollMaxY();
  const bool welcome_only = items.empty() && errors.empty() && in.photo_open;
  // A glide under way has decided already: it set where the view goes.
  if (!welcome_ && !gliding_) {
    if (stuck_ && scroll < last_max_ - 1 && scroll < max_scroll - 1) stuck_ = false;
    if (!stuck_ && scroll >= max_scroll - 1) stuck_ = true;
  }
  if (welcome_only) {
    if (!welcome_) ImGui::SetScrollY(0);
    stuck_ = true;
  }
  welcome_ = welcome_only;

  // The heights measured hold for this width and these glyphs: a rebuilt atlas draws the
  // characters that were drawn with the stand-in glyph until then at their own widths.
  const float width = ImGui::GetContentRegionAvail().x;
  const theme::Fonts* fonts = theme::Fonts::current();
  const int font_builds = fonts != nullptr ? fonts->builds() : 0;
  if (width != width_ || font_builds != font_builds_) {
    width_ = width;
    font_builds_ = font_builds;
    items_.clear();
    errors_.clear();
  }
  items_.resize(items.size());
  errors_.resize(errors.size());

  // Error rows in the order they are drawn: by their place, then in list order.
  std::vector<std::size_t> order(errors.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::min(errors[a].at, items.size()) < std::min(errors[b].at, items.size());
  });

  const float left = window->DC.CursorPos.x;
  const float top = window->DC.CursorPos.y;
  float y = top + PADDING;
  const float clip_top = window->ClipRect.Min.y;
  const float clip_bottom = window->ClipRect.Max.y;
  drawn_ = 0;
  measured_ = 0;

  if (welcome_only) {
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    ImGui::BeginGroup();
    welcome(actions);
    ImGui::EndGroup();
    y = ImGui::GetItemRectMax().y;
  }

  // Draws a slot at y unless its height is known and it lies outside the view.
  // Lays a slot out at y and returns its height; out of sight, into the scratch list, inert
  // and unrecorded.
  if (!scratch_ || scratch_->context != ImGui::GetCurrentContext()) {
    scratch_ = std::make_unique<Scratch>();
    scratch_->context = ImGui::GetCurrentContext();
    scratch_->list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  }
  RowContext measuring = ctx;
  measuring.measuring = true;
  std::size_t slot_id = 0;
  auto lay_out = [&](bool hidden, const auto& draw_it) {
    ImDrawList* real = window->DrawList;
    std::vector<WidgetInfo>* sink = widget_sink();
    if (hidden) {
      ImDrawList* list = scratch_->list.get();
      list->_ResetForNewFrame();
      list->PushTextureID(ImGui::GetIO().Fonts->TexID);
      list->PushClipRect(window->ClipRect.Min, window->ClipRect.Max);
      window->DrawList = list;
      set_widget_sink(nullptr);
      ImGui::BeginDisabled();
    }
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    ImGui::PushID(static_cast<int>(slot_id));
    ImGui::BeginGroup();
    draw_it(hidden ? measuring : ctx);
    ImGui::EndGroup();
    ImGui::PopID();
    const float h = std::max(ImGui::GetItemRectMax().y - y, 0.0f);
    if (hidden) {
      ImGui::EndDisabled();
      set_widget_sink(sink);
      window->DrawList = real;
    }
    return h;
  };
  // Draws a slot at y unless its height is known and it lies outside the view. A slot whose
  // height is not known and that starts outside the view is first measured out of sight.
  auto slot = [&](Height& cache, std::uint64_t key, const auto& draw_it) {
    ++slot_id;
    const bool known = cache.height >= 0 && cache.key == key;
    auto outside = [&](float h) { return y + h < clip_top || y > clip_bottom; };
    if (known && outside(cache.height)) {
      y += cache.height;
      return;
    }
    if (!known && outside(0)) {
      const float h = lay_out(true, draw_it);
      ++measured_;
      cache = {key, h};
      if (outside(h)) {
        y += h;
        return;
      }
    }
    cache = {key, lay_out(false, draw_it)};
    y += cache.height;
    ++drawn_;
  };

  int prev = CLASS_NONE;
  std::size_t next_error = 0;
  for (std::size_t i = 0; i <= items.size(); ++i) {
    while (next_error < order.size() && std::min(errors[order[next_error]].at, items.size()) == i) {
      const std::size_t k = order[next_error++];
      y += gap_before_error(prev);
      const std::uint64_t key = errors[k].text.size() * 8 + static_cast<std::uint64_t>(errors[k].retry) +
                                (errors[k].link ? 4 : 0);
      slot(errors_[k], key, [&](const RowContext&) { error_row(errors[k], k, in.idle, in.stage, actions); });
      prev = 0;
    }
    if (i == items.size()) break;
    const RowItem& item = items[i];
    y += gap_before(prev, item);
    slot(items_[i], fingerprint(item), [&](const RowContext& c) { row(item, c, actions); });
    prev = row_class(item);
  }
  y += PADDING;
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  ImGui::Dummy(ImVec2(width, 0));
  // The bar floats along the panel's right edge, in the margin beside the column.
  const ImRect view = window->InnerRect;
  const ScrollBar bar =
      scroll_bar(ImGui::GetID("velmo-transcript-bar"), {view.Max.x, view.Min.y, view.Max.y}, y - top, scroll);
  if (bar.to) ImGui::SetScrollY(*bar.to);
  const bool by_hand = scroll_by_hand(scroll, max_scroll, bar);
  // The scroll set here is taken at the next frame; when the end moved, or the bar, a drag or a
  // glide's last step moved the view, that frame is asked for, so that the view gets there
  // without waiting for input. A frame in which nothing moved asks for none.
  const float end = y - top - window->InnerRect.GetHeight();
  const bool follows = stuck_ && !welcome_only && !gliding_ && !dragging_ && !bar.held;
  if (follows) ImGui::SetScrollHereY(1.0f);
  following_ = follows && end != last_end_;
  moved_ = bar.to.has_value() || by_hand;
  last_end_ = end;
  last_max_ = max_scroll;
}

bool TranscriptView::scroll_by_hand(float scroll, float max_scroll, const ScrollBar& bar) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = g.IO;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool hovered = ImGui::IsWindowHovered();

  // The bar, once pressed, has the view to itself.
  if (bar.held) {
    dragging_ = false;
    gliding_ = false;
    return false;
  }
  // A drag that starts on the contents, off every widget and the scroll bar, moves them with
  // the pointer.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hovered && g.HoveredId == 0 &&
      !bar.contains(io.MousePos)) {
    dragging_ = true;
    gliding_ = false;
  }
  if (dragging_ && !io.MouseDown[ImGuiMouseButton_Left]) dragging_ = false;
  if (dragging_) {
    if (io.MouseDelta.y == 0) return false;
    ImGui::SetScrollY(std::clamp(scroll - io.MouseDelta.y, 0.0f, max_scroll));
    return true;
  }

  // A wheel step sets where the view goes, and whether it sticks to the end from now on; it
  // glides there, faster the farther it goes. The glide starts in the frame that took the step:
  // the time before it, however long the window drew nothing, is no part of it.
  const bool stepped = hovered && io.MouseWheel != 0;
  if (stepped) {
    const float step = std::floor(std::min(WHEEL_LINES * window->CalcFontSize(),
                                           window->InnerRect.GetHeight() * WHEEL_MOST));
    const float from = gliding_ ? glide_to_ : scroll;
    glide_to_ = std::clamp(from - io.MouseWheel * step, 0.0f, max_scroll);
    glide_from_ = scroll;
    glide_time_ = 0;
    glide_duration_ = std::clamp(std::abs(glide_to_ - scroll) / GLIDE_SPEED, GLIDE_SHORTEST, GLIDE_LONGEST);
    gliding_ = glide_to_ != scroll;
    stuck_ = glide_to_ >= max_scroll - 1;
  }
  if (gliding_) {
    if (!stepped) glide_time_ += io.DeltaTime;
    const float t = std::min(glide_time_ / glide_duration_, 1.0f);
    const float eased = 1 - (1 - t) * (1 - t) * (1 - t);
    ImGui::SetScrollY(glide_from_ + (glide_to_ - glide_from_) * eased);
    if (t >= 1) gliding_ = false;
    return true;
  }
  return false;
}

}  // namespace velmo_ui::view
