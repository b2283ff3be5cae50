// The pictures the window shows, JPEG and PNG, decoded as the chat's thumbnails and the image
// viewer decode them: any bytes decode or fail with a reason at either size, the viewer's only
// when the thumbnail's does, and a file as its bytes; a picture has four bytes a pixel and the fitted size, is opaque when its format
// has no transparency, and one that fits the thumbnail is the same picture in the viewer.
//
// Every decode here runs within a limit of a few MiB rather than the window's 512: the same
// accounting refuses what would hold more, and each run stays quick under the sanitizers
// whatever size the bytes declare.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "velmo_ui/images.h"
#include "velmo_ui/view/textures.h"

namespace velmo::fuzz {

namespace {

namespace images = velmo_ui::images;

constexpr std::size_t kLimit = std::size_t(16) << 20;

bool is_png(std::string_view data) { return data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8); }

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
  auto thumbnail = images::decode(data, velmo_ui::view::kThumbnailSide, kLimit);
  auto viewer = images::decode(data, velmo_ui::view::kViewerSide, kLimit);
  // The viewer's size never needs less than the thumbnail's: a JPEG too large to decode whole may
  // still give a thumbnail at a reduced scale.
  check(thumbnail.has_value() || !viewer.has_value(), "a picture shown in the viewer has a thumbnail");
  if (!thumbnail) check(!thumbnail.error().empty(), "a refused picture says why");
  if (!viewer) check(!viewer.error().empty(), "a refused picture says why");
  if (!thumbnail) return;
  well_formed(*thumbnail, velmo_ui::view::kThumbnailSide);
  if (viewer) {
    well_formed(*viewer, velmo_ui::view::kViewerSide);
    check(images::fitted(viewer->width, viewer->height, velmo_ui::view::kThumbnailSide) ==
              images::Size{thumbnail->width, thumbnail->height},
          "the thumbnail has the fitted size of the picture");
    if (viewer->width <= velmo_ui::view::kThumbnailSide && viewer->height <= velmo_ui::view::kThumbnailSide)
      check(*thumbnail == *viewer, "a picture that fits the thumbnail is the same in the viewer");
  }
  // A JPEG, or a PNG of grey, colour or a palette without a transparent colour, has no alpha.
  const bool transparent = is_png(data) && (data.size() < 26 || data[25] == 4 || data[25] == 6 ||
                                            data.find("tRNS") != std::string_view::npos);
  if (!transparent)
    check(opaque(*thumbnail) && (!viewer || opaque(*viewer)), "a picture without transparency is opaque");

  // From a file, as the window reads the session's images.
  const std::string path = scratch("images") + "/picture";
  write_file(path, data);
  auto from_file = images::decode_file(path, velmo_ui::view::kThumbnailSide, kLimit);
  check(from_file.has_value() && *from_file == *thumbnail, "a file decodes as its bytes do");
}

}  // namespace velmo::fuzz
