/*
 * Makes GPU textures from decoded pixels and caches them by image path. `Textures::file` tries, in
 * turn, the cache, an image the worker delivered, and one decode, and a failed decode is
 * remembered as an empty entry in `files`. `size` answers from a PNG or JPEG header alone through
 * `header_size`, and it shares that record of failures. `upload` wraps each texture in a shared
 * pointer whose deleter returns it to the `TextureMaker`. The viewer keeps one larger texture for
 * the path it last showed.
 */
#include "velmo_ui/view/textures.h"

#include <GL/gl.h>

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "base/files.h"
#include "bridge_client/jpeg.h"

namespace velmo_ui::view {

Texture GlTextureMaker::make(std::string_view name, const Pixels& pixels) {
  GLint previous = 0;
  // The previous binding is read first and bound again at the end, so making a texture leaves the
  // caller's bound texture as it was.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The pixel rows are read as tightly packed, with no padding between them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(pixels.width),
               static_cast<GLsizei>(pixels.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  // The GL texture name travels in ImTextureID through uintptr_t; `free` converts it back the same
  // way.
  return Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)), pixels.width,
                 pixels.height, std::string(name)};
}

void GlTextureMaker::free(const Texture& texture) {
  const GLuint id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture.id));
  glDeleteTextures(1, &id);
}

std::optional<images::Size> header_size(const std::string& path, std::uint32_t longest_side) {
  // Read as images::decode_file reads it: never held by a named pipe, never larger than what
  // may be decoded.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Reading stops at images::kDecodeLimit, and a failed read gives no size.
  const auto bytes = velmo::files::read_all(fd, images::kDecodeLimit);
  ::close(fd);
  if (!bytes) return std::nullopt;
  const std::string_view b(*bytes);
  constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1A\n", 8);
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Reads four bytes starting at `at`, most significant first: bytes 00 00 02 81 give 641.
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
  };
  std::uint32_t width = 0, height = 0;
  // A PNG's first chunk is its header: width and height after the chunk's length and name.
  if (b.size() >= 24 && b.substr(0, 8) == PNG_SIGNATURE && b.substr(12, 4) == "IHDR") {
    width = big_endian(16);
    height = big_endian(20);
  } else if (auto d = bridge_client::jpeg::dimensions(b)) {
    width = d->first;
    height = d->second;
  }
  // A zero width or height from either header counts as no size.
  if (width == 0 || height == 0) return std::nullopt;
  // In the tests, 1200 by 800 fitted to 480 gives 480 by 320.
  return images::fitted(width, height, longest_side);
}

Decoder file_decoder(std::string path, std::uint32_t longest_side) {
  // The path is moved into the closure, so the decoder holds its own string and can run after the
  // caller's argument is gone.
  return [path = std::move(path), longest_side]() -> std::optional<Pixels> {
    auto image = images::decode_file(path, longest_side);
    if (!image) return std::nullopt;
    return std::move(*image);
  };
}

Textures::Textures(std::shared_ptr<TextureMaker> maker) : maker_(std::move(maker)) {}

TexturePtr Textures::upload(std::string_view name, const Pixels& pixels) {
  // The deleter holds its own reference to the maker, so a texture that outlives this cache can
  // still be freed.
  auto maker = maker_;
  return TexturePtr(new Texture(maker->make(name, pixels)), [maker](const Texture* t) {
    maker->free(*t);
    delete t;
  });
}

TexturePtr Textures::file(const std::string& path, const Pixels* delivered, const Decoder& decode) {
  auto it = files.find(path);
  // A cached texture wins even over a newly delivered image.
  if (it != files.end() && it->second.has_value()) return *it->second;
  if (delivered != nullptr) {
    TexturePtr t = upload(path, *delivered);
    // A delivered image also replaces a remembered failure.
    files[path] = t;
    return t;
  }
  // At this point an existing entry can only be a remembered failure.
  if (it != files.end()) return nullptr;  // known not to decode, and nothing delivered since
  // An empty decoder counts as a failed decode and is remembered like one.
  std::optional<Pixels> pixels = decode ? decode() : std::nullopt;
  if (!pixels) {
    files[path] = std::nullopt;
    return nullptr;
  }
  TexturePtr t = upload(path, *pixels);
  files[path] = t;
  return t;
}

std::optional<images::Size> Textures::size(const std::string& path, const Pixels* delivered) {
  auto it = files.find(path);
  if (it != files.end() && it->second.has_value()) {
    return images::Size{(*it->second)->width, (*it->second)->height};
  }
  if (delivered != nullptr) return images::Size{delivered->width, delivered->height};
  if (it != files.end()) return std::nullopt;  // known not to decode
  // `measured_` is checked only after `files`, so once a texture exists its own size is used.
  if (auto m = measured_.find(path); m != measured_.end()) return m->second;
  const std::optional<images::Size> s = header_size(path, kThumbnailSide);
  if (!s) {
    // The failure goes into `files`, so a later `file` call returns null for this path without
    // decoding.
    files[path] = std::nullopt;
    return std::nullopt;
  }
  measured_[path] = *s;
  return s;
}

TexturePtr Textures::file(const std::string& path, const Pixels* delivered) {
  return file(path, delivered, file_decoder(path, kThumbnailSide));
}

TexturePtr Textures::viewer(const std::string& path) {
  return viewer(path, file_decoder(path, kViewerSide));
}

TexturePtr Textures::viewer(const std::string& path, const Decoder& decode) {
  // Only a change of path decodes again. Assigning the new Viewer drops the old texture, which is
  // freed unless another holder keeps it.
  if (!viewer_image || viewer_image->path != path) {
    Viewer v{path, std::nullopt};
    if (std::optional<Pixels> pixels = decode ? decode() : std::nullopt) {
      // The "full:" prefix names this texture apart from the thumbnail made for the same path.
      v.texture = upload("full:" + path, *pixels);
    }
    viewer_image = std::move(v);
  }
  return viewer_image->texture ? *viewer_image->texture : nullptr;
}

}  // namespace velmo_ui::view
