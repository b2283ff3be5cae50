#include "velmo_ui/view/cursor.h"

#include <gtest/gtest.h>

#include "testing/ui/harness.h"

namespace {

using namespace velmo_ui::view;
using velmo::testing::ui::Harness;

TEST(Cursor, TheFrameTakesTheLastRequestAndTheToolkitsOwn) {
  Harness h(ImVec2(300, 200));
  for (Cursor c : {Cursor::Arrow, Cursor::Hand, Cursor::Text, Cursor::Crosshair,
                   Cursor::ResizeHorizontal, Cursor::ResizeVertical, Cursor::ZoomIn}) {
    h.frame([&] {
      set_cursor(Cursor::Hand);
      set_cursor(c);
    });
    EXPECT_EQ(frame_cursor(), c);
  }
  h.frame([] {});
  EXPECT_EQ(frame_cursor(), Cursor::Arrow);  // each frame starts with the arrow
  // A text field under the pointer asks for the text cursor.
  std::string text;
  auto field = [&] {
    static char buf[32] = "";
    ImGui::InputText("##field", buf, sizeof buf);
  };
  h.frame(field);
  h.move_mouse(ImVec2(20, 8));
  h.frame(field);
  EXPECT_EQ(frame_cursor(), Cursor::Text);
}

TEST(Cursor, ZoomInPictureIsAGlassWithAPlusAndAHandleAtEveryScale) {
  EXPECT_EQ(zoom_in_size(1), ZOOM_IN_SIZE);
  EXPECT_EQ(zoom_in_hot(1), ZOOM_IN_HOT_X);
  struct Case {
    float scale;
    int size;  // pixels square
    int hot;
  };
  // Measured in points: at 2 the picture has four times the pixels, the same shape.
  for (const Case& c : {Case{1, 24, 10}, Case{1.5f, 36, 15}, Case{2, 48, 21}}) {
    const std::vector<std::uint8_t> px = zoom_in_pixels(c.scale);
    EXPECT_EQ(zoom_in_size(c.scale), c.size) << c.scale;
    EXPECT_EQ(zoom_in_hot(c.scale), c.hot) << c.scale;
    ASSERT_EQ(px.size(), static_cast<std::size_t>(c.size * c.size * 4)) << c.scale;
    // The pixel under a point, by its centre.
    auto at = [&](int x, int y) {
      const int u = static_cast<int>((static_cast<float>(x) + 0.5f) * c.scale);
      const int v = static_cast<int>((static_cast<float>(y) + 0.5f) * c.scale);
      return &px[static_cast<std::size_t>((v * c.size + u) * 4)];
    };
    // The plus, black, at the hot spot, and white glass beside it.
    EXPECT_EQ(at(ZOOM_IN_HOT_X, ZOOM_IN_HOT_Y)[0], 0) << c.scale;
    EXPECT_EQ(at(ZOOM_IN_HOT_X, ZOOM_IN_HOT_Y)[3], 255) << c.scale;
    EXPECT_EQ(at(ZOOM_IN_HOT_X - 3, ZOOM_IN_HOT_Y - 3)[0], 255) << c.scale;
    EXPECT_EQ(at(20, 20)[3], 255) << c.scale;  // the handle reaches the corner
    EXPECT_EQ(at(22, 2)[3], 0) << c.scale;     // clear outside
  }
}

}  // namespace
