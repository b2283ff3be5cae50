// A chat as the window shows it, for pictures and timings of the whole window: a photo open, a
// conversation of a few turns with tool lines, a notice and an ended turn, an error row, and an
// account signed in with credits.
#pragma once

#include <memory>

#include "base/clock.h"
#include "velmo_ui/state/chat.h"

namespace velmo::testing::ui {

// The window's width and height for the chat's pictures.
inline constexpr int WINDOW_WIDTH = 560;
inline constexpr int WINDOW_HEIGHT = 760;

// The chat state of the fixture, on the clock given (the busy line counts from it).
std::unique_ptr<velmo_ui::state::ChatState> fixture_chat(velmo::Clock& clock);

// Draws the whole window over the chat in a real window of that size (points, at that many
// pixels per point) and writes the picture to `path`: the exit status of a sheet program (errors
// on standard error, after `program`'s name).
int write_window_picture(const char* program, velmo_ui::state::ChatState& chat, velmo::Clock& clock,
                         const char* path, int width = WINDOW_WIDTH, int height = WINDOW_HEIGHT,
                         float scale = 1);

}  // namespace velmo::testing::ui
