// Index of this file:
// [SECTION] Fixtures: PNGs and opaque images
// [SECTION] Sizes and scaling
// [SECTION] PNG forms and gamma
// [SECTION] Refusals and the decoding limit
// [SECTION] Files

#include "velmo_ui/images.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "testing/peak_memory.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/colour.h"

namespace velmo_ui::images {
namespace {

namespace img = velmo::testing::images;

//-----------------------------------------------------------------------------------------------
// [SECTION] Fixtures: PNGs and opaque images
//-----------------------------------------------------------------------------------------------

// A PNG of the given samples in one of libpng's simplified formats (PNG_FORMAT_GRAY, _GA,
// _RGB, _RGBA, or a linear 16-bit one with `samples16`).
std::string png(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                const void* samples) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, samples, 0, nullptr)) << image.message;
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples, 0, nullptr))
      << image.message;
  out.resize(size);
  return out;
}

std::string png_rgba(const Image& image) {
  return png(image.width, image.height, PNG_FORMAT_RGBA, image.rgba.data());
}

// A PNG whose header claims another size (its checksum mended, its pixel data left as it was).
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string bytes = png_rgba(Image{1, 1, {1, 2, 3, 4}});
  // Signature (8), chunk length (4), "IHDR" (4), then width and height big-endian.
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = char(width >> (24 - 8 * i));
    bytes[20 + i] = char(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = char(crc >> (24 - 8 * i));
  return bytes;
}

Image opaque(const velmo_core::RgbImage& rgb) {
  Image out{rgb.width, rgb.height, {}};
  for (std::size_t i = 0; i < rgb.pixels.size(); i += 3)
    out.rgba.insert(out.rgba.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 255});
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Sizes and scaling
//-----------------------------------------------------------------------------------------------

TEST(Images, FittedSizes) {
  struct Case {
    std::uint32_t width, height, longest;
    Size want;
  } cases[] = {
      {960, 640, 480, {480, 320}},
      {640, 960, 480, {320, 480}},
      {1000, 3, 480, {480, 1}},     // the short side never reaches 0
      {3, 1000, 480, {1, 480}},
      {960, 5, 480, {480, 3}},      // 2.5 rounds away from zero
      {6, 3, 5, {5, 3}},            // 2.5 again, with a scale that is no exact binary fraction
      {1000, 999, 480, {480, 480}}, // 479.52
      {300, 200, 480, {300, 200}},  // never enlarged
      {480, 480, 480, {480, 480}},
      {4000, 3000, 0, {1, 1}},
      {0, 0, 480, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted(c.width, c.height, c.longest), c.want)
        << c.width << "x" << c.height << " within " << c.longest;
  }
}

TEST(Images, JpegsAreScaledToFitTheLongestSide) {
  struct Case {
    std::uint32_t width, height, longest, want_width, want_height;
  } cases[] = {
      {960, 640, 480, 480, 320},
      {1000, 3, 480, 480, 1},
      {640, 960, 480, 320, 480},
  };
  for (const Case& c : cases) {
    auto image = decode(img::jpeg(img::picture(c.width, c.height)), c.longest);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.want_width);
    EXPECT_EQ(image->height, c.want_height);
    ASSERT_EQ(image->rgba.size(), std::size_t(c.want_width) * c.want_height * 4);
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) ASSERT_EQ(image->rgba[i], 255);
  }
}

TEST(Images, ImagesWithinTheLongestSideKeepTheirPixels) {
  for (std::uint32_t longest : {300u, 480u, 4000u}) {
    const std::string bytes = img::jpeg(img::picture(300, 200));
    auto rgb = velmo_core::colour::decode(bytes);
    ASSERT_TRUE(rgb);
    auto image = decode(bytes, longest);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(*image, opaque(*rgb)) << longest;
  }
  // Transparency too, as straight alpha.
  const Image rgba{2, 1, {10, 20, 30, 40, 200, 100, 50, 255}};
  auto image = decode(png_rgba(rgba), 480);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, rgba);
}

