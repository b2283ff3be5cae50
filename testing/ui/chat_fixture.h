// A fixture conversation with every kind of row, drawn as the chat window lays it out (header,
// transcript, composer and the row under it), for screenshots and benchmarks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmo_core/measure.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"
#include "velmo_ui/view/transcript.h"

namespace velmo::testing::ui {

inline constexpr float CHAT_WIDTH = 560;
inline constexpr float CHAT_HEIGHT = 1400;

struct ChatFixture {
  std::vector<velmo_ui::view::RowItem> items;
  std::vector<velmo_ui::view::ErrorRowInput> errors;
  std::map<std::string, velmo_ui::view::Pixels> images;  // what the worker decoded, by path
  velmo_ui::view::HeaderInput header;
  std::string draft;
  velmo_ui::view::TranscriptView transcript;
  float bottom_height = 80;  // the bottom panel's height as last drawn

  // The conversation: a message, an answer, tool lines, an image, a crop proposal, readings
  // (the model's and the photographer's points), a notice, an end, an error row, and one image
  // that cannot be had.
  static ChatFixture conversation();
  // `n` rows of the common kinds (answers, messages, tool lines), every tenth an image.
  static ChatFixture long_chat(std::size_t n, std::size_t thumbnails);

  velmo_ui::view::RowContext context(velmo_ui::view::Textures& textures);
  // The whole window: header, transcript and bottom panel.
  void draw_window(velmo_ui::view::Textures& textures, velmo_ui::view::Actions& actions);
};

// A reading of a point: its label, place on the photo, L*a*b* and sRGB.
velmo_core::measure::Reading reading(std::string label, double x, double y, double l, double a,
                                     double b, std::uint8_t r, std::uint8_t g, std::uint8_t bl);
// A smooth picture of that size, as the worker would have decoded it.
velmo_ui::view::Pixels gradient(std::uint32_t width, std::uint32_t height, std::uint8_t tint);

}  // namespace velmo::testing::ui
