// Pictures from outside: renders and previews from the plug-in, images the photographer drops
// into the chat (JPEG or PNG). Any bytes decode or fail with a reason; a size found by walking
// the markers is the decoder's; a decoded picture encodes and decodes again to the same size;
// its colour profile, conversion, statistics and thumbnail never fail.
#include <cstdint>
#include <string>

#include "bridge_client/jpeg.h"
#include "fuzz/fuzz.h"
#include "velmo_core/colour.h"
#include "velmo_core/stats.h"
#include "velmo_ui/images.h"

namespace velmo::fuzz {

namespace {

// Pictures larger than this are left alone: decoding them takes seconds under the sanitizers and
// adds nothing the smaller ones do not reach (the decoders' own size limits have their tests).
constexpr std::uint64_t kMostPixels = 4096 * 4096;

std::uint32_t big_endian(std::string_view s) {
  std::uint32_t v = 0;
  for (unsigned char c : s) v = v << 8 | c;
  return v;
}

bool too_large(std::string_view data, const std::optional<std::pair<std::uint16_t, std::uint16_t>>& size) {
  if (size && std::uint64_t(size->first) * size->second > kMostPixels) return true;
  // A PNG's size is in its IHDR chunk, right after the signature.
  if (data.size() >= 24 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n")
    return std::uint64_t(big_endian(data.substr(16, 4))) * big_endian(data.substr(20, 4)) > kMostPixels;
  return false;
}

}  // namespace

void one(std::string_view data) {
  auto size = bridge_client::jpeg::dimensions(data);
  if (too_large(data, size)) return;

  constexpr std::uint32_t kSide = 48;
  auto thumbnail = velmo_ui::images::decode(data, kSide);
  if (thumbnail) {
    check(thumbnail->width >= 1 && thumbnail->height >= 1 && thumbnail->width <= kSide &&
              thumbnail->height <= kSide,
          "a thumbnail fits its side");
    check(thumbnail->rgba.size() == std::size_t(thumbnail->width) * thumbnail->height * 4,
          "a thumbnail has four bytes a pixel");
  } else {
    check(!thumbnail.error().empty(), "a refused picture says why");
  }

  (void)velmo_core::colour::embedded_profile(data);
  auto image = velmo_core::colour::decode(data);
  if (!image) return;
  check(image->pixels.size() == std::size_t(image->width) * image->height * 3, "a picture has three bytes a pixel");
  // The walk over the markers is strict where the decoder is lenient (it skips stray bytes
  // between segments), so it may find nothing; what it finds is the decoded size.
  check(!size || (size->first == image->width && size->second == image->height),
        "the size in the markers is the decoded size");
  if (thumbnail) {
    check(velmo_ui::images::fitted(image->width, image->height, kSide) ==
              velmo_ui::images::Size{thumbnail->width, thumbnail->height},
          "the thumbnail has the fitted size");
  }

  (void)velmo_core::stats::compute(*image);
  auto encoded = velmo_core::colour::encode(*image);
  check(encoded.has_value(), "a decoded picture encodes");
  auto again = velmo_core::colour::decode(*encoded);
  check(again.has_value() && again->width == image->width && again->height == image->height,
        "an encoded picture decodes to the same size");

  velmo_core::RgbImage converted = *image;
  (void)velmo_core::colour::to_srgb_in_place(data, converted);
  check(converted.pixels.size() == image->pixels.size(), "a conversion keeps the size");
}

}  // namespace velmo::fuzz
