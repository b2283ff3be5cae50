#include "velmo_ui/images.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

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

// The PNG as libpng is given it, and where its image data lies.
struct Layout {
  std::string_view bytes;                    // what libpng reads
  std::vector<std::string_view> image_data;  // the data of the run of IDAT chunks, in order
};

// The PNG as libpng is given it: without the chunks no picture uses, and ending where the first
// chunk that the data does not hold whole begins. libpng allocates and clears the length such a
// chunk declares before it finds the data missing, so a few dozen bytes declaring a gigabyte would
// have it hold one; its own limit on a chunk's length only warns as it reads. What the picture
// needs stays as it was, a damaged chunk included, for libpng to judge, and it reports the end of
// the data where the cut chunk began. Chunks taken out leave the rest in `copy`; a cut alone needs
// no copy. The same walk notes the image data, which is the run of IDAT chunks.
Layout for_libpng(std::string_view bytes, std::string& copy) {
  Layout layout;
  bool taken_out = false;
  bool data_ended = false;
  std::size_t kept = 0;  // bytes before `at` already copied, once chunks were taken out
  std::size_t at = 8;
  while (at < bytes.size()) {
    // Length (4), type (4), the data, then its checksum (4).
    const std::size_t left = bytes.size() - at;
    if (left < 12) break;
    const std::uint64_t length = big_endian(bytes.substr(at, 4));
    if (length > left - 12) break;
    const std::size_t next = at + 12 + static_cast<std::size_t>(length);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT") {
      if (!data_ended) layout.image_data.push_back(bytes.substr(at + 8, static_cast<std::size_t>(length)));
    } else if (!layout.image_data.empty()) {
      data_ended = true;
    }
    if (unused_and_read_whole(type)) {
      copy.append(bytes.substr(kept, at - kept));
      kept = next;
      taken_out = true;
    }
    at = next;
  }
  if (!taken_out) {
    layout.bytes = bytes.substr(0, at);
  } else {
    copy.append(bytes.substr(kept, at - kept));
    layout.bytes = copy;
  }
  return layout;
}

// What a PNG's header says of its rows.
struct Rows {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  unsigned depth = 0;     // bits a sample
  unsigned channels = 0;  // samples a pixel, as stored
  bool interlaced = false;
};

// The bytes the image data of a PNG inflates to: each row of each pass (one, or the seven of Adam7
// interlacing) is a filter byte and its samples, and a pass without pixels has no rows.
std::uint64_t image_data_bytes(const Rows& r) {
  auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + (w * r.depth * r.channels + 7) / 8); };
  if (!r.interlaced) return rows(r.width, r.height);
  struct Pass {
    unsigned x0, dx, y0, dy;
  } const passes[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  std::uint64_t bytes = 0;
  for (const Pass& p : passes) {
    const std::uint64_t w = r.width > p.x0 ? (r.width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint64_t h = r.height > p.y0 ? (r.height - p.y0 + p.dy - 1) / p.dy : 0;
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
// image data that ends before, or that is broken, is libpng's to judge.
bool inflates_past_rows(const Rows& rows, const std::vector<std::string_view>& image_data) {
  const std::uint64_t most = image_data_bytes(rows) + kImageDataSlack;
  z_stream z{};
  // The window is the one the stream's own header names, as libpng reads it.
  if (inflateInit2(&z, 0) != Z_OK) return false;
  unsigned char out[16 << 10];
  std::uint64_t inflated = 0;
  int status = Z_OK;
  for (std::size_t i = 0; i < image_data.size() && status == Z_OK && inflated <= most; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image_data[i].data()));
    z.avail_in = static_cast<uInt>(image_data[i].size());
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = inflate(&z, Z_NO_FLUSH);
      inflated += sizeof out - z.avail_out;
    } while (status == Z_OK && inflated <= most && (z.avail_out == 0 || z.avail_in > 0));
    // No progress: this chunk's data is used up (an empty chunk among them), on to the next.
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&z);
  return inflated > most;
}

// A PNG as three channels, or four when it carries transparency (an alpha channel or a
// transparent colour). Every depth, palette and grey form becomes 8-bit samples with straight
// alpha, taken as sRGB unless the file says otherwise: 16-bit samples are scaled to 8 bits
// first, so that such a file shows what its 8-bit twin shows.
struct PngPixels {
  Size size;
  bool alpha = false;
  std::vector<std::uint8_t> samples;
};

// libpng's state as it reads from memory; its failures longjmp back with their text.
struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
  std::jmp_buf jump;
  std::string message;
  png_structp png = nullptr;
  png_infop info = nullptr;

  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  reader->message = message != nullptr ? message : "the PNG could not be read";
  std::longjmp(reader->jump, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep to, png_size_t n) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (n > reader->bytes.size() - reader->at) png_error(png, "read beyond end of data");
  std::memcpy(to, reader->bytes.data() + reader->at, n);
  reader->at += n;
}

velmo::Result<PngPixels, std::string> decode_png(std::string_view given, std::uint32_t longest_side,
                                                 std::size_t limit) {
  // Everything that lives across the reader's jumps is made before it may jump.
  auto copy = std::make_unique<std::string>();
  auto out = std::make_unique<PngPixels>();
  auto reader = std::make_unique<PngReader>();
  const Layout layout = for_libpng(given, *copy);
  reader->bytes = layout.bytes;
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), png_failed, png_warned);
  if (reader->png == nullptr) return velmo::Err(std::string("the PNG reader could not start"));
  reader->info = png_create_info_struct(reader->png);
  if (reader->info == nullptr) return velmo::Err(std::string("the PNG reader could not start"));
  if (setjmp(reader->jump)) return velmo::Err(std::move(reader->message));
  png_structp png = reader->png;
  png_infop info = reader->info;
  png_set_read_fn(png, reader.get(), png_read_bytes);
  png_read_info(png, info);

  Rows rows;
  rows.width = png_get_image_width(png, info);
  rows.height = png_get_image_height(png, info);
  rows.depth = png_get_bit_depth(png, info);
  rows.channels = png_get_channels(png, info);
  rows.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const int colour_type = png_get_color_type(png, info);
  out->size = {png_get_image_width(png, info), png_get_image_height(png, info)};
  out->alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Palettes, grey of fewer than 8 bits and transparent colours expand; grey becomes RGB; 16-bit
  // samples are scaled; the colours go to sRGB from the file's own gamma, and a file that names
  // none is taken as sRGB already.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_scale_16(png);
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  const int passes = png_set_interlace_handling(png);

  const unsigned channels = out->alpha ? 4 : 3;
  const std::uint64_t samples = pixels(out->size) * channels;
  const Size to = fitted(out->size.width, out->size.height, longest_side);
  const std::uint64_t after = out->alpha ? shown_with_alpha_bytes(out->size, to) : shown_bytes(out->size, to);
  const std::uint64_t reading = png_reader_bytes(out->size.width) + copy->size() + samples;
  if (std::max(reading, after) > limit) return velmo::Err(colour::over_limit(out->size, limit));
  if (inflates_past_rows(rows, layout.image_data))
    return velmo::Err(std::string("the image data inflates to more than its rows need"));

  png_read_update_info(png, info);
  const std::size_t stride = std::size_t(out->size.width) * channels;
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != stride)
    return velmo::Err(std::string("the PNG reader did not give 8-bit samples"));
  out->samples.resize(static_cast<std::size_t>(samples));
  // Each pass of an interlaced image fills in the pixels of every row it holds.
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < out->size.height; ++y) png_read_row(png, out->samples.data() + y * stride, nullptr);
  return std::move(*out);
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
