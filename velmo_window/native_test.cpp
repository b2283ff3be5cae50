// The loop's turn of the toolkit's input into points: GLFW on X11 measures the window in pixels,
// the view works in points of the desktop's scale.
#include "velmo_window/native.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "velmo_ui/view/input_queue.h"

namespace velmo_window::native {
namespace {

TEST(ToPoints, TheDisplayAndTheMouseAreMeasuredInPointsAndTheFramebufferInPixels) {
  struct Case {
    float scale;
    ImVec2 window;  // pixels
    ImVec2 mouse;   // pixels
    ImVec2 display;
    ImVec2 at;
  };
  const Case cases[] = {
      {1, {560, 760}, {488, 24}, {560, 760}, {488, 24}},  // today's pixels, untouched
      {2, {1120, 1520}, {976, 48}, {560, 760}, {488, 24}},
      {1.25f, {700, 950}, {610, 30}, {560, 760}, {488, 24}},
      {1.5f, {840, 1140}, velmo_ui::view::POINTER_AWAY, {560, 760}, velmo_ui::view::POINTER_AWAY},
  };
  ImGuiContext* context = ImGui::CreateContext();
  for (const Case& c : cases) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = c.window;
    io.DisplayFramebufferScale = ImVec2(1, 1);  // X11: the framebuffer is the window
    io.MousePos = c.mouse;
    to_points(io, c.scale);
    EXPECT_FLOAT_EQ(io.DisplaySize.x, c.display.x) << c.scale;
    EXPECT_FLOAT_EQ(io.DisplaySize.y, c.display.y) << c.scale;
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.scale);
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.y, c.scale);
    EXPECT_FLOAT_EQ(io.MousePos.x, c.at.x) << c.scale;
    EXPECT_FLOAT_EQ(io.MousePos.y, c.at.y) << c.scale;
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace velmo_window::native
