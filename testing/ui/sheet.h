// A sheet of the view's basic pieces (buttons in their forms, banners, texts) drawn as the chat
// column draws them, for screenshots and headless checks.
#pragma once

#include <string>
#include <vector>

namespace velmo::testing::ui {

// The sheet's size in points.
inline constexpr float SHEET_WIDTH = 560;
inline constexpr float SHEET_HEIGHT = 860;

// Draws the sheet into the current window; the names of the buttons clicked are appended.
void draw_sheet(std::vector<std::string>& clicked);

}  // namespace velmo::testing::ui
