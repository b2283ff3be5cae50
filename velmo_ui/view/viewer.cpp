// Index of this file:
// [SECTION] Geometry
// [SECTION] What the viewer reads
// [SECTION] Title
// [SECTION] Guidance, the empty picker and the point list
// [SECTION] The image
// [SECTION] The viewer

#include "velmo_ui/view/viewer.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <imgui_internal.h>

#include "velmo_core/agent/texts.h"
#include "velmo_ui/view/banner.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/header.h"
#include "velmo_ui/view/marks.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/scroll_bar.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/widget.h"

namespace velmo_ui::view {

using Item = velmo_core::agent::transcript::Item;

//-----------------------------------------------------------------------------------------------
// [SECTION] Geometry
//-----------------------------------------------------------------------------------------------

int point_rows(float window_height) {
  // Under 45 % of the window: the title (48), the guidance panel's margins (24 and 8), its
  // guidance line, the list's header and the least row (24 each).
  const float fixed = 0.45f * window_height + 48 + 32 + 24 + 24 + 24;
  // The fixed part grows with the window, so the rows get only what is left. With a 760-point
  // window, fixed is 342 + 152 = 494, which leaves 266 points to divide by POINT_ROW_HEIGHT;
  // anything negative counts as no rows.
  const float rows = std::max(std::floor((window_height - fixed) / POINT_ROW_HEIGHT), 0.0f);
  // The count always lands between 2 and 6, so a short window still lists two rows even past the
  // budget above, and a tall one never lists more than six.
  return std::clamp(static_cast<int>(rows), 2, 6);
}

// The result keeps the texture's aspect ratio, since both sides are scaled by the same factor s
// and, in the snap below, by the same k.
ImVec2 fit_image(ImVec2 area, ImVec2 texture) {
  // A texture with no width or height fits as nothing. This also keeps the divisions below from
  // dividing by zero.
  if (texture.x <= 0 || texture.y <= 0) return ImVec2(0, 0);
  // The margin comes off both sides of each axis. A very small area clamps to zero room, not to a
  // negative size.
  const float inner_w = std::max(area.x - 2 * VIEWER_IMAGE_MARGIN, 0.0f);
  const float inner_h = std::max(area.y - 2 * VIEWER_IMAGE_MARGIN, 0.0f);
  // Caps magnification at a whole number of times. A texture whose longer side is a third of
  // VIEWER_COLUMN gets whole = 3. Any texture at least VIEWER_COLUMN long gets 1, so it is never
  // enlarged past its own pixels.
  const float whole = std::max(std::floor(VIEWER_COLUMN / std::max(texture.x, texture.y)), 1.0f);
  // The smallest of the three wins: fit the width, fit the height, or the whole-number cap.
  const float s = std::min({inner_w / texture.x, inner_h / texture.y, whole});
  ImVec2 size(texture.x * s, texture.y * s);
  // The snap target is the column width, or the area less VIEWER_SNAP when the area is narrower
  // than that.
  const float column = std::min(area.x - VIEWER_SNAP, VIEWER_COLUMN);
  // An image only slightly wider than the column (by less than VIEWER_SNAP) is shrunk to the
  // column exactly. Wider overshoots keep their size. The column > 0 test stops a very narrow area
  // from scaling the image to nothing or to a negative size.
  if (size.x > column && size.x - column < VIEWER_SNAP && column > 0) {
    const float k = column / size.x;
    size = ImVec2(size.x * k, size.y * k);
  }
  return size;
}

// The fitted size is centred on the midpoint of min..max without rounding, so the corners may fall
// on fractions of a point.
ImageRect image_rect(ImVec2 min, ImVec2 max, ImVec2 texture) {
  const ImVec2 size = fit_image(ImVec2(max.x - min.x, max.y - min.y), texture);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const ImVec2 at(centre.x - size.x / 2, centre.y - size.y / 2);
  return {at, ImVec2(at.x + size.x, at.y + size.y)};
}

// Points are stored as fractions of the image's width and height and are scaled back to screen
// positions here. The first point within POINT_HIT_RADIUS wins, so when points overlap the lower
// index takes the pointer.
std::optional<std::size_t> point_under(const ImageRect& image, const state::PointList& points,
                                       ImVec2 pointer) {
  const ImVec2 size = image.size();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float x = image.min.x + static_cast<float>(points[i].first) * size.x;
    const float y = image.min.y + static_cast<float>(points[i].second) * size.y;
    if (std::hypot(pointer.x - x, pointer.y - y) <= POINT_HIT_RADIUS) return i;
  }
  return std::nullopt;
}

