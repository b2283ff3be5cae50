// Colour handling of renders: the embedded ICC profile, conversion to sRGB, JPEG decoding and
// baseline JPEG encoding, and the triangle-filter resize that image code shares.
//
// JPEG bytes are held in std::string (bytes, not text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "velmo_core/rgb.h"

namespace velmo_core::colour {

// Where a render's colours came from.
struct Colour {
  enum class Kind { Untagged, Srgb, Converted };
  Kind kind = Kind::Untagged;
  std::string name;  // the profile's name; empty for Untagged

  static Colour untagged() { return {Kind::Untagged, {}}; }
  static Colour srgb(std::string name) { return {Kind::Srgb, std::move(name)}; }
  static Colour converted(std::string name) { return {Kind::Converted, std::move(name)}; }

  // "untagged sRGB", "sRGB (name)", "converted to sRGB from name".
  std::string label() const;
  bool operator==(const Colour&) const = default;
};

// An 8-bit RGB transform from an embedded profile to sRGB. Move-only; owns the engine's objects.
class Conversion {
 public:
  struct Engine;  // the engine's context and transform (defined in colour.cpp)
  Conversion(std::string name, std::unique_ptr<Engine> engine);
  Conversion(Conversion&&) noexcept;
  Conversion& operator=(Conversion&&) noexcept;
  ~Conversion();

  const std::string& name() const { return name_; }
  // Converts width*height*3 interleaved bytes in place.
  velmo::Result<void, std::string> apply(std::uint8_t* pixels, std::size_t pixel_count) const;
  velmo::Result<void, std::string> apply(RgbImage& image) const {
    return apply(image.pixels.data(), image.pixels.size() / 3);
  }

 private:
  std::string name_;
  std::unique_ptr<Engine> engine_;
};

struct Prepared {
  Colour colour;
  std::optional<Conversion> conversion;  // only for Colour::Kind::Converted
};

// The most bytes one decode may hold at once (512 MiB): the decoder's own buffers, the pixels,
// and the copies and resized pixels that the steps after it hold beside them.
inline constexpr std::size_t kDecodeLimit = std::size_t(512) << 20;

// The ICC profile embedded in the JPEG (its APP2 chunks joined), without decoding pixels.
// Failures: "not a JPEG: …", "cannot read its colour profile: …".
velmo::Result<std::optional<std::string>, std::string> embedded_profile(std::string_view jpeg,
                                                                        std::size_t limit = kDecodeLimit);

// Names the profile and decides whether it behaves as sRGB (no profile: Untagged). The colour
// engine holds a profile within a budget that grows with its size: a table declaring more than
// it holds makes a profile that cannot convert, and a description declaring more than it holds
// leaves it unnamed.
velmo::Result<Prepared, std::string> prepare(const std::optional<std::string>& icc);

// A width and a height in pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// What a JPEG decode may hold, and what the caller's next steps hold after it.
struct DecodeBudget {
  std::size_t limit = kDecodeLimit;
  // The most bytes the caller's next steps hold at once, the decoded pixels included, for an
  // image of size `whole` decoded at size `decoded`. Unset: the pixels alone.
  std::function<std::size_t(Size whole, Size decoded)> after;
  // The least size the caller needs of an image of size `whole`. Unset: the whole size. An
  // image whose whole decode would hold more than the limit is decoded at the largest reduced
  // DCT scale that stays within it and still gives at least this size; no other image is.
  std::function<Size(Size whole)> at_least;
};

// A JPEG's pixels, decoded at its whole size or a reduced scale, and its whole size.
struct Decoded {
  RgbImage image;
  Size whole;
};

// Decodes a JPEG into 8-bit RGB within the budget: grey and YCbCr are converted, and CMYK and
// YCCK are brought to sRGB through the embedded profile, or by the plain formula without one.
// A JPEG is refused for the first of these it fails, in this order:
//   1. its size: an image that cannot stay within the budget (which counts the colour engine's
//      budget for the profile of CMYK samples), before its pixels are allocated;
//   2. its passes: scans that would visit its blocks more than 16 times over;
//   3. its progression: a scan that brings a component's AC coefficients (or refines its DC ones)
//      before its DC scan;
//   4. its data: a Huffman-coded scan, or a restart interval of it, that holds less than two bits
//      for each block it codes in a sequential JPEG, or a bit in a progressive JPEG's first DC
//      scan of a component;
//   5. of CMYK samples, a profile that cannot convert them.
// Each comes before the decoder holds the blocks' coefficients, and all but the last before the
// profile is made into a transform. One whose data runs out (its end, or a marker, met inside a
// scan) is refused as soon as it does. The error is the decoder's message alone (or the profile's
// failure, for CMYK).
velmo::Result<Decoded, std::string> decode(std::string_view jpeg, const DecodeBudget& budget);
// The whole image, within kDecodeLimit.
velmo::Result<RgbImage, std::string> decode(std::string_view jpeg);

// "an image of WxH pixels needs more than the 512 MiB allowed for decoding", with the limit.
std::string over_limit(Size whole, std::size_t limit);

// Converts an image already decoded from `jpeg` to sRGB, using the profile embedded in `jpeg`
// (CMYK samples are in sRGB once decoded: only their colour is named).
velmo::Result<Colour, std::string> to_srgb_in_place(std::string_view jpeg, RgbImage& image);

// The JPEG in sRGB: the same bytes when they need no conversion, otherwise (and always for CMYK)
// decoded, converted and encoded afresh as RGB (without a profile). A JPEG with a profile is
// refused as `decode` refuses it, in its order: RGB samples too, before their profile is prepared,
// whether or not it then behaves as sRGB.
struct SrgbJpeg {
  std::string jpeg;
  Colour colour;
};
velmo::Result<SrgbJpeg, std::string> to_srgb(std::string jpeg);

// Baseline JPEG, quality 90, no chroma subsampling, JFIF header, no profile.
// Failure: "cannot encode the image: " and the codec's message.
velmo::Result<std::string, std::string> encode(const RgbImage& image);
// The same at another quality (1-100); the failure is the codec's message alone.
velmo::Result<std::string, std::string> encode_at(const RgbImage& image, int quality);

// Resamples to width x height with a separable triangle (linear) filter whose support widens
// with the downscale factor. Both sizes must be at least 1; an image of the same size is copied.
RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height);
// The same for the window_width x window_height pixels at (left, top), which must lie within
// the image, as if they were cropped first.
RgbImage resize_triangle(const RgbImage& image, std::uint32_t left, std::uint32_t top,
                         std::uint32_t window_width, std::uint32_t window_height,
                         std::uint32_t width, std::uint32_t height);

// Gives row y of the source of a resize.
using RowSource = std::function<const std::uint8_t*(std::uint32_t y)>;
// The resize of resize_triangle for pixels of `channels` bytes (3 or 4), each channel alone:
// from.width x from.height pixels, each row read through `row` (asked for once, in order, and
// read before the next row is asked for), into to.width x to.height pixels at `out`.
void resize_rows(const RowSource& row, unsigned channels, Size from, Size to, std::uint8_t* out);
// The bytes a resize holds beside its source and its result: its weights and its rows in work.
std::size_t resize_bytes(Size from, Size to, unsigned channels);
// The bytes Conversion::apply holds beside the pixels of an image of that size, converting from a
// profile of `profile_bytes` bytes: their copy, and the colour engine's budget for the profile.
std::size_t conversion_bytes(Size size, std::size_t profile_bytes);

}  // namespace velmo_core::colour
