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

}  // namespace velmo::testing::ui
