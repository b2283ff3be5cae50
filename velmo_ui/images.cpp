#include "velmo_ui/images.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include "base/files.h"
#include "velmo_core/rgb.h"

namespace velmo_ui::images {

namespace {

using velmo_core::RgbImage;
namespace colour = velmo_core::colour;

enum class Format { Jpeg, Png, Unknown };

Format format_of(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
    return Format::Png;
  return Format::Unknown;
}

std::uint64_t pixels(Size size) { return std::uint64_t(size.width) * size.height; }

// The most bytes held at once while RGB pixels of size `from` become the RGBA image of size
// `to`: the pixels, the resize's work and the resized pixels, then those and their copy with
// alpha.
std::uint64_t shown_bytes(Size from, Size to) {
  if (from == to) return pixels(from) * (3 + 4);
  return std::max(pixels(from) * 3 + colour::resize_bytes(from, to, 3) + pixels(to) * 3,
                  pixels(to) * (3 + 4));
}

// The same for RGBA pixels, resized with their colour weighted by alpha one source row at a
// time, straight into the image shown.
std::uint64_t shown_with_alpha_bytes(Size from, Size to) {
  if (from == to) return pixels(from) * 4;
  return pixels(from) * 4 + std::uint64_t(from.width) * 4 + colour::resize_bytes(from, to, 4) +
         pixels(to) * 4;
}

// What libpng holds while it reads: its state and tables, the compressed stream's window and a
// few rows of the widest form a pixel takes on the way (eight bytes).
std::uint64_t png_reader_bytes(std::uint32_t width) {
  return (std::uint64_t(256) << 10) + std::uint64_t(width) * 64;
}

std::uint32_t big_endian(std::string_view four) {
  std::uint32_t v = 0;
  for (unsigned char c : four) v = v << 8 | c;
  return v;
}

// Chunks that libpng reads whole and keeps, some of them several times over as it parses them,
// though no picture shows them: text (kept inflated too, so that a few kilobytes could hold
// gigabytes), palette suggestions, the calibration of pixel values, the physical scale and Exif.
bool unused_and_read_whole(std::string_view type) {
  for (std::string_view unused : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"})
    if (type == unused) return true;
  return false;
}

// The PNG as libpng is given it: without the chunks no picture uses, and ending where the first
// chunk that the data does not hold whole begins. libpng allocates and clears the length such a
// chunk declares before it finds the data missing, so a few dozen bytes declaring a gigabyte would
// have it hold one; its own limit on a chunk's length only warns as it reads, and the simplified
// reader used here offers no way to make it refuse. What the picture needs stays as it was, a
// damaged chunk included, for libpng to judge, and it reports the end of the data where the cut
// chunk began. Chunks taken out leave the rest in `copy`; a cut alone needs no copy.
std::string_view for_libpng(std::string_view bytes, std::string& copy) {
  bool taken_out = false;
  std::size_t kept = 0;  // bytes before `at` already copied, once chunks were taken out
  std::size_t at = 8;
  while (at < bytes.size()) {
    // Length (4), type (4), the data, then its checksum (4).
    const std::size_t left = bytes.size() - at;
    if (left < 12) break;
    const std::uint64_t length = big_endian(bytes.substr(at, 4));
    if (length > left - 12) break;
    const std::size_t next = at + 12 + static_cast<std::size_t>(length);
    if (unused_and_read_whole(bytes.substr(at + 4, 4))) {
      copy.append(bytes.substr(kept, at - kept));
      kept = next;
      taken_out = true;
    }
    at = next;
  }
  if (!taken_out) return bytes.substr(0, at);
  copy.append(bytes.substr(kept, at - kept));
  return copy;
}

// The bytes the image data of a PNG inflates to, from its header chunk: each row of each pass
// (one, or the seven of Adam7 interlacing) is a filter byte and its samples, and a pass without
// pixels has no rows.
std::uint64_t image_data_bytes(std::string_view png) {
  // The signature (8), the header chunk's length and type (8), then its data.
  const std::uint64_t width = big_endian(png.substr(16, 4));
  const std::uint64_t height = big_endian(png.substr(20, 4));
  const unsigned depth = static_cast<unsigned char>(png[24]);
  const unsigned colour = static_cast<unsigned char>(png[25]);
  const bool interlaced = png[28] != 0;
  // Grey, RGB, a palette, grey and alpha, RGBA.
  const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + (w * depth * channels + 7) / 8); };
  if (!interlaced) return rows(width, height);
  struct Pass {
    unsigned x0, dx, y0, dy;
  } const passes[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  std::uint64_t bytes = 0;
  for (const Pass& p : passes) {
    const std::uint64_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint64_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    bytes += rows(w, h);
  }
  return bytes;
}

// What image data may inflate to past its rows: a little, which libpng passes over.
constexpr std::uint64_t kImageDataSlack = std::uint64_t(64) << 10;

// Whether a PNG's image data inflates past what its rows need, and the slack: libpng inflates
// what follows the last row to the end of the stream, however long that runs, and deflate makes
// a thousand bytes of one, so that a few megabytes behind a small picture keep it busy for
// seconds. The data is inflated here first, into a small buffer and no further than that;
// image data that ends before, or that is broken, is libpng's to judge. `png` is whole chunks
// from the signature on, and its header has passed libpng's checks.
bool inflates_past_rows(std::string_view png) {
  const std::uint64_t most = image_data_bytes(png) + kImageDataSlack;
  z_stream z{};
  // The window is the one the stream's own header names, as libpng reads it.
  if (inflateInit2(&z, 0) != Z_OK) return false;
  unsigned char out[16 << 10];
  std::uint64_t inflated = 0;
  int status = Z_OK;
  bool in_data = false;
  for (std::size_t at = 8; status == Z_OK && inflated <= most && at + 12 <= png.size();) {
    const std::uint32_t length = big_endian(png.substr(at, 4));
    if (length > png.size() - at - 12) break;
    if (png.substr(at + 4, 4) != "IDAT") {
      if (in_data) break;  // the image data is the run of IDAT chunks
    } else {
      in_data = true;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(png.data() + at + 8));
      z.avail_in = length;
      do {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        inflated += sizeof out - z.avail_out;
      } while (status == Z_OK && inflated <= most && (z.avail_out == 0 || z.avail_in > 0));
      // No progress: this chunk's data is used up (an empty chunk among them), on to the next.
      if (status == Z_BUF_ERROR) status = Z_OK;
    }
    at += 12 + std::size_t(length);
  }
  inflateEnd(&z);
  return inflated > most;
}

// A PNG as three channels, or four when it carries transparency (an alpha channel or a
// transparent colour). libpng's simplified reader turns every depth, palette and grey form into
// 8-bit sRGB samples with straight alpha.
struct PngPixels {
  Size size;
  bool alpha = false;
  std::vector<std::uint8_t> samples;
};

velmo::Result<PngPixels, std::string> decode_png(std::string_view given, std::uint32_t longest_side,
                                                 std::size_t limit) {
  std::string copy;
  const std::string_view bytes = for_libpng(given, copy);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message;
    png_image_free(&png);
    return velmo::Err(std::move(message));
  }
  PngPixels out;
  out.size = {png.width, png.height};
  out.alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = out.alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const std::uint64_t samples = pixels(out.size) * (out.alpha ? 4 : 3);
  const Size to = fitted(out.size.width, out.size.height, longest_side);
  const std::uint64_t after = out.alpha ? shown_with_alpha_bytes(out.size, to) : shown_bytes(out.size, to);
  const std::uint64_t reading = png_reader_bytes(out.size.width) + copy.size() + samples;
  if (std::max(reading, after) > limit) {
    png_image_free(&png);
    return velmo::Err(colour::over_limit(out.size, limit));
  }
  if (inflates_past_rows(bytes)) {
    png_image_free(&png);
    return velmo::Err(std::string("the image data inflates to more than its rows need"));
  }
  out.samples.resize(static_cast<std::size_t>(samples));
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

// RGB pixels resized to `to` and made opaque.
Image shown(RgbImage rgb, Size to) {
  if (to.width != rgb.width || to.height != rgb.height)
    rgb = colour::resize_triangle(rgb, to.width, to.height);
  return opaque(rgb);
}

// Straight-alpha RGBA pixels resized to `to` with each pixel's colour weighted by its alpha, so
// that the colour of transparent pixels does not bleed into their neighbours: each source row is
// premultiplied as the filter reaches it, colour and alpha go through the same filter, and the
// colour is divided back after.
Image shown_with_alpha(Image image, Size to) {
  if (to.width == image.width && to.height == image.height) return image;
  std::vector<std::uint8_t> row(std::size_t(image.width) * 4);
  Image out{to.width, to.height, std::vector<std::uint8_t>(std::size_t(to.width) * to.height * 4)};
  colour::resize_rows(
      [&](std::uint32_t y) -> const std::uint8_t* {
        const std::uint8_t* p = &image.rgba[std::size_t(y) * image.width * 4];
        std::uint8_t* d = row.data();
        for (std::uint32_t x = 0; x < image.width; ++x, p += 4, d += 4) {
          const unsigned a = p[3];
          for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((p[c] * a + 127) / 255);
          d[3] = std::uint8_t(a);
        }
        return row.data();
      },
      4, {image.width, image.height}, to, out.rgba.data());
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    std::uint8_t* d = &out.rgba[i];
    const unsigned a = d[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned premultiplied = d[c];
      d[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (premultiplied * 255 + a / 2) / a));
    }
  }
  return out;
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