TEST(Images, ScalingFiltersRatherThanPicksPixels) {
  // One-pixel black and white columns: picking pixels would give black or white, a filter grey.
  velmo_core::RgbImage stripes(960, 640);
  for (std::uint32_t y = 0; y < 640; ++y)
    for (std::uint32_t x = 0; x < 960; ++x) std::memset(stripes.at(x, y), x % 2 ? 255 : 0, 3);
  auto image = decode(png(960, 640, PNG_FORMAT_RGB, stripes.pixels.data()), 480);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 480u);
  ASSERT_EQ(image->height, 320u);
  // Away from the edges, where the filter has fewer columns to weigh.
  for (std::uint32_t y = 0; y < 320; ++y) {
    for (std::uint32_t x = 1; x < 479; ++x) {
      const std::uint8_t* p = &image->rgba[(std::size_t(y) * 480 + x) * 4];
      ASSERT_NEAR(p[0], 128, 1) << x << "," << y;
      ASSERT_EQ(p[3], 255);
    }
  }
}

TEST(Images, TransparentPixelsDoNotTintTheirNeighboursWhenScaled) {
  // Opaque orange beside fully transparent black: the scaled edge fades out but stays orange.
  Image edge{8, 2, {}};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      edge.rgba.insert(edge.rgba.end(), x < 4 ? std::initializer_list<std::uint8_t>{240, 160, 40, 255}
                                              : std::initializer_list<std::uint8_t>{0, 0, 0, 0});
  auto image = decode(png_rgba(edge), 3);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 3u);
  ASSERT_EQ(image->height, 1u);
  const std::uint8_t* p = image->rgba.data();
  EXPECT_EQ(p[3], 255);
  EXPECT_GT(p[7], 0);
  EXPECT_LT(p[7], 255);
  EXPECT_EQ(p[11], 0);
  for (int x = 0; x < 2; ++x) {
    EXPECT_NEAR(p[x * 4], 240, 2) << x;
    EXPECT_NEAR(p[x * 4 + 1], 160, 2) << x;
    EXPECT_NEAR(p[x * 4 + 2], 40, 2) << x;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] PNG forms and gamma
//-----------------------------------------------------------------------------------------------

TEST(Images, PngFormsBecomeRgba) {
  const std::uint8_t grey[] = {0, 128, 255};
  const std::uint8_t grey_alpha[] = {10, 0, 20, 128, 30, 255};
  const std::uint16_t linear[] = {0, 0, 0, 65535, 65535, 65535};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {"grey", png(3, 1, PNG_FORMAT_GRAY, grey), {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey and alpha", png(3, 1, PNG_FORMAT_GA, grey_alpha),
       {10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255}},
      {"16 bits", png(2, 1, PNG_FORMAT_LINEAR_RGB, linear), {0, 0, 0, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto image = decode(c.bytes, 480);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->rgba, c.want) << c.name;
  }
}

// A PNG of the given bit depth (8 or 16) and colour type (PNG_COLOR_TYPE_GRAY, _GRAY_ALPHA, _RGB,
// _RGB_ALPHA), interlaced (Adam7) or not, with a gAMA chunk only when `gamma` is given: written
// with libpng's own writer, each sample as given.
std::string png_written(int depth, std::uint32_t width, std::uint32_t height, int colour_type, bool interlaced,
                        const std::vector<std::uint16_t>& samples, std::optional<double> gamma = std::nullopt) {
  // The rows as the file holds them: each sample a byte, or two big-endian.
  const std::size_t per_row = samples.size() / height;
  std::vector<std::vector<png_byte>> rows(height);
  std::vector<png_bytep> pointers;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::uint16_t v = samples[y * per_row + i];
      if (depth == 16) rows[y].push_back(png_byte(v >> 8));
      rows[y].push_back(png_byte(v & 0xFF));
    }
    pointers.push_back(rows[y].data());
  }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test PNG";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (gamma) png_set_gAMA(png, info, *gamma);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The colour types of a PNG and the samples each of their pixels holds.
