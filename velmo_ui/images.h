// Image bytes or an image file turned into RGBA pixels no larger than a given side: the
// thumbnails of the chat and the picture of the image viewer. Pure apart from reading the file;
// safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "velmo_core/colour.h"

namespace velmo_ui::images {

// A decoded image: straight (not premultiplied) RGBA pixels, row by row, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  bool operator==(const Image&) const = default;
};

// The most bytes one decode may hold at once (512 MiB), its copies and resized pixels included.
inline constexpr std::size_t kDecodeLimit = velmo_core::colour::kDecodeLimit;

// A width and a height in pixels.
using Size = velmo_core::colour::Size;

// The size an image of width x height is shown at when neither side may pass longest_side:
// scaled down (never up) by longest_side over the longer side, each side rounded to the nearest
// pixel (halves away from zero) and at least 1.
Size fitted(std::uint32_t width, std::uint32_t height, std::uint32_t longest_side);

// Decodes JPEG or PNG bytes (told apart by their first bytes) into RGBA scaled to fit within
// longest_side with a triangle filter, horizontally then vertically. The error is the
// decoder's text. Everything the decode holds at once stays within `limit`: an image that would
// need more is refused, except a JPEG that fits when decoded at a reduced DCT scale still at
// least as large as the size it is shown at.
velmo::Result<Image, std::string> decode(std::string_view bytes, std::uint32_t longest_side,
                                         std::size_t limit = kDecodeLimit);

// Reads the whole file and decodes it as `decode` does. A failed read gives the path, ": " and
// the system's reason.
velmo::Result<Image, std::string> decode_file(const std::string& path, std::uint32_t longest_side,
                                              std::size_t limit = kDecodeLimit);

}  // namespace velmo_ui::images