velmo::Result<Image, std::string> decode(std::string_view bytes, std::uint32_t longest_side,
                                         std::size_t limit) {
  switch (format_of(bytes)) {
    case Format::Jpeg: {
      // Shown at the size fitted to the whole image, from pixels decoded at that size or larger.
      auto shown_at = [longest_side](Size whole) { return fitted(whole.width, whole.height, longest_side); };
      colour::DecodeBudget budget;
      budget.limit = limit;
      budget.at_least = shown_at;
      budget.after = [&](Size whole, Size decoded) {
        return static_cast<std::size_t>(shown_bytes(decoded, shown_at(whole)));
      };
      auto decoded = colour::decode(bytes, budget);
      if (!decoded) return velmo::Err(std::move(decoded).error());
      return shown(std::move(decoded->image), shown_at(decoded->whole));
    }
    case Format::Png: {
      auto png = decode_png(bytes, longest_side, limit);
      if (!png) return velmo::Err(std::move(png).error());
      const Size to = fitted(png->size.width, png->size.height, longest_side);
      if (png->alpha) return shown_with_alpha(Image{png->size.width, png->size.height, std::move(png->samples)}, to);
      RgbImage rgb;
      rgb.width = png->size.width;
      rgb.height = png->size.height;
      rgb.pixels = std::move(png->samples);
      return shown(std::move(rgb), to);
    }
    case Format::Unknown:
      break;
  }
  return velmo::Err(std::string("the image format could not be determined"));
}

velmo::Result<Image, std::string> decode_file(const std::string& path, std::uint32_t longest_side,
                                              std::size_t limit) {
  // Non-blocking, so that a named pipe in the image's place cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return velmo::Err(path + ": " + std::strerror(errno));
  // A file larger than any image that may be decoded is refused before it fills the memory.
  auto bytes = velmo::files::read_all(fd, limit);
  ::close(fd);
  if (!bytes) return velmo::Err(path + ": " + std::strerror(bytes.error()));
  return decode(*bytes, longest_side, limit);
}

}  // namespace velmo_ui::images