struct PngKind {
  const char* name;
  int colour_type;
  int channels;
};
constexpr PngKind kPngKinds[] = {{"grey", PNG_COLOR_TYPE_GRAY, 1},
                                 {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
                                 {"RGB", PNG_COLOR_TYPE_RGB, 3},
                                 {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 4}};

// A 16-bit sample scaled to 8 bits, rounded.
std::uint8_t eight_bits(std::uint16_t v) { return std::uint8_t((v * 255u + 32767u) / 65535u); }

// A 16-bit PNG shows what its 8-bit twin shows: each sample scaled to 8 bits and taken as sRGB,
// interlaced or not, whatever its channels.
TEST(Images, SixteenBitPngsShowWhatTheirEightBitTwinsShow) {
  constexpr std::uint32_t kWidth = 13;
  constexpr std::uint32_t kHeight = 11;
  for (const PngKind& kind : kPngKinds) {
    // Every sample differs from its neighbours, so that a row or a pass out of place shows.
    std::vector<std::uint16_t> samples;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (int c = 0; c < kind.channels; ++c)
          samples.push_back(std::uint16_t((x * 4567 + y * 7919 + c * 13001) % 65536));
    // The 8-bit twin's pixels: grey stands for all three colours; no alpha is opaque.
    std::vector<std::uint8_t> want;
    for (std::size_t p = 0; p < std::size_t(kWidth) * kHeight; ++p) {
      const std::uint16_t* s = &samples[p * kind.channels];
      const bool grey = kind.channels < 3;
      for (int c = 0; c < 3; ++c) want.push_back(eight_bits(s[grey ? 0 : c]));
      want.push_back(kind.channels % 2 == 0 ? eight_bits(s[kind.channels - 1]) : 255);
    }
    for (bool interlaced : {false, true}) {
      for (std::optional<double> gamma : {std::optional<double>(), std::optional<double>(0.45455)}) {
        SCOPED_TRACE(std::string(kind.name) + (interlaced ? ", interlaced" : "") + (gamma ? ", gAMA 0.45455" : ""));
        auto image = decode(png_written(16, kWidth, kHeight, kind.colour_type, interlaced, samples, gamma), 480);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ((Size{image->width, image->height}), (Size{kWidth, kHeight}));
        int most = 0;
        for (std::size_t i = 0; i < want.size(); ++i) most = std::max(most, std::abs(int(image->rgba[i]) - int(want[i])));
        EXPECT_LE(most, 2);
      }
    }
  }
}

// A PNG whose gAMA says its samples are linear is shown in sRGB, 8 or 16 bits, interlaced or
// not, whatever its channels; alpha is no colour and stays as it was.
TEST(Images, PngsWithALinearGammaAreShownInSrgb) {
  // Levels over each depth, most of them dark, where the curves differ most, and the sRGB level
  // ImageMagick 6.9.11 gives each, the same from every file this test writes:
  //   convert FILE -colorspace sRGB -depth 16 -endian MSB rgba:-
  // each value divided by 257 and rounded (its plain 8-bit output, without -colorspace, agrees).
  // libpng encodes with a pure 2.2 power curve rather than sRGB's, so the reader may differ by
  // 2 levels plus `curve`, their difference there rounded up: the power curve lies above in the
  // darks, most at the darkest levels (1/255: 20.5 against 12.7; 100/65535: 13.4 against 5.0),
  // and below by up to 1.4 in the mid tones (128/255: 186.4 against 187.8).
  struct Level {
    std::uint16_t sample;
    std::uint8_t srgb;
    std::uint8_t curve;
  };
  struct Depth {
    int bits;
    std::vector<Level> levels;
  } const depths[] = {
      {8,
       {{0, 0, 0}, {1, 13, 8}, {4, 34, 5}, {8, 50, 4}, {16, 71, 2}, {32, 99, 0}, {64, 137, 2}, {128, 188, 2},
        {192, 225, 1}, {255, 255, 0}}},
      {16,
       {{0, 0, 0}, {100, 5, 9}, {300, 14, 8}, {1000, 33, 6}, {3000, 60, 3}, {8000, 98, 1}, {16000, 135, 2},
        {33000, 188, 2}, {50000, 226, 1}, {65535, 255, 0}}},
  };
  for (const Depth& depth : depths) {
    const std::size_t n = depth.levels.size();
    for (const PngKind& kind : kPngKinds) {
      // One row: pixel i's channel c at level i + 3c, so that every channel runs through them all.
      auto level = [&](std::size_t i, int c) { return depth.levels[(i + 3 * c) % n]; };
      std::vector<std::uint16_t> samples;
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < kind.channels; ++c) samples.push_back(level(i, c).sample);
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(depth.bits) + " bits" +
                     (interlaced ? ", interlaced" : ""));
        auto image =
            decode(png_written(depth.bits, std::uint32_t(n), 1, kind.colour_type, interlaced, samples, 1.0), 480);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->rgba.size(), n * 4);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t* p = &image->rgba[i * 4];
          for (int c = 0; c < 3; ++c) {
            const Level want = level(i, kind.channels < 3 ? 0 : c);
            EXPECT_NEAR(p[c], want.srgb, 2 + want.curve) << "level " << want.sample;
          }
          const std::uint16_t alpha = level(i, kind.channels - 1).sample;
          EXPECT_EQ(p[3], kind.channels % 2 == 1 ? 255 : depth.bits == 16 ? eight_bits(alpha) : alpha)
              << "alpha " << alpha;
        }
      }
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Refusals and the decoding limit
//-----------------------------------------------------------------------------------------------

