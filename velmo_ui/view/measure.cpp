/*
 * Turns colour readings into text and layout: the measurement sentence, a wrapping row of
 * thumbnails, a reading's text parted into named number groups, and the column edges and header of
 * the reading table. measure_row works in two passes over the same pieces: first it sizes each
 * image and assigns it a line, then it draws each thumbnail centred in its line's height. After
 * the row it paints spots on the render and a number on each close-up. reading_cells parses the
 * short text of a reading; list_layout calls it for every mark to size one column per group index.
 * list_header draws from a finished layout.
 */
#include "velmo_ui/view/measure.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/marks.h"
#include "velmo_ui/view/rows.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

constexpr float THUMB_HEIGHT = 96;
constexpr float ROW_SPACING = 8;
constexpr theme::Font TABLE_FONT{12, theme::Family::Proportional};
constexpr theme::Font SPOT_NAME_FONT{11, theme::Family::Proportional};
constexpr ImU32 SPOT_NAME_COLOUR = theme::rgb(0x9A9A9A);
constexpr std::string_view MINUS = "\u2212";

// Replaces each non-overlapping occurrence, scanning left to right. Text with no occurrence comes
// back unchanged.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// True only when the whole token parses as a double, so "-3" counts but "1," or an empty token
// does not.
bool is_number(std::string_view t) {
  if (t.empty()) return false;
  double v = 0;
  const char* end = t.data() + t.size();
  auto [p, ec] = std::from_chars(t.data(), end, v);
  return ec == std::errc() && p == end;
}

}  // namespace

std::string measure_words(const std::vector<velmo_core::agent::log::Measurement>& readings,
                          bool pointed) {
  std::string line = pointed ? "Your" : "Measured";
  line += ' ';
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) line += "; ";
    line += readings[i].reading.short_text();
  }
  // The first space always follows the opening word. Everything after it is the readings joined by
  // "; ".
  const std::size_t space = line.find(' ');
  const std::string first = space == std::string::npos ? std::string() : line.substr(0, space);
  const std::string_view rest =
      space == std::string::npos ? std::string_view(line) : std::string_view(line).substr(space + 1);
  std::string joined;
  std::size_t start = 0;
  // Splits the readings at "; ", turns each reading's own spaces into no-break spaces, then
  // rejoins them. The space after each ";" is the only place a line can break. With no readings,
  // `rest` is empty and the result is "Measured ".
  while (true) {
    const std::size_t at = rest.find("; ", start);
    if (start > 0) joined += "; ";
    joined += replace_all(rest.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                          : at - start),
                          " ", NO_BREAK_SPACE);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  // This space after the opening word stays breakable.
  return first + " " + joined;
}

