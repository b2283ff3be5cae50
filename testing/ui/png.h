// PNG files of screenshots: reading, writing, and comparing two pictures pixel by pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing::ui {

// An 8-bit RGBA picture, rows from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Picture> read_png(const std::string& path);
bool write_png(const std::string& path, const Picture& picture);

// How far two pictures are apart: the pixels whose channels differ by more than the tolerance,
// the largest difference of any channel, and a picture that marks the differing pixels in red.
struct Difference {
  bool same_size = false;
  long pixels_over = 0;
  int largest = 0;
  Picture marks;
};
Difference compare(const Picture& actual, const Picture& reference, int tolerance);

}  // namespace velmo::testing::ui
