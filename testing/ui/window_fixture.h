// A chat as the window shows it, for pictures and timings of the whole window: a photo open, a
// conversation of a few turns with tool lines, an image and a measurement with their thumbnails,
// a notice and an ended turn, an error row, and an account signed in with credits.
#pragma once

#include <memory>
#include <optional>

#include <imgui.h>

#include "base/clock.h"
#include "velmo_ui/state/chat.h"

namespace velmo::testing::ui {

// The window's width and height for the chat's pictures.
inline constexpr int WINDOW_WIDTH = 560;
inline constexpr int WINDOW_HEIGHT = 760;

// The fixture chat's pictures are each of one colour (0xRRGGBB), so that their thumbnails can be
// found in a screenshot: the photo after the first change, and the render and the close-up of
// the sky's measurement.
inline constexpr unsigned AFTER_COLOUR = 0x5B8BC6;
inline constexpr unsigned MEASURED_RENDER_COLOUR = 0x7E9BB8;
inline constexpr unsigned SKY_CLOSEUP_COLOUR = 0x4F7FBE;

// The chat state of the fixture, on the clock given (the busy line counts from it).
std::unique_ptr<velmo_ui::state::ChatState> fixture_chat(velmo::Clock& clock);

// Draws the whole window over the chat in a real window of that size (points, at that many
// pixels per point), with the pointer resting at `pointer` (points) when one is given, and writes
// the picture to `path`: the exit status of a sheet program (errors on standard error, after
// `program`'s name).
int write_window_picture(const char* program, velmo_ui::state::ChatState& chat, velmo::Clock& clock,
                         const char* path, int width = WINDOW_WIDTH, int height = WINDOW_HEIGHT,
                         float scale = 1, std::optional<ImVec2> pointer = std::nullopt);

}  // namespace velmo::testing::ui
