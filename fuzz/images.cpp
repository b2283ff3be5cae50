// The pictures the window shows, JPEG and PNG, decoded as the chat's thumbnails and the image
// viewer decode them: any bytes decode or fail with a reason, the same way at either size and
// from a file; a picture has four bytes a pixel and the fitted size, is opaque when its format
// has no transparency, and one that fits the thumbnail is the same picture in the viewer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bridge_client/jpeg.h"
#include "fuzz/fuzz.h"
#include "velmo_ui/images.h"
#include "velmo_ui/view/textures.h"

namespace velmo::fuzz {

namespace {

namespace images = velmo_ui::images;

// Pictures larger than this are left alone: decoding them takes seconds under the sanitizers and
// adds nothing the smaller ones do not reach (the decoders' own size limits have their tests).
constexpr std::uint64_t kMostPixels = 4096 * 4096;

bool is_png(std::string_view data) { return data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8); }

std::uint32_t big_endian(std::string_view s) {
  std::uint32_t v = 0;
  for (unsigned char c : s) v = v << 8 | c;
  return v;
}

// The size the picture says it has: a JPEG's by its markers, a PNG's in its header chunk.
std::optional<std::pair<std::uint64_t, std::uint64_t>> claimed(std::string_view data) {
  if (is_png(data)) {
    if (data.size() < 24) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{big_endian(data.substr(16, 4)), big_endian(data.substr(20, 4))};
  }
  if (auto size = bridge_client::jpeg::dimensions(data)) return std::pair<std::uint64_t, std::uint64_t>{size->first, size->second};
  return std::nullopt;
}

bool opaque(const images::Image& image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4)
    if (image.rgba[i] != 255) return false;
  return true;
}

void well_formed(const images::Image& image, std::uint32_t side) {
  check(image.width >= 1 && image.height >= 1 && image.width <= side && image.height <= side,
        "a picture fits its side");
  check(image.rgba.size() == std::size_t(image.width) * image.height * 4, "a picture has four bytes a pixel");
}

}  // namespace

void one(std::string_view data) {
  const auto size = claimed(data);
  if (size && size->first * size->second > kMostPixels) return;

  auto thumbnail = images::decode(data, velmo_ui::view::kThumbnailSide);
  auto viewer = images::decode(data, velmo_ui::view::kViewerSide);
  check(thumbnail.has_value() == viewer.has_value(), "a picture decodes at either size or at neither");
  if (!thumbnail) {
    check(!thumbnail.error().empty() && !viewer.error().empty(), "a refused picture says why");
    return;
  }
  well_formed(*thumbnail, velmo_ui::view::kThumbnailSide);
  well_formed(*viewer, velmo_ui::view::kViewerSide);
  check(images::fitted(viewer->width, viewer->height, velmo_ui::view::kThumbnailSide) ==
            images::Size{thumbnail->width, thumbnail->height},
        "the thumbnail has the fitted size of the picture");
  if (viewer->width <= velmo_ui::view::kThumbnailSide && viewer->height <= velmo_ui::view::kThumbnailSide)
    check(*thumbnail == *viewer, "a picture that fits the thumbnail is the same in the viewer");
  // A JPEG, or a PNG of grey, colour or a palette without a transparent colour, has no alpha.
  const bool transparent = is_png(data) && (data.size() < 26 || data[25] == 4 || data[25] == 6 ||
                                            data.find("tRNS") != std::string_view::npos);
  if (!transparent) check(opaque(*thumbnail) && opaque(*viewer), "a picture without transparency is opaque");

  // From a file, as the window reads the session's images.
  const std::string path = scratch("images") + "/picture";
  write_file(path, data);
  auto from_file = images::decode_file(path, velmo_ui::view::kThumbnailSide);
  check(from_file.has_value() && *from_file == *thumbnail, "a file decodes as its bytes do");
}

}  // namespace velmo::fuzz