// One width fits both Cancel and Back, so the title starts at the same x whether or not points are
// being picked. Back's extra 15 points make room for its chevron.
float back_width() {
  // Back leaves room for its chevron.
  return std::max({button_text_width("Cancel") + 16, button_text_width("Back") + 16 + 8 + 6 + 1, 0.0f});
}

//-----------------------------------------------------------------------------------------------
// [SECTION] What the viewer reads
//-----------------------------------------------------------------------------------------------

bool ViewerInput::ready() const {
  // Done is allowed when the picker holds points. With no points, it is allowed only when the
  // picker's image is the one whose points are waiting.
  return picker != nullptr && (!picker->points.empty() || waiting_image == picker->path);
}

// Scans the whole transcript on every call and expects transcript to be set. Only Image rows and
// the renders of Measurements rows count; Shown rows and close-ups do not.
bool ViewerInput::chat_image() const {
  for (const Item& item : *transcript) {
    if (const auto* image = item.get<Item::Image>(); image && image->file == file) return true;
    if (const auto* m = item.get<Item::Measurements>(); m && m->render == file) return true;
  }
  return false;
}

namespace {

// The dot carries a space on each side, so the joined names below need no extra spacing.
constexpr std::string_view MIDDLE_DOT = " \u00B7 ";

// The photo's names, longest first; one empty name without a photo.
std::vector<std::string> photo_names(const std::optional<velmo_core::photo::PhotoInfo>& photo) {
  // A single empty name keeps front() and back() usable in the callers even when there is no
  // photo.
  if (!photo) return {""};
  std::vector<std::string> names;
  const std::string with_format = photo->file_name + std::string(MIDDLE_DOT) + photo->file_format;
  // The virtual-copy name is the longest, so it goes first. The list then runs from longest to
  // shortest: name with format, then the bare file name.
  if (photo->is_virtual_copy) names.push_back(with_format + std::string(MIDDLE_DOT) + "virtual copy");
  names.push_back(with_format);
  names.push_back(photo->file_name);
  return names;
}

// The label of the transcript's row that shows the file; none when no row shows it (or its
// label is empty).
std::optional<std::string> row_label(const ViewerInput& in) {
  // The first matching row in transcript order decides. A Measurements row gives a fixed label
  // chosen by whether its points were the user's own.
  for (const Item& item : *in.transcript) {
    if (const auto* m = item.get<Item::Measurements>(); m && m->render == in.file) {
      return std::string(m->pointed ? "Your points" : "Measured here");
    }
    if (const auto* image = item.get<Item::Image>(); image && image->file == in.file) {
      // An empty label counts as no label, so title_lines falls back to the Shown or close-up
      // titles.
      if (image->label.empty()) return std::nullopt;
      return image->label;
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the title, then second-line candidates from longest to shortest. viewer_title shows the
// first candidate that fits its width.
TitleLines title_lines(const ViewerInput& in) {
  TitleLines t;
  const std::vector<std::string> names = photo_names(in.photo);
  const std::optional<std::string> label = row_label(in);
  // While picking, the title is fixed. When a row label exists, the name joined with that label
  // comes before the plain names.
  if (in.picking()) {
    t.first = "Mark points";
    if (label) t.second.push_back(names.front() + std::string(MIDDLE_DOT) + typeset(*label));
    t.second.insert(t.second.end(), names.begin(), names.end());
    return t;
  }
  // The stock label for an image sent with a message gets its own wording. Any other label is
  // typeset as it stands.
  if (label) {
    t.first = *label == velmo_core::agent::texts::kWithYourMessageLabel ? "Image sent with your message"
                                                                        : typeset(*label);
  } else {
    // Without a label, the first Shown row of this file or the first close-up of this file in any
    // reading names the image, whichever comes first in transcript order.
    for (const Item& item : *in.transcript) {
      if (const auto* shown = item.get<Item::Shown>(); shown && shown->file == in.file) {
        t.first = shown->whole_image ? "The whole image, current crop outlined"
                                     : "Crop proposal (not applied)";
        break;
      }
      if (const auto* m = item.get<Item::Measurements>()) {
        const auto& r = m->readings;
        const auto at = std::find_if(r.begin(), r.end(), [&](const auto& x) { return x.closeup == in.file; });
        if (at != r.end()) {
          // Close-ups are numbered from 1 by their place in the readings. Their reading's short
          // text becomes the first candidate, ahead of the photo names.
          t.first = "Close-up " + std::to_string(at - r.begin() + 1);
          t.second.push_back(typeset(at->reading.short_text()));
          break;
        }
      }
    }
    // Nothing matched, so the title falls back to a generic word.
    if (t.first.empty()) t.first = "Image";
  }
  // The photo names come last, so they serve as the shorter fallbacks after any label or reading
  // line.
  t.second.insert(t.second.end(), names.begin(), names.end());
  return t;
}

// Alternatives run from widest to narrowest; guidance shows the widest that fits. With no points
// there are two. With points there are three, the last being the bare count, such as "3 of N
// points.".
std::vector<std::string> guidance_choices(std::size_t n) {
  const std::string most = std::to_string(state::kMaxPoints);
  if (n == 0) return {"Click the photo to mark up to " + most + " points.", "Click the photo to mark points."};
  const std::string count = std::to_string(n) + " of " + most + " points.";
  // At the limit, no wording invites adding a point, because no more can be added. The first two
  // alternatives are the same.
  if (n >= state::kMaxPoints) {
    return {count + " Click a point to remove it.", count + " Click a point to remove it.", count};
  }
  return {count + " Click the photo to add one, or a point to remove it.",
          count + " Click to add, or click a point to remove it.", count};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Title
//-----------------------------------------------------------------------------------------------

namespace {

constexpr theme::Font TITLE_FONT{14, theme::Family::Medium};
constexpr theme::Font SUBTITLE_FONT{11, theme::Family::Proportional};
constexpr ImU32 TITLE_COLOUR = theme::rgb(0xE6E6E6);
constexpr ImU32 SUBTITLE_COLOUR = theme::rgb(0xB5B5B5);
constexpr float TITLE_LINE_GAP = 1;
constexpr float TITLE_SPACING = 12;  // between the title row's items
constexpr float RIGHT_SPACING = 8;   // between the right-hand items
constexpr float BEFORE_TITLE = 4;    // between the right-hand button and the title block
// Done keeps at least this width, matching the min_width given to its Push, so its right edge
// lines up with the place reserved for it.
constexpr float DONE_MIN_WIDTH = 64;

// Paints one line and records it as a label.
void title_line(ImVec2 at, const std::string& s, theme::Font font, ImU32 colour) {
  // The recorded box is the text's own width and one line high, not the room it was given.
  paint_text(ImGui::GetWindowDrawList(), at, s, font, colour);
  Response r;
  r.min = at;
  r.max = ImVec2(at.x + text_width(s, font), at.y + line_height(font));
  record_widget(Role::Label, s, r);
}

// The title row in the column: Back or Cancel, the title, then Mark points or Done.
void title_row(const ViewerInput& in, Actions& actions) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // The buttons and the title block are centred in the title height less its top and bottom
  // margins.
  const float height = VIEWER_TITLE_HEIGHT - 2 * VIEWER_TITLE_MARGIN_Y;
  const float centre_y = top.y + height / 2;
  const float button_y = centre_y - theme::INTERACT_HEIGHT / 2;
  const float w = back_width();

  ImGui::SetCursorScreenPos(ImVec2(top.x, button_y));
  if (in.picking()) {
    const Response r = Push{.text = "Cancel", .min_width = w, .height = 24}.show();
    if (r.hovered) theme::tip("Put the points back as they were (Esc)");
    if (r.clicked) actions.push_back({Action::CloseViewer{}});
  } else {
    const Response r = Push{.text = "Back", .min_width = w, .height = 24, .icon = PushIcon::Back}.show();
    if (r.hovered) theme::tip("Back to the chat (Esc)");
    if (r.clicked) actions.push_back({Action::CloseViewer{}});
  }
  // The title starts after the wider of the reserved width and the button as actually drawn, so a
  // wider Back never overlaps it.
  const float left = top.x + std::max(w, ImGui::GetItemRectSize().x) + TITLE_SPACING;

  // right moves leftwards as each right-hand button takes its room, and what is left goes to the
  // title block.
  float right = top.x + width;
  if (in.picking()) {
    const bool ready = in.ready();
    const float done_w = std::max(push_width("Done", PushIcon::Plain), DONE_MIN_WIDTH);
    ImGui::SetCursorScreenPos(ImVec2(right - done_w, button_y));
    Emphasised emphasised;
    // Done is drawn disabled until ready. The click is checked against ready again below before
    // any action is pushed.
    ImGui::BeginDisabled(!ready);
    const Response r = Push{.text = "Done", .min_width = DONE_MIN_WIDTH, .height = 24}.show();
    ImGui::EndDisabled();
    if (r.hovered) theme::tip("Keep these points for your next message (Return)");
    if (r.clicked && ready) actions.push_back({Action::DonePoints{}});
    right -= done_w + RIGHT_SPACING;
  } else if (in.chat_image()) {
    const float mark_w = push_width("Mark points", PushIcon::Point);
    ImGui::SetCursorScreenPos(ImVec2(right - mark_w, button_y));
    const Response r = Push{.text = "Mark points", .height = 24, .icon = PushIcon::Point}.show();
    if (r.hovered) theme::tip("Mark points on this image to ask about their colour");
    if (r.clicked) actions.push_back({Action::MarkOnImage{}});
    right -= mark_w + RIGHT_SPACING;
  }
  right -= BEFORE_TITLE;

  // The title and subtitle together form one block, centred on the same line as the buttons.
  const float block_h = line_height(TITLE_FONT) + TITLE_LINE_GAP + line_height(SUBTITLE_FONT);
  // The width is clamped at zero for when the buttons leave no room; the title then shrinks to its
  // cut-down form.
  viewer_title(ImVec2(left, std::floor(centre_y - block_h / 2)), std::max(right - left, 0.0f), in);

  // The cursor goes back to the row's top, and one item of the full width and height is submitted.
  // The row then takes the same space whatever was painted in it.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

void viewer_title(ImVec2 at, float width, const ViewerInput& in) {
  const TitleLines t = title_lines(in);
  // The title is first fitted with fit_quoted and then cut to the width as a last resort.
  std::string first = fit_quoted(t.first, TITLE_FONT, width);
  first = cut_to_width(first, TITLE_FONT, width);
  title_line(at, first, TITLE_FONT, TITLE_COLOUR);

  std::string second;
  // Candidates arrive longest first, so the first whole one that fits is the most complete line
  // that fits.
  for (const std::string& c : t.second) {
    if (text_width(c, SUBTITLE_FONT) <= width) {
      second = c;
      break;
    }
  }
  // When no candidate fits whole, the last and shortest is fitted and then cut. With no candidate
  // at all, no second line is painted.
  if (second.empty() && !t.second.empty()) {
    second = cut_to_width(fit_quoted(t.second.back(), SUBTITLE_FONT, width), SUBTITLE_FONT, width);
  }
  if (!second.empty()) {
    title_line(ImVec2(at.x, at.y + line_height(TITLE_FONT) + TITLE_LINE_GAP), second, SUBTITLE_FONT,
               SUBTITLE_COLOUR);
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Guidance, the empty picker and the point list
//-----------------------------------------------------------------------------------------------

namespace {

constexpr theme::Font HINT_FONT{12, theme::Family::Proportional};
constexpr theme::Font COUNT_FONT{11, theme::Family::Proportional};
constexpr theme::Font LIST_FONT{12, theme::Family::Proportional};
constexpr ImU32 HINT_COLOUR = theme::rgb(0xB5B5B5);
constexpr ImU32 GREY = theme::rgb(0x9A9A9A);
constexpr ImU32 NUMBER_COLOUR = theme::rgb(0xE6E6E6);
constexpr ImU32 CELL_COLOUR = theme::rgb(0xD0D0D0);
constexpr ImU32 LIST_MARK_COLOUR = theme::rgb(0xB5B5B5);
constexpr ImU32 ROW_HIGHLIGHT = theme::rgb(0x3C3C3C);
constexpr float LIST_MARK_R = 4;
constexpr float NUMBER_X = 14;
constexpr float REMOVE_SIDE = 24;  // the remove button's square at the row's right end
constexpr float EMPTY_LINE_HEIGHT = 17;
constexpr float BEFORE_REPLACE_BOX = 12;

}  // namespace

// One POINT_ROW_HEIGHT row: Clear all at the right, only when points exist, and the guidance line
// in the room left of it.
void guidance(std::size_t n, Actions& actions) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = POINT_ROW_HEIGHT;
  float right = top.x + width;
  if (n > 0) {
    const float clear_w = push_width("Clear all", PushIcon::Plain);
    ImGui::SetCursorScreenPos(ImVec2(right - clear_w, top.y));
    const Response r = Push{.text = "Clear all", .height = 24}.show();
    if (r.hovered) theme::tip("Remove every point");
    if (r.clicked) actions.push_back({Action::ClearPoints{}});
    right -= clear_w + RIGHT_SPACING;
  }
  const float room = std::max(right - top.x, 0.0f);
  const theme::Font font = n == 0 ? HINT_FONT : COUNT_FONT;
  const ImU32 colour = n == 0 ? HINT_COLOUR : GREY;
  const std::vector<std::string> choices = guidance_choices(n);
  // The widest alternative is chosen against 8 points less than the room, then cut to the full
  // room in case even the narrowest overflows.
  std::string line = widest_fitting(choices, font, room - 8);
  line = cut_to_width(line, font, room);
  // The line is centred vertically in the row, rounded down to a whole point.
  title_line(ImVec2(top.x, std::floor(top.y + (height - line_height(font)) / 2)), line, font, colour);
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, height));
}

void picker_empty(const ViewerInput& in) {
  wrapped(text("Their readings appear here. Done keeps the points for your next message.", HINT_FONT, GREY)
              .with_line_height(EMPTY_LINE_HEIGHT));
  // The replace notice appears only when points are waiting on an image other than the picker's
  // own.
  if (in.picker != nullptr && !in.waiting.empty() && in.waiting_image != in.picker->path) {
    ImGui::Dummy(ImVec2(0, BEFORE_REPLACE_BOX));
    banner(BANNER_FILL, GREY_ACCENT, [&] {
      notice_text("Points you mark here replace the " + points_words(in.waiting.size()) +
                  " waiting on another image.");
    });
  }
}

// Returns the row under the pointer, or the row whose remove button has focus. When several match,
// the last in list order wins. highlighted marks one more row, the one hovered on the image.
std::optional<std::size_t> point_list(const state::Picker& picker, const ListLayout& layout,
                                      std::optional<std::size_t> highlighted, Actions& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const float width = ImGui::GetContentRegionAvail().x;
  const float list_h = line_height(LIST_FONT);
  std::optional<std::size_t> result;

  // Row backgrounds go under the rows, once each row knows whether it is highlighted.
  ImDrawListSplitter splitter;
  // Two channels: backgrounds in 0 and contents in 1. A highlight decided after a row's contents
  // are painted still lands underneath them.
  splitter.Split(dl, 2);
  for (std::size_t i = 0; i < picker.points.size(); ++i) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 bottom_right(top.x + width, top.y + POINT_ROW_HEIGHT);
    const float centre_y = top.y + POINT_ROW_HEIGHT / 2;
    const float text_y = std::floor(centre_y - list_h / 2);
    splitter.SetCurrentChannel(dl, 1);

    point_mark(dl, faded(LIST_MARK_COLOUR), false, ImVec2(top.x + 4, centre_y), LIST_MARK_R, 0);
    const std::string n = std::to_string(i + 1);
    paint_text(dl, ImVec2(top.x + NUMBER_X, text_y), n, LIST_FONT, NUMBER_COLOUR);
    // There may be fewer marks than points. A row without a mark shows the failure text instead of
    // its reading.
    if (i < picker.marks.size()) {
      const std::string reading = picker.marks[i].short_text();
      const ReadingCells cells = reading_cells(reading);
      // Only as many columns as both the layout and this reading have are painted, so a short
      // reading or a narrow layout never indexes past either.
      const std::size_t columns = std::min(layout.columns.size(), cells.groups.size());
      for (std::size_t c = 0; c < columns; ++c) {
        const auto& edges = layout.columns[c].right_edges;
        const auto& values = cells.groups[c].cells;
        for (std::size_t k = 0; k < std::min(edges.size(), values.size()); ++k) {
          // Each cell is right-aligned on its column's edge: its x is the edge less the cell's
          // width.
          const float x = top.x + edges[k] - text_width(values[k], LIST_FONT);
          paint_text(dl, ImVec2(x, text_y), values[k], LIST_FONT, CELL_COLOUR);
        }
      }
      if (!cells.note.empty()) {
        // The note ends before the remove button, shortened with "…" when it must be.
        const float room = width - REMOVE_SIDE - layout.note_x;
        const std::string note = fit_one_line("(" + cells.note + ")", LIST_FONT, room);
        // The note may still be too wide after fitting, for example when room is tiny. It is then
        // left out instead of running into the remove button.
        if (text_width(note, LIST_FONT) <= room) {
          paint_text(dl, ImVec2(top.x + layout.note_x, text_y), note, LIST_FONT, GREY);
        }
      }
      Response r;
      r.min = top;
      r.max = bottom_right;
      // The whole row is recorded as one label carrying the reading's text.
      record_widget(Role::Label, reading, r);
    } else {
      const std::string none = "No reading: the image could not be read";
      // The failure text starts a digit's width plus 30 points in from the row's left.
      const ImVec2 at(top.x + text_width("6", LIST_FONT) + 30, text_y);
      paint_text(dl, at, none, LIST_FONT, GREY);
      Response r;
      r.min = at;
      r.max = ImVec2(at.x + text_width(none, LIST_FONT), at.y + list_h);
      record_widget(Role::Label, none, r);
    }

    // The row senses nothing itself: it only tells whether the pointer is over it.
    const bool over = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(top, bottom_right);
    ImGui::SetCursorScreenPos(ImVec2(bottom_right.x - REMOVE_SIDE, top.y));
    const std::string name = "Remove point " + n;
    const Response remove = Push{.text = name, .min_width = REMOVE_SIDE, .height = REMOVE_SIDE, .icon = PushIcon::Cross,
                                 .quiet = true, .icon_only = true}
                                .show();
    if (remove.clicked) actions.push_back({Action::Unmark{i}});
    // Hover and keyboard focus on the remove button both count, so the matching spot on the image
    // lights up either way.
    if (over || remove.focused) result = i;
    if (over || remove.focused || highlighted == i) {
      splitter.SetCurrentChannel(dl, 0);
      // The highlight reaches 4 points past the row on each side.
      ImVec4 clip = dl->_ClipRectStack.back();
      dl->PushClipRect(ImVec2(clip.x - 4, clip.y), ImVec2(clip.z + 4, clip.w), false);
      dl->AddRectFilled(ImVec2(top.x - 4, top.y), ImVec2(bottom_right.x + 4, bottom_right.y),
                        faded(ROW_HIGHLIGHT), 3);
      dl->PopClipRect();
    }
    // Each row advances the cursor by exactly POINT_ROW_HEIGHT, whatever it painted.
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom_right.y));
  }
  // Merging puts channel 0, the backgrounds, under channel 1 in the window's draw list.
  splitter.Merge(dl);
  // An empty item at the final cursor makes the window's content extent reach the last row's
  // bottom. guidance_column reads that extent as CursorMaxPos.
  ImGui::Dummy(ImVec2(0, 0));
  return result;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The image
//-----------------------------------------------------------------------------------------------

namespace {

constexpr theme::Font FAILURE_FONT{13, theme::Family::Proportional};
constexpr ImU32 FAILURE_COLOUR = theme::rgb(0xB5B5B5);
// Zero stands for no point, which is why indices are stored plus one.
constexpr ImGuiID NO_POINT = 0;

// The toolkit's memory of the point under the image's pointer at the last frame (index + 1;
// 0 for none), kept with the title panel, which is drawn first every frame.
ImGuiStorage* hovered_point_memory() {
  // Before the title window first exists, there is no storage. Reads then give no point and writes
  // are skipped.
  ImGuiWindow* w = ImGui::FindWindowByName(VIEWER_TITLE_ID);
  return w != nullptr ? &w->StateStorage : nullptr;
}

// The title panel is drawn before the guidance panel and the image. The list therefore sees the
// image's hover from the previous frame.
std::optional<std::size_t> last_hovered_point() {
  const ImGuiStorage* memory = hovered_point_memory();
  const int v = memory != nullptr ? memory->GetInt(ImHashStr(HOVERED_POINT_SLOT), NO_POINT) : NO_POINT;
  if (v <= 0) return std::nullopt;
  return static_cast<std::size_t>(v - 1);
}

void remember_hovered_point(std::optional<std::size_t> i) {
  if (ImGuiStorage* memory = hovered_point_memory()) {
    memory->SetInt(ImHashStr(HOVERED_POINT_SLOT), i ? static_cast<int>(*i) + 1 : NO_POINT);
  }
}

// The doubles narrow to floats for painting.
std::vector<ImVec2> as_positions(const state::PointList& points) {
  std::vector<ImVec2> out;
  out.reserve(points.size());
  for (const auto& [x, y] : points) out.emplace_back(static_cast<float>(x), static_cast<float>(y));
  return out;
}

// Splits on '/' only. A path without one is returned whole.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The image area: the image fitted and centred, its marks, the cursor and the clicks.
// `list_hover` is the list's row under the pointer in this frame.
void image_area(const ViewerInput& in, Textures& textures, std::optional<std::size_t> list_hover,
                Actions& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The area is at least 1 by 1, so the item keeps a real rectangle when the panel has no room.
  const ImRect area(min, ImVec2(min.x + std::max(avail.x, 1.0f), min.y + std::max(avail.y, 1.0f)));
  const ImGuiID id = window->GetID("##velmo-viewer-image-area");
  ImGui::ItemSize(area.GetSize());
  // A clipped area is laid out but not drawn, and no clicks are sensed.
  if (!ImGui::ItemAdd(area, id)) return;
  bool hovered = false, held = false;
  const bool clicked = sense_press(area.Min, area.Max, id, &hovered, &held);

  const TexturePtr t = textures.viewer(in.file);
  // A missing texture or one without size shows a centred failure line instead of an image.
  if (!t || t->width == 0 || t->height == 0) {
    const std::string failure = "The image could not be loaded.";
    const ImVec2 size(text_width(failure, FAILURE_FONT), line_height(FAILURE_FONT));
    const ImVec2 at(std::floor((area.Min.x + area.Max.x - size.x) / 2),
                    std::floor((area.Min.y + area.Max.y - size.y) / 2));
    title_line(at, failure, FAILURE_FONT, FAILURE_COLOUR);
    return;
  }
  const ImageRect rect = image_rect(area.Min, area.Max,
                                    ImVec2(static_cast<float>(t->width), static_cast<float>(t->height)));
  window->DrawList->AddImage(t->id, rect.min, rect.max, ImVec2(0, 0), ImVec2(1, 1),
                             faded(theme::rgb(0xFFFFFF)));
  Response picture;
  picture.id = id;
  picture.min = rect.min;
  picture.max = rect.max;
  // The picture counts as hovered only over the fitted image, not over the margins around it.
  picture.hovered = hovered && rect.contains(ImGui::GetIO().MousePos);
  record_widget(Role::Image, base_name(in.file), picture);

  // The points shown: the picker's, else the waiting ones of this image.
  const state::PointList* points = nullptr;
  if (in.picking()) {
    points = &in.picker->points;
  } else if (in.waiting_image == in.file) {
    points = &in.waiting;
  }
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  // A point is looked up only while the pointer is on the image and there are points to test.
  const std::optional<std::size_t> under =
      picture.hovered && points != nullptr ? point_under(rect, *points, pointer) : std::nullopt;

  if (in.picking()) {
    // While picking, the list's hovered row takes precedence over the image's for the highlighted
    // spot. The image's own hover is stored for the list to read in the next frame.
    paint_spots(window->DrawList, rect.min, rect.max, as_positions(*points), true, true,
                list_hover ? list_hover : under);
    remember_hovered_point(under);
  } else if (points != nullptr) {
    paint_spots(window->DrawList, rect.min, rect.max, as_positions(*points), true, true, std::nullopt);
  } else {
    // The spots of the newest measurement of this render.
    for (auto it = in.transcript->rbegin(); it != in.transcript->rend(); ++it) {
      const auto* m = it->get<Item::Measurements>();
      if (m == nullptr || m->render != in.file) continue;
      std::vector<ImVec2> spots;
      for (const auto& r : m->readings) {
        spots.emplace_back(static_cast<float>(r.reading.x), static_cast<float>(r.reading.y));
      }
      paint_spots(window->DrawList, rect.min, rect.max, spots, m->pointed, true, std::nullopt);
      break;
    }
  }

  // Clicks and the pointer shape apply only to images that a transcript row shows.
  if (!in.chat_image()) return;
  if (picture.hovered) set_cursor(under ? Cursor::Hand : Cursor::Crosshair);
  // A press anywhere in the area counts only when the pointer is on the fitted image itself.
  if (!clicked || !rect.contains(pointer)) return;
  // Clicking a point removes it while picking; outside picking, the same click starts picking on
  // this image.
  if (under) {
    if (in.picking()) {
      actions.push_back({Action::Unmark{*under}});
    } else {
      actions.push_back({Action::MarkOnImage{}});
    }
    return;
  }
  const ImVec2 size = rect.size();
  // The new point is stored as fractions of the image's size, as point_under expects. A click 150
  // points into a 600-point-wide image gives x = 0.25.
  actions.push_back({Action::AddPoint{static_cast<double>(pointer.x - rect.min.x) / size.x,
                                      static_cast<double>(pointer.y - rect.min.y) / size.y}});
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The viewer
//-----------------------------------------------------------------------------------------------

namespace {

constexpr ImGuiWindowFlags FIXED = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr const char* GUIDANCE_HEIGHT_SLOT = "velmo-guidance-height";

// The guidance panel's contents in the column: the guidance line, then the list with its
// header, or the text of an empty picker in the room the list takes.
std::optional<std::size_t> guidance_column(const ViewerInput& in, int rows, Drawn& out) {
  Actions& actions = out.actions;
  const state::Picker& picker = *in.picker;
  const std::size_t n = picker.points.size();
  const float list_height = static_cast<float>(rows) * POINT_ROW_HEIGHT;
  guidance(n, actions);
  const float width = ImGui::GetContentRegionAvail().x;
  // The empty picker reserves at least the list's height plus one row for the header. The panel
  // then keeps its height when the first point comes.
  if (n == 0) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    picker_empty(in);
    ImGui::EndGroup();
    const float bottom = std::max(ImGui::GetItemRectMax().y, start.y + list_height + POINT_ROW_HEIGHT);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, bottom - start.y));
    return std::nullopt;
  }
  const ListLayout layout = list_layout(picker.marks, width);
  list_header(layout);
  std::optional<std::size_t> hovered;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGuiWindow* list = nullptr;
  float content = 0;
  if (ImGui::BeginChild(POINT_LIST_ID, ImVec2(width, list_height), false, ImGuiWindowFlags_NoScrollbar)) {
    list = ImGui::GetCurrentWindow();
    // Stuck to the bottom: a new row comes into view while the list is scrolled to its end.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    hovered = point_list(picker, layout, last_hovered_point(), actions);
    content = list->DC.CursorMaxPos.y - list->DC.CursorStartPos.y;
    if (at_end) ImGui::SetScrollHereY(1.0f);
  }
  // EndChild is called whether or not BeginChild returned true.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  // The list's bar floats beside the column, along the panel's right edge, as the transcript's.
  if (list != nullptr) {
    const ScrollBar bar = scroll_bar(ImGui::GetID("velmo-point-list-bar"),
                                     {ImGui::GetCurrentWindow()->InnerRect.Max.x, list->InnerRect.Min.y,
                                      list->InnerRect.Max.y},
                                     content, list->Scroll.y);
    if (bar.to) {
      ImGui::SetScrollY(list, *bar.to);
      out.repaint(0);  // the list shows it in the next frame
    }
  }
  return hovered;
}

}  // namespace

void viewer(ImVec2 min, ImVec2 max, const ViewerInput& in, Textures& textures, Drawn& out) {
  // The row count follows the display's height, not the space between min and max.
  const int rows = point_rows(ImGui::GetIO().DisplaySize.y);

  // The title ends at max.y at the latest, so a very short viewer is all title.
  const ImVec2 title_max(max.x, std::min(min.y + VIEWER_TITLE_HEIGHT, max.y));
  panel(VIEWER_TITLE_ID, min, title_max, VIEWER_PANEL_FILL, ImVec2(0, VIEWER_TITLE_MARGIN_Y), FIXED,
        PanelEdge::Bottom, [&] { in_column([&] { title_row(in, out.actions); }); });

  // The guidance panel: as high as its contents at the last frame (a change is taken up at
  // once by another frame); the first time, as high as its contents come to without a notice.
  float bottom = max.y;
  std::optional<std::size_t> list_hover;
  if (in.picking()) {
    ImGuiWindow* last = ImGui::FindWindowByName(VIEWER_GUIDANCE_ID);
    // The first-frame estimate is the guidance line, the list header and the rows.
    const float expected = 2 * POINT_ROW_HEIGHT + static_cast<float>(rows) * POINT_ROW_HEIGHT;
    const ImGuiID slot = ImHashStr(GUIDANCE_HEIGHT_SLOT);
    const float content = last != nullptr ? last->StateStorage.GetFloat(slot, expected) : expected;
    // The panel is its contents plus the top and bottom margins, never less than
    // GUIDANCE_MIN_HEIGHT.
    const float height = std::max(content + 2 * GUIDANCE_MARGIN_Y, GUIDANCE_MIN_HEIGHT);
    // The guidance panel never reaches above the title. The image panel between them may then get
    // no height.
    bottom = std::max(max.y - height, title_max.y);
    panel(VIEWER_GUIDANCE_ID, ImVec2(min.x, bottom), max, VIEWER_PANEL_FILL, ImVec2(0, GUIDANCE_MARGIN_Y),
          FIXED, PanelEdge::Top, [&] {
            in_column([&] { list_hover = guidance_column(in, rows, out); });
            const float drawn = ImGui::GetItemRectSize().y;
            // The height drawn is compared exactly with the stored one. Any change is stored and
            // another frame is asked for, so the panel takes its new height one frame later.
            if (drawn != content) {
              ImGui::GetStateStorage()->SetFloat(slot, drawn);
              out.repaint(0);
            }
          });
  }

  // The image fills whatever lies between the title and the guidance panel, or the viewer's bottom
  // when not picking.
  panel(VIEWER_IMAGE_ID, ImVec2(min.x, title_max.y), ImVec2(max.x, bottom), VIEWER_IMAGE_FILL,
        ImVec2(0, 0), FIXED, PanelEdge::None, [&] { image_area(in, textures, list_hover, out.actions); });
}

}  // namespace velmo_ui::view
