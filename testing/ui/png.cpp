/*
 * Reads and writes RGBA PNG files through stb_image and compares two pictures of the same size
 * channel by channel.
 */
#include "testing/ui/png.h"

#include <algorithm>
#include <cstdlib>

#include <stb_image.h>
#include <stb_image_write.h>

namespace velmo::testing::ui {

std::optional<Picture> read_png(const std::string& path) {
  int w = 0, h = 0, channels = 0;
  // Four channels are forced, so grey or RGB files also come back as RGBA of w*h*4 bytes.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (data == nullptr) return std::nullopt;
  // The pixels are copied into the vector before stb's buffer is freed.
  Picture p{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(data);
  return p;
}

bool write_png(const std::string& path, const Picture& picture) {
  // Rows are width*4 bytes apart, matching the tightly packed vector.
  return stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                        picture.width * 4) != 0;
}

Difference compare(const Picture& actual, const Picture& reference, int tolerance) {
  Difference d;
  d.same_size = actual.width == reference.width && actual.height == reference.height;
  // Pictures of different sizes return at once, with no marks and zero counts.
  if (!d.same_size) return d;
  d.marks = actual;
  // A pixel scores its largest channel difference, alpha included, e.g. channels differing by 10,
  // 30, 5 and 0 score 30, which is over a tolerance of 24.
  for (std::size_t i = 0; i + 3 < actual.rgba.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      worst = std::max(worst, std::abs(int(actual.rgba[i + c]) - int(reference.rgba[i + c])));
    }
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) {
      ++d.pixels_over;
      d.marks.rgba[i] = 255;
      d.marks.rgba[i + 1] = 0;
      d.marks.rgba[i + 2] = 0;
      d.marks.rgba[i + 3] = 255;
    } else {
      // The rest dimmed, so the marks stand out.
      for (std::size_t c = 0; c < 3; ++c) d.marks.rgba[i + c] = d.marks.rgba[i + c] / 3;
    }
  }
  return d;
}

}  // namespace velmo::testing::ui