TEST(Images, FailuresGiveTheDecodersText) {
  const std::string jpeg = img::jpeg(img::picture(64, 48));
  const std::string out_of_order = "the image has a scan of a component before that component's first DC scan";
  const std::string png_bytes = png_rgba(Image{1, 1, {1, 2, 3, 4}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // exact, or empty for any text
  } cases[] = {
      {"text", "this is not an image", "the image format could not be determined"},
      {"nothing", "", "the image format could not be determined"},
      {"a cut-off JPEG", jpeg.substr(0, jpeg.size() / 2), "Premature end of JPEG file"},
      {"a JPEG cut inside its scan, an end marker after", img::cut_in_scan(jpeg),
       "Corrupt JPEG data: premature end of data segment"},
      {"a progressive JPEG declaring more than it holds", img::declaring_jpeg(2048, 2048, true),
       "an image of 2048x2048 pixels needs more than the 5 bytes of data its scan 1 holds"},
      {"a sequential JPEG of one bit a block",
       img::cut_in_scan(img::flat_grey_jpeg(2048, 2048, img::Frame::sequential, img::Coding::optimised_huffman), 8192),
       "an image of 2048x2048 pixels needs more than the 8192 bytes of data its scan 1 holds"},
      // Scans of AC coefficients alone, a few hundred bytes or a few KiB that the decoder would
      // give as a grey picture, holding some 520 MB of coefficients; coded arithmetically, a
      // progression without its DC scans.
      {"a JPEG of one AC scan declaring 16184 x 16184", img::zero_scans_jpeg(16184, 16184, false, {{0, 1, 63}}),
       out_of_order},
      {"a JPEG of 96 scans of one chroma coefficient declaring 13264 x 13264",
       img::zero_scans_jpeg(13264, 13264, true, img::chroma_coefficient_scans()), out_of_order},
      {"a progressive JPEG coded arithmetically without its DC scans",
       img::with_scans(img::flat_grey_jpeg(2048, 2048, img::Frame::progressive, img::Coding::arithmetic), {1, 2, 3, 5}),
       out_of_order},
      {"a cut-off PNG", png_bytes.substr(0, png_bytes.size() - 20), ""},
      // Its coefficients alone pass the limit, at every scale.
      {"a progressive JPEG over the limit", img::declaring_jpeg(20000, 20000, true),
       "an image of 20000x20000 pixels needs more than the 512 MiB allowed for decoding"},
      {"a PNG over the limit", png_claiming(12000, 12000),
       "an image of 12000x12000 pixels needs more than the 512 MiB allowed for decoding"},
      // 27 scans whose visits of the blocks come to 16 2/3 times the picture's.
      {"a progressive JPEG of 27 scans", img::many_scans_jpeg(img::picture(64, 48), 27),
       "the image has more than 16 passes over its blocks"},
  };
  // As a thumbnail and in the viewer.
  for (std::uint32_t side : {480u, 1568u}) {
    for (const Case& c : cases) {
      auto image = decode(c.bytes, side);
      ASSERT_FALSE(image) << c.name << " at " << side;
      if (c.error.empty()) {
        EXPECT_FALSE(image.error().empty()) << c.name << " at " << side;
      } else {
        EXPECT_EQ(image.error(), c.error) << c.name << " at " << side;
      }
    }
  }
}

// A grey picture whose alpha runs from clear at the left to opaque at the right.
std::string grey_alpha_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> samples;
  samples.reserve(std::size_t(width) * height * 2);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      samples.insert(samples.end(), {std::uint8_t(y * 255 / height), std::uint8_t(x * 255 / width)});
  return png(width, height, PNG_FORMAT_GA, samples.data());
}

// A PNG chunk: its length, type, body and checksum.
std::string chunk(const std::string& type, const std::string& body) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += char(body.size() >> (24 - 8 * i));
  const std::string typed = type + body;
  out += typed;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()));
  for (int i = 0; i < 4; ++i) out += char(crc >> (24 - 8 * i));
  return out;
}

// The PNG with `chunks` right after its header: the signature (8) and the header chunk (25).
std::string after_header(const std::string& png_bytes, const std::string& chunks) {
  return png_bytes.substr(0, 33) + chunks + png_bytes.substr(33);
}