void measure_row(const std::optional<std::string>& render,
                 const std::vector<velmo_core::agent::log::Measurement>& readings, bool pointed,
                 const RowContext& ctx, Actions& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float left = window->DC.CursorPos.x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  float x = left;
  float y = window->DC.CursorPos.y;
  float bottom = y;

  // These positions are passed to paint_spots, which reads them as fractions of the render's size.
  std::vector<ImVec2> spots;
  for (const auto& m : readings) {
    spots.emplace_back(static_cast<float>(m.reading.x), static_cast<float>(m.reading.y));
  }
  struct Piece {
    const std::string* file;
    int number;  // 0 for the render
  };
  std::vector<Piece> pieces;
  // Pieces point into `render` and `readings`, so they are valid only during this call.
  if (render) pieces.push_back({&*render, 0});
  for (std::size_t i = 0; i < readings.size(); ++i) {
    pieces.push_back({&readings[i].closeup, static_cast<int>(i + 1)});
  }
  // Sizes ahead of drawing (from the images' sizes: no texture is made for that), so that a
  // piece that overflows starts the next line and every piece is centred in its line's height.
  auto size_of = [&](const std::string& file) {
    const Pixels* delivered = ctx.images ? ctx.images(file) : nullptr;
    const std::optional<images::Size> size =
        ctx.textures != nullptr ? ctx.textures->size(file, delivered) : std::nullopt;
    if (!size) return ImVec2(text_width("(image not available)", theme::SMALL), line_height(theme::SMALL));
    // Scaled to 96 high: a 300×200 image is 144 wide. Clamping the height to 1 avoids a division
    // by zero.
    const float w = THUMB_HEIGHT * static_cast<float>(size->width) /
                    static_cast<float>(std::max(size->height, 1u));
    // In a 100-wide column, a 300×200 image becomes 100 × 66.7.
    if (w <= right - left) return ImVec2(w, THUMB_HEIGHT);
    // Narrowed to the column, as the thumbnail draws itself.
    return ImVec2(right - left, static_cast<float>(size->height) * (right - left) /
                                    static_cast<float>(std::max(size->width, 1u)));
  };
  struct Placed {
    ImVec2 size;
    std::size_t line;
  };
  std::vector<Placed> placed;
  std::vector<float> line_heights;
  for (const Piece& p : pieces) {
    const ImVec2 size = size_of(*p.file);
    // A new line starts for the first piece, or when a piece would overflow. The x > left test
    // lets a piece wider than the column still sit alone on its own line.
    if (line_heights.empty() || (x > left && x + size.x > right)) {
      x = left;
      line_heights.push_back(0);
    }
    placed.push_back({size, line_heights.size() - 1});
    // A line's height is the tallest piece on it.
    line_heights.back() = std::max(line_heights.back(), size.y);
    x += size.x + ROW_SPACING;
  }
  x = left;
  std::size_t line = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // The second pass follows the lines assigned by the first, moving down by the finished line's
    // height plus 8.
    if (placed[i].line != line) {
      y += line_heights[line] + ROW_SPACING;
      x = left;
      line = placed[i].line;
    }
    const float line_h = line_heights[line];
    // Vertical centring is floored to whole pixels. A 96-high thumbnail in a 96 line gets offset
    // 0; shorter pieces sit lower by half the difference.
    ImGui::SetCursorScreenPos(ImVec2(x, y + std::floor((line_h - placed[i].size.y) / 2)));
    const std::optional<Response> r = thumb_sized(*p.file, ctx, actions, THUMB_HEIGHT);
    // Overlays are painted only when the thumbnail gives a drawn rectangle.
    if (r) {
      if (p.number == 0) {
        paint_spots(window->DrawList, r->min, r->max, spots, pointed, false, std::nullopt);
      } else {
        const std::string n = std::to_string(p.number);
        // The number badge is inset 4 from the close-up's top-left and clipped to it.
        const ImVec2 at(r->min.x + 4, r->min.y + 4);
        const ImVec2 badge(text_width(n, theme::SMALL) + 6, line_height(theme::SMALL) - 2);
        window->DrawList->PushClipRect(r->min, r->max, true);
        number_badge(window->DrawList, at, ImVec2(at.x + badge.x, at.y + badge.y), n);
        window->DrawList->PopClipRect();
      }
    }
    x += placed[i].size.x + ROW_SPACING;
    bottom = std::max(bottom, y + line_h);
  }
  // Moving the cursor to the lowest line's bottom and submitting a zero-size item sets the cursor
  // and the last item rect below the whole row.
  ImGui::SetCursorScreenPos(ImVec2(left, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

// For example, "point 1: L 96 a -3 b 1, sRGB 250 251 249" drops the "point 1" label and gives the
// groups L{96}, a{−3}, b{1}, sRGB{250,251,249}.
ReadingCells reading_cells(std::string_view text) {
  ReadingCells out;
  if (const std::size_t c = text.find(": "); c != std::string_view::npos) {
    text.remove_prefix(c + 2);
  }
  // A note is taken only from the last " (" when the text ends in ")". All closing parentheses are
  // trimmed, so "L 7 ()" gives an empty note and leaves "L 7".
  if (const std::size_t p = text.rfind(" ("); p != std::string_view::npos) {
    std::string_view after = text.substr(p + 2);
    if (!after.empty() && text.back() == ')') {
      while (!after.empty() && after.back() == ')') after.remove_suffix(1);
      out.note = std::string(after);
      text = text.substr(0, p);
    }
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != ' ') ++j;
    if (j > i) {
      const std::string_view token = text.substr(i, j - i);
      // A non-number token opens a new group. A number before any group also opens one, with the
      // number as its name.
      if (out.groups.empty() || !is_number(token)) {
        out.groups.push_back({std::string(token), {}});
      } else {
        // A hyphen becomes a true minus sign for display.
        out.groups.back().cells.push_back(replace_all(token, "-", MINUS));
      }
    }
    i = j;
  }
  return out;
}

ListLayout list_layout(const std::vector<velmo_core::measure::Reading>& marks,
                       float available_width) {
  struct Col {
    std::string name;
    std::vector<float> widths;
  };
  std::vector<Col> cols;
  // The widest value each column is expected to hold, so columns stay put as readings change.
  auto probe = [](const std::string& name) -> std::string {
    if (name == "L") return "100";
    if (name == "a" || name == "b") return std::string(MINUS) + "00";
    return "255";
  };
  for (const auto& m : marks) {
    const ReadingCells cells = reading_cells(m.short_text());
    for (std::size_t i = 0; i < cells.groups.size(); ++i) {
      // Columns are matched by group position, and a column takes the name from the first reading
      // that has that group.
      if (i >= cols.size()) cols.push_back({cells.groups[i].name, {}});
      Col& col = cols[i];
      const float probe_w = text_width(probe(col.name), TABLE_FONT);
      for (std::size_t k = 0; k < cells.groups[i].cells.size(); ++k) {
        const float w = std::max(text_width(cells.groups[i].cells[k], TABLE_FONT), probe_w);
        if (k >= col.widths.size()) col.widths.push_back(0);
        col.widths[k] = std::max(col.widths[k], w);
      }
    }
  }
  // Before the first column there is room for one digit's width plus 30.
  const float b = text_width("6", TABLE_FONT);
  const float x0 = b + 14 + 16;
  // The full table width: 32, plus each cell's width, plus 8 per cell. If it fits beside x0, the
  // "(uneven)" note and 24 more, block gaps are 16, otherwise 12.
  float total = 32;
  for (const Col& c : cols) {
    total += 8 * static_cast<float>(c.widths.size());
    for (float w : c.widths) total += w;
  }
  ListLayout out;
  out.gap = total <= available_width - x0 - text_width("(uneven)", TABLE_FONT) - 24 ? 16 : 12;
  float x = x0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // The columns "L" and "sRGB" each start a block and get the gap. Other columns are 8 apart, as
    // are the cells inside one column.
    if (i > 0) x += cols[i].name == "L" || cols[i].name == "sRGB" ? out.gap : 8;
    ListLayout::Column column{cols[i].name, {}};
    for (std::size_t k = 0; k < cols[i].widths.size(); ++k) {
      x += (k == 0 ? 0 : 8) + cols[i].widths[k];
      column.right_edges.push_back(x);
    }
    out.columns.push_back(std::move(column));
  }
  // Warnings start one gap after the last cell's right edge.
  out.note_x = x + out.gap;
  return out;
}

void list_header(const ListLayout& layout) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const float width = ImGui::GetContentRegionAvail().x;
  // Reserves a 24-high row across the full width, then paints names over it without adding items.
  ImGui::Dummy(ImVec2(width, 24));
  const float name_h = line_height(SPOT_NAME_FONT);
  for (const ListLayout::Column& c : layout.columns) {
    if (c.right_edges.empty()) continue;
    const float right = pos.x + c.right_edges.back();
    const float w = text_width(c.name, SPOT_NAME_FONT);
    // Each name is right-aligned to its column's last cell, with its bottom 4 above the row's
    // bottom.
    paint_text(window->DrawList, ImVec2(right - w, pos.y + 24 - 4 - name_h), c.name, SPOT_NAME_FONT,
               SPOT_NAME_COLOUR);
  }
}

}  // namespace velmo_ui::view
