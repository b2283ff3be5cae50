#include "velmo_ui/view/textures.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    return Texture{reinterpret_cast<ImTextureID>(made.size()), p.width, p.height, std::string(name)};
  }
  void free(const Texture& t) override { freed.push_back(t.name); }
};

Pixels pixels(std::uint32_t w, std::uint32_t h) { return Pixels{w, h, std::vector<std::uint8_t>(w * h * 4, 200)}; }

TEST(Textures, AFailedDecodeIsRememberedUntilTheWorkerDeliversTheImage) {
  auto maker = std::make_shared<CountingMaker>();
  Textures textures(maker);
  int decodes = 0;
  Decoder broken = [&]() -> std::optional<Pixels> {
    ++decodes;
    return std::nullopt;
  };
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(textures.file("/c/broken.jpg", nullptr, broken), nullptr);
  EXPECT_EQ(decodes, 1);
  ASSERT_TRUE(textures.files.count("/c/broken.jpg"));
  EXPECT_FALSE(textures.files.at("/c/broken.jpg").has_value());

  const Pixels delivered = pixels(480, 320);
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
    EXPECT_EQ(textures.file("/c/a.jpg", &delivered, decode), a);  // a cached texture is kept
    EXPECT_EQ(textures.file("/c/b.jpg", &delivered, decode)->width, 8u);  // delivered: no decode
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(maker->made, (std::vector<std::string>{"/c/a.jpg", "/c/b.jpg"}));
    EXPECT_TRUE(maker->freed.empty());
  }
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
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(textures.viewer_image->path, "/c/gone.jpg");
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
  EXPECT_EQ(thumbnail->width, 480u);
  EXPECT_EQ(thumbnail->height, 240u);
  TexturePtr full = textures.viewer(path);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->width, 1568u);
  EXPECT_EQ(full->height, 784u);

  EXPECT_EQ(textures.file(dir / "missing.jpg", nullptr), nullptr);
  ASSERT_TRUE(textures.files.count(dir / "missing.jpg"));
  EXPECT_FALSE(textures.files.at(dir / "missing.jpg").has_value());
}

}  // namespace
