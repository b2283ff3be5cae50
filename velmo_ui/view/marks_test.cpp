#include "velmo_ui/view/marks.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using velmo_ui::view::badge_place;

// A 10 by 12 badge around marks on an image. Large points: stroke 1.5, half-diagonal 6, so the
// badge sits 10.5 from its point (7.4246 along each axis on the diagonals) and another point
// keeps a square of half-size 8.5 clear. Small spots: ring 3.5 with line 1 and stroke 0.75, so
// 7.75 away.
TEST(Marks, BadgePlaces) {
  constexpr float e = 10.5f * 0.70710677f;
  struct Case {
    const char* name;
    std::vector<ImVec2> marks;  // the badge is placed for the first
    ImVec2 image_max;           // the image spans (0, 0) to here
    bool as_points;
    bool large;
    std::optional<std::size_t> highlighted;
    ImVec2 expected;
  };
  const Case cases[] = {
      {"a lone point: above right", {{100, 50}}, {200, 100}, true, true, std::nullopt,
       {100 + e, 50 - e - 12}},
      {"a lone spot on a thumbnail: above right", {{48, 48}}, {96, 96}, false, false, std::nullopt,
       {48 + 7.75f * 0.70710677f, 48 - 7.75f * 0.70710677f - 12}},
      {"the highlighted point is half again as large, its badge further out", {{100, 50}},
       {200, 100}, true, true, 0, {100 + 13.5f * 0.70710677f, 50 - 13.5f * 0.70710677f - 12}},
      {"the top-right corner: below left, the first inside", {{198, 2}}, {200, 100}, true, true,
       std::nullopt, {198 - e - 10, 2 + e}},
      {"near the right edge: above left, the first inside", {{195, 50}}, {200, 100}, true, true,
       std::nullopt, {195 - e - 10, 50 - e - 12}},
      // Above right and right touch the other point's square; above left clears it but its
      // centre is not 1.5 times nearer its own point, nor is any other clear place.
      {"two points 5 apart: the first clear place", {{100, 50}, {105, 50}}, {200, 100}, true, true,
       std::nullopt, {100 - e - 10, 50 - e - 12}},
      // Another point up and to the right: above left clears it but lies nearly as near it;
      // left is both clear and unambiguous.
      {"a point up and to the right: left, clear and unambiguous", {{100, 50}, {112, 38}},
       {200, 100}, true, true, std::nullopt, {100 - 10.5f - 10, 50 - 6}},
      // The places left inside all touch a point: the first inside.
      {"nothing clear: the first inside", {{20, 25}, {20, 25}, {20, 10}, {20, 40}}, {40, 50}, true,
       true, std::nullopt, {20 + e, 25 - e - 12}},
      {"nothing inside: the first place", {{15, 20}}, {30, 40}, true, true, std::nullopt,
       {15 + e, 20 - e - 12}},
  };
  for (const Case& c : cases) {
    const ImVec2 at = badge_place(c.marks, 0, ImVec2(10, 12), ImVec2(0, 0), c.image_max,
                                  c.as_points, c.large, c.highlighted);
    EXPECT_NEAR(at.x, c.expected.x, 1e-3) << c.name;
    EXPECT_NEAR(at.y, c.expected.y, 1e-3) << c.name;
  }
}

}  // namespace
