// A sheet of the view's basic pieces (buttons in their forms, banners, texts) drawn as the chat
// column draws them, for screenshots and headless checks.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace velmo::testing::ui {

// The sheet's size in points.
inline constexpr float SHEET_WIDTH = 560;
inline constexpr float SHEET_HEIGHT = 860;

// Draws the sheet into the current window; the names of the buttons clicked are appended. With a
// texture of the zoom-in cursor's picture, the sheet shows it too.
void draw_sheet(std::vector<std::string>& clicked, ImTextureID zoom_cursor = nullptr);

}  // namespace velmo::testing::ui
