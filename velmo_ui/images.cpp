#include "velmo_ui/images.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include "base/files.h"
#include "velmo_core/colour.h"
#include "velmo_core/rgb.h"

namespace velmo_ui::images {

namespace {

using velmo_core::RgbImage;

static_assert(kDecodeLimit == velmo_core::colour::kDecodeLimit);

enum class Format { Jpeg, Png, Unknown };

Format format_of(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
    return Format::Png;
  return Format::Unknown;
}

std::string too_large(std::uint32_t width, std::uint32_t height) {
  char text[160];
  std::snprintf(text, sizeof text,
                "an image of %ux%u pixels needs more than the 512 MiB allowed for decoding",
                unsigned(width), unsigned(height));
  return text;
}

// A PNG as three channels, or four when it carries transparency (an alpha channel or a
// transparent colour). libpng's simplified reader turns every depth, palette and grey form into
// 8-bit sRGB samples with straight alpha.
struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  std::vector<std::uint8_t> samples;
};

velmo::Result<PngPixels, std::string> decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message;
    png_image_free(&png);
    return velmo::Err(std::move(message));
  }
  PngPixels out;
  out.width = png.width;
  out.height = png.height;
  out.alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = out.alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const std::uint64_t need = std::uint64_t(png.width) * png.height * (out.alpha ? 4 : 3);
  if (need > kDecodeLimit) {
    png_image_free(&png);
    return velmo::Err(too_large(out.width, out.height));
  }
  out.samples.resize(static_cast<std::size_t>(need));
  // Frees what libpng holds whether it succeeds or not.
  if (!png_image_finish_read(&png, nullptr, out.samples.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return velmo::Err(std::move(message));
  }
  return out;
}

Image opaque(const RgbImage& rgb) {
  Image out{rgb.width, rgb.height, {}};
  out.rgba.resize(std::size_t(rgb.width) * rgb.height * 4);
  const std::uint8_t* s = rgb.pixels.data();
  std::uint8_t* d = out.rgba.data();
  for (std::size_t n = std::size_t(rgb.width) * rgb.height; n > 0; --n, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
  return out;
}

Image scaled(RgbImage rgb, std::uint32_t longest_side) {
  const Size to = fitted(rgb.width, rgb.height, longest_side);
  if (to.width != rgb.width || to.height != rgb.height)
    rgb = velmo_core::colour::resize_triangle(rgb, to.width, to.height);
  return opaque(rgb);
}

// Four channels resampled with each pixel's colour weighted by its alpha, so that the colour of
// transparent pixels does not bleed into their neighbours: the premultiplied colour and the
// alpha go through the same filter as two three-channel images, and are divided back after.
Image resize_with_alpha(const Image& image, Size to) {
  RgbImage colour(image.width, image.height);
  RgbImage alpha(image.width, image.height);
  const std::size_t count = std::size_t(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c) colour.pixels[i * 3 + c] = std::uint8_t((p[c] * a + 127) / 255);
    alpha.pixels[i * 3] = std::uint8_t(a);
  }
  colour = velmo_core::colour::resize_triangle(colour, to.width, to.height);
  alpha = velmo_core::colour::resize_triangle(alpha, to.width, to.height);
  Image out{to.width, to.height, std::vector<std::uint8_t>(std::size_t(to.width) * to.height * 4)};
  for (std::size_t i = 0; i < std::size_t(to.width) * to.height; ++i) {
    const unsigned a = alpha.pixels[i * 3];
    std::uint8_t* d = &out.rgba[i * 4];
    for (int c = 0; c < 3; ++c) {
      const unsigned premultiplied = colour.pixels[i * 3 + c];
      d[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (premultiplied * 255 + a / 2) / a));
    }
    d[3] = std::uint8_t(a);
  }
  return out;
}

Image scaled_with_alpha(PngPixels png, std::uint32_t longest_side) {
  Image image{png.width, png.height, std::move(png.samples)};
  const Size to = fitted(image.width, image.height, longest_side);
  if (to.width == image.width && to.height == image.height) return image;
  bool all_opaque = true;
  for (std::size_t i = 3; i < image.rgba.size() && all_opaque; i += 4) all_opaque = image.rgba[i] == 255;
  if (!all_opaque) return resize_with_alpha(image, to);
  RgbImage rgb(image.width, image.height);
  for (std::size_t i = 0, n = std::size_t(image.width) * image.height; i < n; ++i)
    std::memcpy(&rgb.pixels[i * 3], &image.rgba[i * 4], 3);
  image = {};
  return scaled(std::move(rgb), longest_side);
}

}  // namespace

Size fitted(std::uint32_t width, std::uint32_t height, std::uint32_t longest_side) {
  const std::uint64_t longer = std::max(width, height);
  if (longer <= longest_side) return {width, height};
  // side * longest_side / longer, rounded with halves away from zero, in whole numbers so that
  // a half is exactly a half.
  auto side = [&](std::uint32_t v) {
    const std::uint64_t rounded = (2 * std::uint64_t(v) * longest_side + longer) / (2 * longer);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
  };
  return {side(width), side(height)};
}

velmo::Result<Image, std::string> decode(std::string_view bytes, std::uint32_t longest_side) {
  switch (format_of(bytes)) {
    case Format::Jpeg: {
      auto rgb = velmo_core::colour::decode(bytes);
      if (!rgb) return velmo::Err(std::move(rgb).error());
      return scaled(std::move(*rgb), longest_side);
    }
    case Format::Png: {
      auto png = decode_png(bytes);
      if (!png) return velmo::Err(std::move(png).error());
      if (png->alpha) return scaled_with_alpha(std::move(*png), longest_side);
      RgbImage rgb;
      rgb.width = png->width;
      rgb.height = png->height;
      rgb.pixels = std::move(png->samples);
      return scaled(std::move(rgb), longest_side);
    }
    case Format::Unknown:
      break;
  }
  return velmo::Err(std::string("the image format could not be determined"));
}

velmo::Result<Image, std::string> decode_file(const std::string& path, std::uint32_t longest_side) {
  // Non-blocking, so that a named pipe in the image's place cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return velmo::Err(path + ": " + std::strerror(errno));
  // A file larger than any image that may be decoded is refused before it fills the memory.
  auto bytes = velmo::files::read_all(fd, kDecodeLimit);
  ::close(fd);
  if (!bytes) return velmo::Err(path + ": " + std::strerror(bytes.error()));
  return decode(*bytes, longest_side);
}

}  // namespace velmo_ui::images
