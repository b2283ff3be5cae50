/*
 * Checks the texture cache with `CountingMaker`, which records the name of every make and free
 * instead of using a GPU, so each test can count uploads and releases. Decoders are lambdas that
 * count their calls, showing when the cache decodes and when it reuses a texture or a remembered
 * failure. The header and file tests write real JPEG and PNG files into a temporary directory and
 * check against `images::decode_file`.
 */
#include "velmo_ui/view/textures.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "testing/temp_dir.h"
#include "testing/test_images.h"

namespace {

using namespace velmo_ui::view;

// Textures without a GPU: numbered, with every make and free recorded.
struct CountingMaker : TextureMaker {
  std::vector<std::string> made;
  std::vector<std::string> freed;
  Texture make(std::string_view name, const Pixels& p) override {
    made.emplace_back(name);
    // The id is the number of makes so far, so every texture has a distinct, non-null id.
    return Texture{reinterpret_cast<ImTextureID>(made.size()), p.width, p.height, std::string(name)};
  }
  void free(const Texture& t) override { freed.push_back(t.name); }
};

// Every channel of every pixel is 200.
Pixels pixels(std::uint32_t w, std::uint32_t h) { return Pixels{w, h, std::vector<std::uint8_t>(w * h * 4, 200)}; }

// A PNG of that size, grey.
std::string png_file(std::uint32_t w, std::uint32_t h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  const std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 128);
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed; the second writes into a
  // buffer of that size, and resize trims it to what was written.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

TEST(Textures, AFilesHeaderGivesTheSizeItsThumbnailWillHave) {
  velmo::testing::TempDir dir;
  namespace img = velmo::testing::images;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"wide.jpg", img::jpeg(img::picture(1200, 800))},
      {"tall.jpg", img::jpeg(img::picture(333, 1000))},  // rounds
      {"small.jpg", img::jpeg(img::picture(300, 200))},  // kept as it is
      {"overlay.png", png_file(641, 481)},
      {"notes.jpg", "not an image"},
  };
  for (const auto& f : files) {
    const std::string path = dir / f.name;
    std::ofstream(path, std::ios::binary) << f.bytes;
    const auto decoded = velmo_ui::images::decode_file(path, kThumbnailSide);
    const auto read = header_size(path, kThumbnailSide);
    // `header_size` must agree with the decoder on whether a file decodes at all, and on the size
    // it decodes to.
    ASSERT_EQ(read.has_value(), decoded.has_value()) << f.name;
    if (decoded) {
      EXPECT_EQ(*read, (velmo_ui::images::Size{decoded->width, decoded->height})) << f.name;
    }
  }
  EXPECT_EQ(header_size(dir / "missing.jpg", kThumbnailSide), std::nullopt);

  // Measured by its header, the file gets no texture until it is drawn, and is decoded then.
  auto maker = std::make_shared<CountingMaker>();
  Textures textures(maker);
  // 1200 by 800 fitted to 480 gives 480 by 320, and nothing is uploaded.
  EXPECT_EQ(textures.size(dir / "wide.jpg", nullptr), (velmo_ui::images::Size{480, 320}));
  EXPECT_EQ(textures.size(dir / "notes.jpg", nullptr), std::nullopt);
  EXPECT_TRUE(maker->made.empty());
  ASSERT_NE(textures.file(dir / "wide.jpg", nullptr), nullptr);
  EXPECT_EQ(maker->made.size(), 1u);
  // `size` recorded the failure, so `file` returns null for this path.
  EXPECT_EQ(textures.file(dir / "notes.jpg", nullptr), nullptr);  // remembered as not decoding
}

