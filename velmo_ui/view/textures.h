// The view's texture cache: a texture per image file (or the remembered failure to decode it),
// and the image shown large in the viewer. Owned by the application, used on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "velmo_ui/images.h"

namespace velmo_ui::view {

// A decoded image: straight-alpha RGBA pixels, row by row.
using Pixels = images::Image;

// The longest side of a thumbnail decoded by the view, and of the image in the viewer.
inline constexpr std::uint32_t kThumbnailSide = 480;
inline constexpr std::uint32_t kViewerSide = 1568;

// A texture on the GPU (or the stand-in of a test).
struct Texture {
  ImTextureID id = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;
};

// Makes and frees textures: OpenGL for the window, a counting stand-in in tests.
class TextureMaker {
 public:
  virtual ~TextureMaker() = default;
  // A texture of the pixels with linear filtering.
  virtual Texture make(std::string_view name, const Pixels& pixels) = 0;
  virtual void free(const Texture& texture) = 0;
};

// Textures in OpenGL; needs the window's context to be current.
class GlTextureMaker : public TextureMaker {
 public:
  Texture make(std::string_view name, const Pixels& pixels) override;
  void free(const Texture& texture) override;
};

// A texture, freed when the last holder lets it go.
using TexturePtr = std::shared_ptr<const Texture>;

// Decodes an image file for a thumbnail; nothing when it cannot.
using Decoder = std::function<std::optional<Pixels>()>;

// The size a JPEG or PNG file decodes to within longest_side, read from its header alone; none
// when the file cannot be read or its header gives no size.
std::optional<images::Size> header_size(const std::string& path, std::uint32_t longest_side);

// A decoder of the image file at path, scaled to fit within longest_side (images::decode_file).
Decoder file_decoder(std::string path, std::uint32_t longest_side);

class Textures {
 public:
  explicit Textures(std::shared_ptr<TextureMaker> maker);

  // Image file path to its texture; an entry without a texture records that the file could not
  // be decoded, so that it is not tried again every frame.
  std::map<std::string, std::optional<TexturePtr>> files;

  // The image shown large in the viewer: the path it was made for and its texture, or nothing
  // when decoding failed. Absent until the viewer first opens.
  struct Viewer {
    std::string path;
    std::optional<TexturePtr> texture;
  };
  std::optional<Viewer> viewer_image;

  // A texture of the pixels under a name.
  TexturePtr upload(std::string_view name, const Pixels& pixels);

  // The texture of an image file: the cached one; else one made from the image the worker
  // delivered (which also replaces a remembered failure); else, when the file was never tried,
  // one made by decoding it, or the failure remembered. Null when there is none.
  TexturePtr file(const std::string& path, const Pixels* delivered, const Decoder& decode);
  // The same, decoding the file itself at kThumbnailSide.
  TexturePtr file(const std::string& path, const Pixels* delivered);

  // The size of the texture an image file has or would get, without making one and without
  // decoding: the cached texture's; else the delivered image's; none when the file is known not
  // to decode; else the size its decoding at kThumbnailSide will have, read from the file's
  // header once (a file whose header cannot be read is remembered as not decoding).
  std::optional<images::Size> size(const std::string& path, const Pixels* delivered);

  // The viewer's texture of a path, decoded once per path (a failure is remembered with it).
  TexturePtr viewer(const std::string& path, const Decoder& decode);
  // The same, decoding the file itself at kViewerSide.
  TexturePtr viewer(const std::string& path);

 private:
  std::shared_ptr<TextureMaker> maker_;
  // Sizes of files read from their headers; their textures are made when first drawn.
  std::map<std::string, images::Size> measured_;
};

}  // namespace velmo_ui::view
