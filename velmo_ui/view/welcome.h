// Small pieces of the chat: the welcome of an empty chat with its example requests, the busy
// spinner and the caption under an image.
#pragma once

#include <array>
#include <string_view>

#include "velmo_ui/view/action.h"

namespace velmo_ui::view {

// The example requests, in the order shown.
inline constexpr std::array<std::string_view, 6> EXAMPLES = {
    "Make it brighter and a bit warmer",
    "Deepen the blue of the sky",
    "Make the subject stand out",
    "Straighten it and crop a little tighter",
    "Try it in black and white",
    "What would you change about this photo?",
};

// The welcome text and the examples; choosing one appends ComposerText and gives the composer
// the focus with the cursor after the example's last character.
void welcome(Actions& actions);

// A 12 by 17 spinner whose arc turns with the input time.
void spinner();

// A caption under an image: 2 points of space, then the text set at 11 points in grey.
void caption(std::string_view text);

}  // namespace velmo_ui::view
