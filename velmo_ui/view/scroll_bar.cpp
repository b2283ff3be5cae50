/*
 * Draws a floating scroll bar and turns presses and drags on it into a scroll position.
 * handle_span maps the content height and scroll offset to the handle's place on the track.
 * sense_scroll_bar registers the bar, tracks the pointer and proposes a new scroll in `to`, and
 * paint_scroll_bar draws the handle for a given scroll. scroll_bar runs the two in that order.
 * Bars shown are collected per toolkit context and cleared as each new frame begins.
 */
#include "velmo_ui/view/scroll_bar.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/per_context.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

namespace {

// The least a view must scroll for its bar to show.
constexpr float SCROLLS = 1;

float bar_right(const ScrollTrack& track) { return track.right - theme::SCROLL_BAR_OUTER_MARGIN; }

// The bars shown so far in the frame, per toolkit context.
std::vector<ScrollBar>& bars_in_frame() {
  static auto* bars = new PerContext<std::vector<ScrollBar>>(
      {{ImGuiContextHookType_NewFramePre, [](ImGuiContext*, std::vector<ScrollBar>& b) { b.clear(); }}});
  return bars->current();
}

}  // namespace

// The handle's length is the visible share of the track, kept at least the shortest handle (or the
// whole track if that is shorter). Example: visible 600 and content 1800 give length 200; scroll
// 600 of 1200 gives share 0.5 and top 200 below the track's top.
HandleSpan handle_span(const ScrollTrack& track, float content, float scroll) {
  const float visible = std::max(track.length(), 0.0f);
  if (content <= visible) return {track.top, visible};
  const float length =
      std::clamp(visible * visible / content, std::min(theme::SCROLL_HANDLE_SHORTEST, visible), visible);
  const float share = std::clamp(scroll / (content - visible), 0.0f, 1.0f);
  return {track.top + (visible - length) * share, length};
}

ScrollBar sense_scroll_bar(ImGuiID id, const ScrollTrack& track, float content, float scroll) {
  ScrollBar bar;
  bar.id = id;
  bar.track = track;
  bar.content = content;
  const float visible = track.length();
  // An empty track, or content scrolling by less than one point, shows no bar.
  bar.shown = visible > 0 && content - visible >= SCROLLS;
  if (!bar.shown) return bar;
  bar.min = ImVec2(bar_right(track) - theme::SCROLL_BAR_WIDTH, track.top);
  bar.max = ImVec2(track.right, track.bottom);
  // Listed before ItemAdd, so a bar that is clipped still counts as shown.
  bars_in_frame().push_back(bar);
  const ImRect rect(bar.min, bar.max);
  if (!ImGui::ItemAdd(rect, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop)) return bar;
  sense_press(rect.Min, rect.Max, id, &bar.hovered, &bar.held, ImGuiButtonFlags_NoNavFocus);
  if (!bar.held) return bar;

  // Where the pointer holds the handle: where it took it, or its middle after a press on the
  // track, kept in the window's memory while the drag lasts.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const HandleSpan handle = handle_span(track, content, scroll);
  const float y = g.IO.MousePos.y;
  // On the press's first frame, the grab offset is stored: the pointer's place within the handle,
  // or half its length after a press on the track, so the handle's middle comes under the pointer.
  if (g.ActiveIdIsJustActivated) {
    const bool on_handle = y >= handle.top && y < handle.top + handle.length;
    memory->SetFloat(id, on_handle ? y - handle.top : handle.length / 2);
  }
  // When the handle fills the track there is no room to move, and the division below would be by
  // zero.
  const float room = visible - handle.length;
  if (room <= 0) return bar;
  const float top =
      std::clamp(y - memory->GetFloat(id, handle.length / 2), track.top, track.bottom - handle.length);
  // Maps the handle's top back to a scroll: a top at half the room with 1200 to scroll gives 600.
  const float to = (top - track.top) / room * (content - visible);
  if (std::abs(to - scroll) > 0.001f) bar.to = to;
  return bar;
}

void paint_scroll_bar(const ScrollBar& bar, float scroll) {
  if (!bar.shown) return;
  const HandleSpan handle = handle_span(bar.track, bar.content, scroll);
  const float width = bar.hovered || bar.held ? theme::SCROLL_BAR_WIDTH : theme::SCROLL_BAR_FLOATING_WIDTH;
  const float right = bar_right(bar.track);
  Response r;
  r.id = bar.id;
  r.min = ImVec2(right - width, handle.top);
  r.max = ImVec2(right, handle.top + handle.length);
  r.hovered = bar.hovered;
  r.held = bar.held;
  r.enabled = !scope_disabled();
  const ImGuiCol colour = bar.held      ? ImGuiCol_ScrollbarGrabActive
                          : bar.hovered ? ImGuiCol_ScrollbarGrabHovered
                                        : ImGuiCol_ScrollbarGrab;
  ImGui::GetWindowDrawList()->AddRectFilled(r.min, r.max, ImGui::GetColorU32(colour), width / 2);
  record_widget(Role::ScrollBar, "", r);
}

const std::vector<ScrollBar>& scroll_bars_shown() { return bars_in_frame(); }

ScrollBar scroll_bar(ImGuiID id, const ScrollTrack& track, float content, float scroll) {
  ScrollBar bar = sense_scroll_bar(id, track, content, scroll);
  // Painted at the proposed scroll, so the handle follows the pointer in the same frame.
  paint_scroll_bar(bar, bar.to.value_or(scroll));
  return bar;
}

}  // namespace velmo_ui::view
