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

TEST(Cursor, ZoomInPictureIsAGlassWithAPlusAndAHandle) {
  const std::vector<std::uint8_t> px = zoom_in_pixels();
  ASSERT_EQ(px.size(), static_cast<std::size_t>(ZOOM_IN_SIZE * ZOOM_IN_SIZE * 4));
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * ZOOM_IN_SIZE + x) * 4)]; };
  EXPECT_EQ(at(ZOOM_IN_HOT_X, ZOOM_IN_HOT_Y)[0], 0);      // the plus, black, at the hot spot
  EXPECT_EQ(at(ZOOM_IN_HOT_X, ZOOM_IN_HOT_Y)[3], 255);
  EXPECT_EQ(at(ZOOM_IN_HOT_X - 3, ZOOM_IN_HOT_Y - 3)[0], 255);  // white glass beside it
  EXPECT_EQ(at(20, 20)[3], 255);                          // the handle reaches the corner
  EXPECT_EQ(at(22, 2)[3], 0);                             // clear outside
}

}  // namespace