// The PNG with `count` compressed text chunks after its header, each inflating to `inflated`
// bytes.
std::string with_text(const std::string& png_bytes, int count, std::size_t inflated) {
  const std::string text(inflated, 'a');
  uLongf packed_size = compressBound(uLong(text.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
  packed.resize(packed_size);
  // Keyword, its NUL, the compression method (0), then the compressed text.
  const std::string one = chunk("zTXt", std::string("note\0\0", 6) + packed);
  std::string chunks;
  for (int i = 0; i < count; ++i) chunks += one;
  return after_header(png_bytes, chunks);
}

// The start of a chunk that declares `length` bytes: its length and type, then `begun`, where
// the data ends.
std::string cut_chunk(std::uint32_t length, const std::string& type, const std::string& begun) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += char(length >> (24 - 8 * i));
  return out + type + begun;
}

// The largest difference of one channel between two images of the same size, and the mean one.
std::pair<int, double> difference(const Image& a, const Image& b) {
  int most = 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    const int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    most = std::max(most, d);
    sum += d;
  }
  return {most, a.rgba.empty() ? 0.0 : sum / double(a.rgba.size())};
}

TEST(Images, EverythingADecodeHoldsStaysWithinTheLimit) {
  constexpr std::size_t MiB = std::size_t(1) << 20;
  const std::string pixel = png_rgba(Image{1, 1, {1, 2, 3, 4}});
  const std::string header = pixel.substr(0, 33);  // the signature and the header chunk
  const std::string pixel_without_end = pixel.substr(0, pixel.size() - 12);
  const std::string unused_chunks = chunk("sPLT", std::string("palette\0\x08", 9) + std::string(6 * MiB, '\0')) +
                                    chunk("pCAL", std::string(6 * MiB, '0')) +
                                    chunk("sCAL", "\x01" + std::string(6 * MiB, '1') + std::string("\0" "1", 2)) +
                                    chunk("eXIf", "MM" + std::string(6 * MiB, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t longest;
    std::size_t limit;
    Size want;          // the size shown, or
    std::string error;  // the refusal
  } cases[] = {
      // The pixels fit; the premultiplied colour and alpha copies that scaling made did not.
      {"a grey and alpha PNG", grey_alpha_png(1024, 1024), 480, 6 * MiB, {480, 480}, ""},
      // The pixels fit; the decoder's coefficients of every scan beside them do not, at any
      // scale: a reduced DCT scale brings the pixels down instead.
      {"a progressive JPEG", img::progressive_jpeg(img::picture(2048, 2048)), 480, 16 * MiB, {480, 480}, ""},
      // The pixels fit; the rows the decoder works with and the scaled copy beside them do not.
      {"a baseline JPEG", img::jpeg(img::picture(1024, 1024)), 480, 3 * MiB + 512 * 1024, {480, 480}, ""},
      // Its rows of CMYK samples and the colour engine that converts them count too.
      {"a CMYK JPEG with its profile",
       img::cmyk_jpeg(1024, 1024, {255, 255, 0, 255}, false, true, img::cmyk_profile("CMYK")), 480,
       5 * MiB + 512 * 1024, {480, 480}, ""},
      // A few kilobytes of text that libpng would keep inflated, though nothing shows it.
      {"a PNG with compressed text", with_text(png_rgba(Image{1, 1, {1, 2, 3, 4}}), 8, 1 << 20), 480,
       4 * MiB, {1, 1}, ""},
      // Chunks that libpng reads whole and keeps, some several times over, though the picture
      // uses none of them: a palette suggestion, a calibration, a physical scale and Exif, each
      // larger than the limit.
      {"a PNG with chunks no picture uses", after_header(pixel, unused_chunks), 480, 4 * MiB, {1, 1}, ""},
      // Chunks cut off by the end of the data, which libpng would allocate and clear at the whole
      // length they declare before it found the data missing. The first is 53 bytes long.
      {"a PNG whose compressed text declares 1 GiB",
       header + cut_chunk(1u << 30, "zTXt", std::string("note\0\0\x78\x9c\x03\x00\x00\x00", 12)), 480, 4 * MiB,
       {}, "read beyond end of data"},
      {"a PNG whose international text is cut off",
       header + cut_chunk(256 * MiB, "iTXt", std::string("note\0\0\0\0\0", 9)), 480, 4 * MiB, {},
       "read beyond end of data"},
      {"a PNG whose palette suggestion is cut off",
       header + cut_chunk(256 * MiB, "sPLT", std::string("palette\0\x08", 9)), 480, 4 * MiB, {},
       "read beyond end of data"},
      // The picture is whole before the chunk that is cut off.
      {"a PNG whose text after the picture is cut off",
       pixel_without_end + cut_chunk(1u << 30, "tEXt", std::string("note\0", 5)), 480, 4 * MiB, {1, 1}, ""},
      // Shown whole, the pixels and their copy with alpha do not fit, and no smaller decode may
      // stand in for the whole size.
      {"a JPEG shown whole", img::jpeg(img::picture(1000, 1000)), 4096, 4 * MiB, {},
       "an image of 1000x1000 pixels needs more than the 4 MiB allowed for decoding"},
      {"a PNG shown whole", png(1000, 1000, PNG_FORMAT_RGB, img::picture(1000, 1000).pixels.data()), 4096,
       4 * MiB, {}, "an image of 1000x1000 pixels needs more than the 4 MiB allowed for decoding"},
  };
  for (const Case& c : cases) {
    std::int64_t peak = 0;
    velmo::Result<Image, std::string> image = velmo::Err(std::string());
    {
      velmo::testing::PeakMemory memory;
      image = decode(c.bytes, c.longest, c.limit);
      peak = memory.peak();
    }
    EXPECT_LE(peak, std::int64_t(c.limit)) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(image) << c.name;
      EXPECT_EQ(image.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ((Size{image->width, image->height}), c.want) << c.name;
    // The picture is the one a decode without a limit shows, up to the filtering.
    auto unlimited = decode(c.bytes, c.longest);
    ASSERT_TRUE(unlimited) << c.name;
    const auto [most, mean] = difference(*image, *unlimited);
    EXPECT_LE(most, 32) << c.name;
    EXPECT_LT(mean, 1.0) << c.name;
  }
  // Without its text, a PNG shows the same picture.
  const std::string plain = png_rgba(Image{2, 1, {10, 20, 30, 40, 200, 100, 50, 255}});
  auto with = decode(with_text(plain, 2, 1000), 480);
  auto without = decode(plain, 480);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(*with, *without);
}

// libpng inflates the image data that follows a PNG's last row to the end of the stream, and
// deflate makes a thousand bytes of one: 4 GiB of zeros behind 64 x 64 pixels take 4 MB. Image
// data that passes what the rows need by more than a little is refused as soon as it does; the
// rows alone, or a kilobyte more, decode.
TEST(Images, PngImageDataInflatingPastItsRowsIsRefused) {
  const std::uint64_t rows = 64 * (1 + 64 * 4);  // each a filter byte and four bytes a pixel
  struct Case {
    const char* name;
    std::uint64_t inflated;
    bool decodes;
  } cases[] = {
      {"the rows", rows, true},
      {"a kilobyte more", rows + 1024, true},
      {"64 MiB more", rows + (std::uint64_t(64) << 20), false},
      {"4 GiB", std::uint64_t(4) << 30, false},
  };
  for (const Case& c : cases) {
    auto image = decode(img::inflating_png(64, 64, c.inflated), 480);
    if (c.decodes) {
      ASSERT_TRUE(image) << c.name << ": " << image.error();
      EXPECT_EQ(*image, (Image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)})) << c.name;
    } else {
      ASSERT_FALSE(image) << c.name;
      EXPECT_EQ(image.error(), "the image data inflates to more than its rows need") << c.name;
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------------------------

TEST(Images, Files) {
  velmo::testing::TempDir dir;
  const std::string bytes = img::jpeg(img::picture(960, 640));
  std::ofstream(dir / "render.jpg", std::ios::binary) << bytes;
  auto from_file = decode_file(dir / "render.jpg", 480);
  ASSERT_TRUE(from_file) << from_file.error();
  auto from_bytes = decode(bytes, 480);
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ(*from_file, *from_bytes);
  EXPECT_EQ(from_file->width, 480u);

  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing.jpg", dir / "missing.jpg: No such file or directory"},
      {dir.path(), dir.path() + ": Is a directory"},
      // A pipe with no writer reads as empty at once instead of waiting for one.
      {dir / "pipe.jpg", "the image format could not be determined"},
  };
  for (const Case& c : cases) {
    auto image = decode_file(c.path, 480);
    ASSERT_FALSE(image) << c.path;
    EXPECT_EQ(image.error(), c.error);
  }
}

}  // namespace
}  // namespace velmo_ui::images
