/*
 * Checks the docking rules through tables of cases, each labelled so a failing expectation names
 * it. Classification, span, display choice, placement, tab and room are traced from one 1600 x
 * 1000 screen and one 1000 x 900 target window. Each expected rectangle therefore follows by hand
 * from the constants in layout.cpp and the 320 least width.
 */
#include "velmo_ui/dock/layout.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmo_ui::dock::layout {
namespace {

using regions::Regions;
using settings::Calibration;
using settings::DockMode;

// Fails every comparison; the cases expect it to yield no region and a hidden placement.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One 1600 x 1000 display whose visible frame leaves 25 points for the menu bar.
const std::vector<Display> kScreen = {{{0, 0, 1600, 1000}, {0, 25, 1600, 975}}};

// Lightroom's window at (100, 25), 1000 x 900, with a right column and a filmstrip.
const Rect kFrame{100, 25, 1000, 900};
// With kStrip this gives span {95, 795}: the column's bottom, 95 + 700, lies above the strip's top
// 805.
const Rect kRightColumn{820, 95, 280, 700};
const Rect kLeftColumn{100, 95, 300, 700};
const Rect kStrip{100, 805, 1000, 120};

DockSettings with(DockMode mode, Side side = Side::Right, double width = 340) {
  DockSettings s;
  s.mode = mode;
  s.side = side;
  s.width = width;
  return s;
}

// Regions are written as left column, right column, bottom strip; each limit below is measured
// against kFrame's 1000 x 900, so too_wide's 501 exceeds half of 1000.
TEST(Regions, PanelsClassifiedByTheirPlaceInTheWindow) {
  const Rect narrow{981, 95, 119, 700};        // 119 wide: no column
  const Rect edge_right{982, 28, 120, 450};    // 120 wide, half as high, outer edge 2 off
  const Rect at_top{820, 27, 280, 700};        // starts exactly 2 below the top: no column
  const Rect too_wide{599, 95, 501, 700};      // wider than half the window
  const Rect left_off{97, 95, 300, 700};       // 3 points off the left edge
  const Rect left_near{98, 95, 300, 700};      // 2 points off
  const Rect low_strip{100, 565, 1000, 360};   // 0.4 of the height: too tall for a strip
  const Rect thin_strip{110, 825, 900, 100};   // 0.9 of the width
  const Rect other_strip{100, 825, 1000, 100};
  const Rect other_right{830, 200, 280 - 10, 600};

  const struct {
    const char* what;
    std::vector<Rect> panels;
    Regions want;
  } cases[] = {
      {"none", {}, {}},
      {"column and strip", {kRightColumn, kStrip}, {std::nullopt, kRightColumn, kStrip}},
      {"limits of a column", {narrow, at_top, too_wide, edge_right}, {std::nullopt, edge_right, std::nullopt}},
      {"left edge", {left_off}, {}},
      {"left edge, 2 off", {left_near}, {left_near, std::nullopt, std::nullopt}},
      {"strip limits", {low_strip, thin_strip}, {std::nullopt, std::nullopt, thin_strip}},
      {"equal widths: the later", {kRightColumn, Rect{820, 300, 280, 600}},
       {std::nullopt, Rect{820, 300, 280, 600}, std::nullopt}},
      {"the widest", {kRightColumn, other_right}, {std::nullopt, kRightColumn, std::nullopt}},
      {"equal heights: the later", {thin_strip, other_strip}, {std::nullopt, std::nullopt, other_strip}},
      {"not a number", {Rect{kNaN, 95, 280, 700}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(regions::classify(kFrame, c.panels), c.want) << c.what;
}

// With no panels, tall spans {100 + 92, 100 + 800 - 121} = {192, 779}; a strip alone moves the
// bottom to its top 780; the calibration {50, 100} leaves 650 points and gives {150, 800},
// overriding short_left.
TEST(Layout, SpanOfTheDockedWindow) {
  const Rect tall{100, 100, 1000, 800};
  DockSettings calibrated = with(DockMode::Sidecar);
  calibrated.calibration = Calibration{50, 100};
  DockSettings squeezed = with(DockMode::Sidecar);
  squeezed.calibration = Calibration{300, 301};  // leaves 199 points: ignored
  const Rect strip{100, 780, 1000, 120};
  // Ends at 650, above tall's bottom 900; for the right side it stands in for the missing right
  // column.
  const Rect short_left{100, 150, 300, 500};

  const struct {
    const char* what;
    Target target;
    Side side;
    DockSettings settings;
    Span want;
  } cases[] = {
      {"no panels", {{}, tall, false}, Side::Right, with(DockMode::Sidecar), {192, 779}},
      {"strip only", {{std::nullopt, std::nullopt, strip}, tall, false}, Side::Right, with(DockMode::Sidecar), {192, 780}},
      {"column and strip", {{std::nullopt, kRightColumn, kStrip}, kFrame, false}, Side::Right, with(DockMode::Sidecar), {95, 795}},
      {"column to the window's bottom", {{short_left, std::nullopt, std::nullopt}, tall, false}, Side::Left, with(DockMode::Sidecar), {150, 650}},
      {"the other side's column", {{short_left, std::nullopt, std::nullopt}, tall, false}, Side::Right, with(DockMode::Sidecar), {150, 650}},
      {"calibration", {{short_left, std::nullopt, std::nullopt}, tall, false}, Side::Left, calibrated, {150, 800}},
      {"calibration too tight", {{}, tall, false}, Side::Left, squeezed, {192, 779}},
  };
  for (const auto& c : cases) EXPECT_EQ(span(c.target, c.side, c.settings), c.want) << c.what;
}

// In two, the span {100, 900} overlaps the first area by 400 (100..500) and the second by 500
// (400..900), so the second wins.
TEST(Layout, DisplayWithTheLargestOverlap) {
  const std::vector<Rect> two = {{0, 0, 1000, 500}, {0, 400, 1000, 600}};
  const std::vector<Rect> tie = {{0, 0, 1000, 500}, {0, 500, 1000, 500}};
  EXPECT_EQ(choose_display(100, 300, {100, 900}, two), (Span{400, 900}));
  EXPECT_EQ(choose_display(100, 300, {250, 750}, tie), (Span{500, 750}));  // equal: the later
  EXPECT_EQ(choose_display(-1, 1002, {100, 200}, two), (Span{100, 200}));  // one point of slack
  EXPECT_EQ(choose_display(-2, 300, {100, 200}, two), std::nullopt);
  // Here y0 = y1 = 1000 on the second area, so the strict y0 < y1 rejects it.
  EXPECT_EQ(choose_display(100, 300, {1000, 1200}, two), std::nullopt);  // touching is no overlap
}

// For at_right_edge the right side would need 1600..1940, past the screen, so sidecar falls to the
// left at 600 - 340 = 260 with span {25 + 92, 25 + 900 - 121} = {117, 804}.
TEST(Layout, Placement) {
  const Regions panels{std::nullopt, kRightColumn, kStrip};
  // Sidecar puts it at x 1100 over span {95, 795}; in overlay on the left, with no left column,
  // the width is max(min(340, 500), 320) = 340 at x 100 while the span borrows the right column.
  const Target beside_room{panels, kFrame, false};
  // Touching the right edge of the visible area, room on the left only.
  const Target at_right_edge{{}, {600, 25, 1000, 900}, false};
  // As wide as the display: no room on either side.
  const Target filling{{std::nullopt, Rect{1320, 95, 280, 700}, std::nullopt}, {0, 25, 1600, 900}, false};
  // filling's 280 column widens to 320 at 1320 + 280 - 320 = 1280; this window has no column, so
  // the width is max(min(340, 300), 320) = 320, at 280 on the right or 0 on the left.
  const Target filling_bare{{}, {0, 25, 600, 900}, false};
  const std::vector<Display> narrow = {{{0, 0, 600, 1000}, {0, 25, 600, 975}}};
  // Fullscreen skips sidecar; the span {10, 1000} is clipped by the display's whole frame, not its
  // visible one, so its top stays 10 rather than 25.
  const Target fullscreen{{std::nullopt, Rect{1300, 10, 300, 990}, std::nullopt}, {0, 0, 1600, 1000}, true};
  // The candidates 6000 and 4660 beside and 5660 over the panels all lie past the screen, so it is
  // hidden; with no displays these rectangles are kept with only the height check.
  const Target offscreen{{}, {5000, 25, 1000, 900}, false};
  // Sidecar gives x 1100.4 over 117.4..804.6; rounding each edge yields x 1100, y 117, width 1440
  // - 1100 = 340 and height 805 - 117 = 688.
  const Target fractional{{}, {100.4, 25.4, 1000, 900.2}, false};
  // The 360 column exceeds 320 and is kept; the strip at 805 lies below its bottom 795, so the
  // height is 700.
  const Target wide_panel{{std::nullopt, Rect{740, 95, 360, 700}, kStrip}, kFrame, false};
  const Target narrow_left{{Rect{100, 95, 240, 700}, std::nullopt, kStrip}, kFrame, false};
  // A panel within half of a window narrower than twice the chat's least width.
  const Target narrow_window{{std::nullopt, Rect{420, 95, 240, 700}, std::nullopt}, {100, 25, 560, 900}, false};

  const struct {
    const char* what;
    Target target;
    std::vector<Display> displays;
    DockSettings settings;
    Placement want;
  } cases[] = {
      {"free mode", beside_room, kScreen, with(DockMode::Free), Placement::free()},
      {"199 high", {{}, {100, 25, 1000, 199}, false}, kScreen, with(DockMode::Overlay), Placement::hidden()},
      {"no width", {{}, {100, 25, 0, 900}, false}, kScreen, with(DockMode::Sidecar), Placement::hidden()},
      {"not a number", {{}, {kNaN, 25, 1000, 900}, false}, kScreen, with(DockMode::Sidecar), Placement::hidden()},
      {"beside on the right", beside_room, kScreen, with(DockMode::Sidecar),
       Placement::docked(Side::Right, false, {1100, 95, 340, 700})},
      {"beside, no room right", at_right_edge, kScreen, with(DockMode::Sidecar),
       Placement::docked(Side::Left, false, {260, 117, 340, 687})},
      {"no room: over the panel, the chat's least width", filling, kScreen, with(DockMode::Sidecar),
       Placement::docked(Side::Right, true, {1280, 95, 320, 700})},
      {"no room, no panel, wider than half", filling_bare, narrow, with(DockMode::Sidecar),
       Placement::docked(Side::Right, true, {280, 117, 320, 687})},
      {"no room, no panel, on the left", filling_bare, narrow, with(DockMode::Sidecar, Side::Left, 400),
       Placement::docked(Side::Left, true, {0, 117, 320, 687})},
      {"overlay over a wide panel", wide_panel, kScreen, with(DockMode::Overlay),
       Placement::docked(Side::Right, true, {740, 95, 360, 700})},
      // Narrower than the chat's least width (320): that width, against Lightroom's edge.
      {"overlay over a narrow panel", beside_room, kScreen, with(DockMode::Overlay),
       Placement::docked(Side::Right, true, {780, 95, 320, 700})},
      {"overlay over a narrow left panel", narrow_left, kScreen, with(DockMode::Overlay, Side::Left),
       Placement::docked(Side::Left, true, {100, 95, 320, 700})},
      {"overlay over a narrow panel of a narrow window", narrow_window, kScreen, with(DockMode::Overlay),
       Placement::docked(Side::Right, true, {340, 95, 320, 700})},
      {"overlay, no own panel", beside_room, kScreen, with(DockMode::Overlay, Side::Left),
       Placement::docked(Side::Left, true, {100, 95, 340, 700})},
      {"fullscreen: inside, whole display", fullscreen, kScreen, with(DockMode::Sidecar),
       Placement::docked(Side::Right, true, {1280, 10, 320, 990})},
      {"off every display", offscreen, kScreen, with(DockMode::Sidecar), Placement::hidden()},
      {"no displays: the span as it is", offscreen, {}, with(DockMode::Sidecar),
       Placement::docked(Side::Right, false, {6000, 117, 340, 687})},
      {"no displays, inside", offscreen, {}, with(DockMode::Overlay),
       Placement::docked(Side::Right, true, {5660, 117, 340, 687})},
      {"rounded to whole points", fractional, kScreen, with(DockMode::Sidecar),
       Placement::docked(Side::Right, false, {1100, 117, 340, 688})},
  };
  for (const auto& c : cases) EXPECT_EQ(place(c.target, c.displays, c.settings), c.want) << c.what;
}

// Without a column of its own over the panels (Lightroom draws them inside its window), the
// stored width takes at most half of Lightroom's window and never less than the chat's least
// width: the width alone never hides the chat.
TEST(Layout, OverThePanelsWithoutAColumnTheWidthNeverHides) {
  const std::vector<Display> wide = {{{0, 0, 2400, 1000}, {0, 25, 2400, 975}}};
  const struct {
    double lightroom;  // the window's width, from x = 100
    double stored;
    Side side;
    double want;  // the chat's width
  } cases[] = {
      {500, 320, Side::Right, 320},  {500, 640, Side::Right, 320},  {640, 340, Side::Right, 320},
      {800, 320, Side::Right, 320},  {800, 400, Side::Right, 400},  {800, 560, Side::Right, 400},
      {1000, 480, Side::Right, 480}, {1000, 560, Side::Right, 500}, {1000, 640, Side::Left, 500},
      {1001, 640, Side::Right, 500}, {1280, 640, Side::Right, 640}, {2000, 640, Side::Left, 640},
      {2000, 320, Side::Right, 320},
  };
  // At 1001 wide the raw width is 500.5 at x 600.5; rounding the edges to 601 and 1101 gives width
  // 500, matching the whole expected values.
  for (const auto& c : cases) {
    const Target t{{}, {100, 25, c.lightroom, 900}, false};
    const double x = c.side == Side::Left ? 100 : 100 + c.lightroom - c.want;
    EXPECT_EQ(place(t, wide, with(DockMode::Overlay, c.side, c.stored)),
              Placement::docked(c.side, true, {x, 117, c.want, 687}))
        << c.lightroom << " wide, " << c.stored << " stored";
  }
}

// The tab drops by at most 8 points, and only by the height above 64: 400 high gives y 95 + 8 =
// 103, 70 high gives 95 + 6 = 101, and 50 high keeps 95 and shrinks to 50.
TEST(Layout, TabOnTheDockedEdge) {
  const struct {
    Rect frame;
    Side side;
    Rect want;
  } cases[] = {
      {{1100, 95, 340, 50}, Side::Right, {1424, 95, 16, 50}},
      {{1100, 95, 340, 400}, Side::Right, {1424, 103, 16, 64}},
      {{1100, 95, 340, 400}, Side::Left, {1100, 103, 16, 64}},
      {{1100, 95, 340, 70}, Side::Left, {1100, 101, 16, 64}},
      {{10.4, 20.6, 340, 0}, Side::Left, {10, 21, 16, 0}},
  };
  // For {10.4, 20.6, 340, 0}: x 10, y 21, width round(26.4) - 10 = 16 and height 0.
  for (const auto& c : cases)
    EXPECT_EQ(tab(c.frame, c.side), c.want) << geometry::log_text(c.frame);
}

// Left room needs the edge strictly inside the visible area, so x 0 gives none; the right edge
// 1600 fails the strict end of the first display but lies within one point of the second, giving
// its 1200.
TEST(Layout, RoomBesideTheWindow) {
  const std::vector<Display> two = {kScreen[0], {{1600, 0, 1200, 800}, {1600, 0, 1200, 800}}};
  const struct {
    const char* what;
    Rect frame;
    Side side;
    std::vector<Display> displays;
    std::optional<double> want;
  } cases[] = {
      {"right", kFrame, Side::Right, kScreen, 500},
      {"left", kFrame, Side::Left, kScreen, 100},
      {"left edge of the visible area", {0, 25, 1000, 900}, Side::Left, kScreen, std::nullopt},
      {"right edge: the next display", {600, 25, 1000, 900}, Side::Right, two, 1200},
      {"beyond every display", {3000, 25, 1000, 900}, Side::Right, two, std::nullopt},
      {"no displays", kFrame, Side::Right, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(room(c.frame, c.side, c.displays), c.want) << c.what;
}

}  // namespace
}  // namespace velmo_ui::dock::layout
