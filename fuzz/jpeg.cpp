// Pictures from outside: renders and previews from the plug-in, images the photographer drops
// into the chat (JPEG or PNG). Any bytes decode or fail with a reason, whatever size they
// declare; a thumbnail fits its side and a preview its long edge; a size found by walking the
// markers is the decoder's; a decoded picture encodes and decodes again to the same size; its
// colour profile, conversion and statistics never fail.
//
// Every decode here runs within a limit of a few MiB rather than the window's 512: the same
// accounting refuses, or decodes at a reduced scale, what would hold more, and each run stays
// quick under the sanitizers whatever size the bytes declare.
#include <cstdint>
#include <string>

#include "bridge_client/jpeg.h"
#include "fuzz/fuzz.h"
#include "velmo_core/colour.h"
#include "velmo_core/live_bridge.h"
#include "velmo_core/stats.h"
#include "velmo_ui/images.h"

namespace velmo::fuzz {

namespace {

constexpr std::size_t kLimit = std::size_t(16) << 20;

}  // namespace

void one(std::string_view data) {
  auto size = bridge_client::jpeg::dimensions(data);

  constexpr std::uint32_t kSide = 48;
  auto thumbnail = velmo_ui::images::decode(data, kSide, kLimit);
  if (thumbnail) {
    check(thumbnail->width >= 1 && thumbnail->height >= 1 && thumbnail->width <= kSide &&
              thumbnail->height <= kSide,
          "a thumbnail fits its side");
    check(thumbnail->rgba.size() == std::size_t(thumbnail->width) * thumbnail->height * 4,
          "a thumbnail has four bytes a pixel");
  } else {
    check(!thumbnail.error().empty(), "a refused picture says why");
  }

  auto preview = velmo_core::bridge::usable_preview(data, kSide, kLimit);
  if (preview) {
    check(std::max(preview->width, preview->height) == kSide, "a preview has the wanted long edge");
    auto back = velmo_core::colour::decode(preview->jpeg);
    check(back.has_value() && back->width == preview->width && back->height == preview->height,
          "a preview decodes to its size");
  }

  (void)velmo_core::colour::embedded_profile(data);
  velmo_core::colour::DecodeBudget budget;
  budget.limit = kLimit;
  auto decoded = velmo_core::colour::decode(data, budget);
  if (!decoded) return;
  const velmo_core::RgbImage& image = decoded->image;
  check(image.width == decoded->whole.width && image.height == decoded->whole.height,
        "a picture is decoded whole unless the caller allows less");
  check(image.pixels.size() == std::size_t(image.width) * image.height * 3, "a picture has three bytes a pixel");
  // The walk over the markers is strict where the decoder is lenient (it skips stray bytes
  // between segments), so it may find nothing; what it finds is the decoded size.
  check(!size || (size->first == image.width && size->second == image.height),
        "the size in the markers is the decoded size");
  if (thumbnail) {
    check(velmo_ui::images::fitted(image.width, image.height, kSide) ==
              velmo_ui::images::Size{thumbnail->width, thumbnail->height},
          "the thumbnail has the fitted size");
  }

  (void)velmo_core::stats::compute(image);
  auto encoded = velmo_core::colour::encode(image);
  check(encoded.has_value(), "a decoded picture encodes");
  auto again = velmo_core::colour::decode(*encoded);
  check(again.has_value() && again->width == image.width && again->height == image.height,
        "an encoded picture decodes to the same size");

  velmo_core::RgbImage converted = image;
  (void)velmo_core::colour::to_srgb_in_place(data, converted);
  check(converted.pixels.size() == image.pixels.size(), "a conversion keeps the size");
}

}  // namespace velmo::fuzz
