// The window drawn from the chat state: the frame's plain inputs filled from the state (rows,
// banners, header, composer, status, the one dialog and its question) and the frame drawn.
#pragma once

#include "velmo_ui/state/chat.h"
#include "velmo_ui/view/frame.h"
#include "velmo_ui/view/textures.h"
#include "velmo_ui/view/viewer.h"

namespace velmo_ui::view {

// The question dialog's title, message and confirming button for a pending question.
QuestionInput question(const state::Confirm& confirm);

// The frame's inputs for the state at `now` (the busy line's clock) and `unix_now` (the account
// dialog's rows). `rows` receives the transcript's rows and `errors` its error rows; both must
// outlive the frame.
FrameInput frame_input(state::ChatState& state, velmo::Clock::Instant now, std::int64_t unix_now,
                       std::vector<RowItem>& rows, std::vector<ErrorRowInput>& errors);

// What the image viewer reads of the state, while it shows an image.
ViewerInput viewer_input(const state::ChatState& state);

// Draws the whole window for this frame and returns its actions.
Drawn draw(state::ChatState& state, Textures& textures, FrameMemory& memory,
           velmo::Clock& clock = velmo::system_clock());

}  // namespace velmo_ui::view
