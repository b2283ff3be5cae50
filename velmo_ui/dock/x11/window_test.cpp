/*
 * Checks fit against a table of frames on two screens side by side, the left one with a 30-pixel
 * panel at its top. Each case gives a frame, the minimum and the frame expected back. A last check
 * shows that with no displays a frame only grows to its minimum.
 */
#include "velmo_ui/dock/x11/window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmo_ui::dock::x11::window {
namespace {

TEST(Fit, GivesAFrameTheWindowCanTake) {
  // Two screens side by side, the left one with a panel of 30 at its top.
  const std::vector<Display> screens = {
      {{0, 0, 1600, 1000}, {0, 30, 1600, 970}},
      {{1600, 0, 1280, 1024}, {1600, 0, 1280, 1024}},
  };
  struct Case {
    const char* name;
    Rect in;
    double min_w;
    double min_h;
    Rect out;
  };
  const double nan = std::nan("");
  // A frame off every screen lands inside the nearest work area: at x 9000 with width 400, it ends
  // against the right screen's edge, 1600 + 1280 − 400 = 2480.
  const std::vector<Case> cases = {
      {"on a screen: as it is", {100, 100, 400, 600}, 320, 300, {100, 100, 400, 600}},
      {"docked tab", {1584, 208, 16, 64}, 1, 1, {1584, 208, 16, 64}},
      {"no size, free", {100, 100, 0, 0}, 320, 300, {100, 100, 320, 300}},
      {"no size, docked", {100, 100, 0, -5}, 1, 1, {100, 100, 1, 1}},
      {"partly off: kept", {1500, 900, 400, 600}, 320, 300, {1500, 900, 400, 600}},
      {"far right: onto the right screen", {9000, 100, 400, 600}, 320, 300,
       {2480, 100, 400, 600}},
      {"above: onto the work area", {100, -4000, 0, 0}, 320, 300, {100, 30, 320, 300}},
      {"below and left: the corner", {-900, 3000, 400, 600}, 320, 300, {0, 400, 400, 600}},
      {"larger than the screen", {-5000, 0, 3000, 2000}, 320, 300, {0, 30, 3000, 2000}},
      {"not numbers", {nan, nan, nan, nan}, 320, 300, {0, 0, 320, 300}},
      {"beyond what X carries", {1e9, 0, 1e9, 200}, 320, 300, {1600, 0, 32767, 300}},
  };
  for (const Case& c : cases) {
    // Each failure carries its case's name, so the failing row is known.
    EXPECT_EQ(fit(c.in, c.min_w, c.min_h, screens), c.out) << c.name;
  }
  // Without displays nothing is moved.
  EXPECT_EQ(fit({9000, 100, 0, 0}, 320, 300, {}), (Rect{9000, 100, 320, 300}));
}

}  // namespace
}  // namespace velmo_ui::dock::x11::window
