/*
 * Draws marks over images with the toolkit's draw lists: outlined diamonds for points,
 * black-bordered white rings for spots, and a numbered badge beside each mark. paint_spots turns
 * fractional positions into screen places inside the image, clips to the image, paints every mark
 * first and then every badge, so badges lie over marks. badge_place picks each badge's corner by
 * testing eight places against all mark centres. mark_sizes supplies the sizes to both, so a
 * badge's distance from its mark follows the drawn size.
 */
#include "velmo_ui/view/marks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

constexpr theme::Font BADGE_FONT{11, theme::Family::Proportional};
constexpr ImU32 WHITE = theme::rgb(0xFFFFFF);
constexpr ImU32 BLACK = theme::rgb(0x000000);
constexpr float BADGE_RADIUS = 3;

// Corners go top, right, bottom, left, so the quad is convex and fills without gaps.
void diamond(ImDrawList* dl, ImVec2 c, float r, ImU32 colour) {
  dl->AddQuadFilled(ImVec2(c.x, c.y - r), ImVec2(c.x + r, c.y), ImVec2(c.x, c.y + r),
                    ImVec2(c.x - r, c.y), colour);
}

}  // namespace

void point_mark(ImDrawList* dl, ImU32 colour, bool outlined, ImVec2 centre, float r, float w) {
  // Each diamond edge runs at 45°, so growing the half-diagonal by w·√2 moves every edge out by w.
  // A large point (r 6, w 1.5) gets a black diamond of half-diagonal about 8.12 behind it.
  if (outlined) diamond(dl, centre, r + w * 1.4142135f, ImGui::GetColorU32(BLACK));
  diamond(dl, centre, r, colour);
}

void number_badge(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view text) {
  dl->AddRectFilled(min, max, faded(BLACK), BADGE_RADIUS);
  // The text sits 3 in and 1 up, matching the 6 wide and 2 short badge sizes that callers compute.
  if (!text.empty()) paint_text(dl, ImVec2(min.x + 3, min.y - 1), text, BADGE_FONT, WHITE);
}

MarkSizes mark_sizes(bool large) {
  return large ? MarkSizes{1.5f, 6, 6, 1.5f} : MarkSizes{0.75f, 3.25f, 3.5f, 1};
}

ImVec2 badge_place(const std::vector<ImVec2>& marks, std::size_t index, ImVec2 badge,
                   ImVec2 image_min, ImVec2 image_max, bool as_points, bool large,
                   std::optional<std::size_t> highlighted) {
  const MarkSizes s = mark_sizes(large);
  // An empty `highlighted` never equals an index, so no mark grows.
  auto r_of = [&](std::size_t i) { return highlighted == i ? s.r * 1.5f : s.r; };
  const float x = marks[index].x, y = marks[index].y;
  const float bw = badge.x, h = badge.y;
  // The distance from the mark's centre to the badge's near corner. A large point gives 1.5 + 6 +
  // 3 = 10.5, or 13.5 when highlighted. A small spot gives 0.75 + 3.5 + 0.5 + 3 = 7.75.
  const float d = s.w + (as_points ? r_of(index) : s.t + s.a * 0.5f) + 3;
  // Dividing by √2 puts the diagonal places at distance d along the 45° line.
  const float e = d * 0.70710677f;
  // The order is above right, right, above left, left, above, below, below right, below left. Each
  // entry is the badge's top-left corner, offset by bw and h so that the badge's near side or
  // corner faces the mark.
  const ImVec2 candidates[8] = {
      {x + e, y - e - h},      {x + d, y - h / 2},      {x - e - bw, y - e - h},
      {x - d - bw, y - h / 2}, {x - bw / 2, y - d - h}, {x - bw / 2, y + d},
      {x + e, y + e},          {x - e - bw, y + e},
  };
  auto inside = [&](ImVec2 p) {
    // The badge must fit inside the image with 2 to spare on every side.
    return p.x >= image_min.x + 2 && p.y >= image_min.y + 2 && p.x + bw <= image_max.x - 2 &&
           p.y + h <= image_max.y - 2;
  };
  auto clear = [&](ImVec2 p) {
    for (std::size_t j = 0; j < marks.size(); ++j) {
      if (j == index) continue;
      // The half-size of the square each other mark keeps clear, using that mark's own highlighted
      // size. A large point gives 1.5 + 6 + 1 = 8.5.
      const float c = as_points ? s.w + r_of(j) + 1 : s.w + s.t + s.a * 0.5f + 1;
      // Touching counts as not clear.
      if (p.x <= marks[j].x + c && p.x + bw >= marks[j].x - c && p.y <= marks[j].y + c &&
          p.y + h >= marks[j].y - c) {
        return false;
      }
    }
    return true;
  };
  auto unambiguous = [&](ImVec2 p) {
    // The badge's centre must be at least 1.5 times farther from every other mark than from its
    // own, so that it reads as belonging to its own mark.
    const ImVec2 centre(p.x + bw / 2, p.y + h / 2);
    const float own = std::hypot(centre.x - x, centre.y - y);
    for (std::size_t j = 0; j < marks.size(); ++j) {
      if (j == index) continue;
      if (std::hypot(centre.x - marks[j].x, centre.y - marks[j].y) < 1.5f * own) return false;
    }
    return true;
  };
  // Each later pass drops one test, so a place is always returned.
  for (const ImVec2& p : candidates) {
    if (inside(p) && clear(p) && unambiguous(p)) return p;
  }
  for (const ImVec2& p : candidates) {
    if (inside(p) && clear(p)) return p;
  }
  for (const ImVec2& p : candidates) {
    if (inside(p)) return p;
  }
  // This place may stick out of the image. The clip rect pushed in paint_spots cuts it off.
  return candidates[0];
}

void paint_spots(ImDrawList* dl, ImVec2 image_min, ImVec2 image_max,
                 const std::vector<ImVec2>& positions, bool as_points, bool large,
                 std::optional<std::size_t> highlighted) {
  const MarkSizes s = mark_sizes(large);
  dl->PushClipRect(image_min, image_max, true);
  std::vector<ImVec2> marks;
  marks.reserve(positions.size());
  // For example, the fraction (0.5, 0.25) on an image spanning (0,0)–(200,100) lands at (100, 25).
  for (const ImVec2& f : positions) {
    marks.emplace_back(image_min.x + (image_max.x - image_min.x) * f.x,
                       image_min.y + (image_max.y - image_min.y) * f.y);
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (as_points) {
      point_mark(dl, faded(WHITE), true, marks[i], highlighted == i ? s.r * 1.5f : s.r, s.w);
    } else {
      // A wider black ring goes under the white one, leaving a black border of width s.w on each
      // side.
      dl->AddCircle(marks[i], s.t, faded(BLACK), 24, s.a + 2 * s.w);
      dl->AddCircle(marks[i], s.t, faded(WHITE), 24, s.a);
    }
  }
  // Badges are placed after all marks are drawn, so they paint over neighbouring marks, and each
  // placement still sees every mark centre.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const float tw = text_width(n, BADGE_FONT);
    const float th = line_height(BADGE_FONT);
    // Text width plus 3 padding on each side. Height is line height minus 2, since the text sits 1
    // up.
    const ImVec2 badge(tw + 6, th - 2);
    const ImVec2 at = badge_place(marks, i, badge, image_min, image_max, as_points, large,
                                  highlighted);
    number_badge(dl, at, ImVec2(at.x + badge.x, at.y + badge.y), n);
  }
  dl->PopClipRect();
}

}  // namespace velmo_ui::view