TEST(Textures, AFailedDecodeIsRememberedUntilTheWorkerDeliversTheImage) {
  auto maker = std::make_shared<CountingMaker>();
  Textures textures(maker);
  int decodes = 0;
  Decoder broken = [&]() -> std::optional<Pixels> {
    ++decodes;
    return std::nullopt;
  };
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(textures.file("/c/broken.jpg", nullptr, broken), nullptr);
  // Three frames, yet only one decode: the failure from the first call is reused.
  EXPECT_EQ(decodes, 1);
  ASSERT_TRUE(textures.files.count("/c/broken.jpg"));
  EXPECT_FALSE(textures.files.at("/c/broken.jpg").has_value());

  const Pixels delivered = pixels(480, 320);
  // The delivered image replaces the remembered failure without decoding again.
  TexturePtr t = textures.file("/c/broken.jpg", &delivered, broken);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 480u);
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(maker->made, std::vector<std::string>{"/c/broken.jpg"});
}

TEST(Textures, EachFileIsUploadedOnceAndFreedWithTheCache) {
  auto maker = std::make_shared<CountingMaker>();
  {
    Textures textures(maker);
    int decodes = 0;
    Decoder decode = [&]() -> std::optional<Pixels> {
      ++decodes;
      return pixels(4, 3);
    };
    const Pixels delivered = pixels(8, 8);
    TexturePtr a = textures.file("/c/a.jpg", nullptr, decode);
    EXPECT_EQ(textures.file("/c/a.jpg", nullptr, decode), a);
    // A cached texture is kept even when an image is delivered.
    EXPECT_EQ(textures.file("/c/a.jpg", &delivered, decode), a);  // a cached texture is kept
    EXPECT_EQ(textures.file("/c/b.jpg", &delivered, decode)->width, 8u);  // delivered: no decode
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(maker->made, (std::vector<std::string>{"/c/a.jpg", "/c/b.jpg"}));
    EXPECT_TRUE(maker->freed.empty());
  }
  // Leaving the block drops the cache and `a`, the last holders, so both textures are freed.
  EXPECT_EQ(maker->freed.size(), 2u);
}

TEST(Textures, TheViewerDecodesOncePerPath) {
  auto maker = std::make_shared<CountingMaker>();
  Textures textures(maker);
  int decodes = 0;
  Decoder ok = [&]() -> std::optional<Pixels> {
    ++decodes;
    return pixels(1568, 1045);
  };
  Decoder fails = [&]() -> std::optional<Pixels> {
    ++decodes;
    return std::nullopt;
  };
  EXPECT_FALSE(textures.viewer_image.has_value());
  EXPECT_NE(textures.viewer("/c/r.jpg", ok), nullptr);
  EXPECT_NE(textures.viewer("/c/r.jpg", ok), nullptr);
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(maker->made, std::vector<std::string>{"full:/c/r.jpg"});
  EXPECT_EQ(textures.viewer("/c/gone.jpg", fails), nullptr);
  EXPECT_EQ(textures.viewer("/c/gone.jpg", fails), nullptr);
  // The second call for the failed path does not decode again.
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(textures.viewer_image->path, "/c/gone.jpg");
  // Switching to another path let go of the first viewer texture.
  EXPECT_EQ(maker->freed, std::vector<std::string>{"full:/c/r.jpg"});  // the old one let go
}

TEST(Textures, FilesAreDecodedAtThumbnailSizeAndLargerForTheViewer) {
  velmo::testing::TempDir dir;
  const std::string path = dir / "0001.jpg";
  namespace img = velmo::testing::images;
  std::ofstream(path, std::ios::binary) << img::jpeg(img::picture(2000, 1000));
  Textures textures(std::make_shared<CountingMaker>());

  TexturePtr thumbnail = textures.file(path, nullptr);
  ASSERT_NE(thumbnail, nullptr);
  // 2000 by 1000 fits to 480 by 240 as a thumbnail and to 1568 by 784 in the viewer.
  EXPECT_EQ(thumbnail->width, 480u);
  EXPECT_EQ(thumbnail->height, 240u);
  TexturePtr full = textures.viewer(path);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->width, 1568u);
  EXPECT_EQ(full->height, 784u);

  // A missing file fails to decode and is remembered as an empty entry.
  EXPECT_EQ(textures.file(dir / "missing.jpg", nullptr), nullptr);
  ASSERT_TRUE(textures.files.count(dir / "missing.jpg"));
  EXPECT_FALSE(textures.files.at(dir / "missing.jpg").has_value());
}

}  // namespace
