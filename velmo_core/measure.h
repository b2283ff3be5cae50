// Spot measurements of an sRGB render: validation of the spots, the colour of each patch in
// Lab (D50), sRGB and Lightroom's RGB percentages, how far the reading can be trusted, a close-up
// of the patch, and the texts and JSON record of a reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "velmo_core/rgb.h"

namespace velmo_core::measure {

inline constexpr std::size_t kMaxSpots = 6;

// A patch to read: centre as fractions of the render, side as a fraction of the long edge
// (0 means the default 0.01; at most 0.1).
struct Spot {
  std::string label;
  double x = 0, y = 0;
  double size = 0;

  // {"label", "x", "y"} required, "size" optional.
  static velmo::Result<Spot, std::string> from_json(const nlohmann::json& value);
};

// One mean colour described three ways.
struct Figures {
  std::array<double, 3> lab{};        // L*, a*, b*, D50 white
  std::array<double, 3> lightroom{};  // Lightroom's RGB readout, per cent
  std::array<std::uint8_t, 3> srgb{};

  // "Lab 52.1 -3.0 8.4; sRGB 130 124 110; Lightroom R 44.0 G 41.7 B 38.9 %"
  std::string text() const;
  bool operator==(const Figures&) const = default;
};

// Figures of a mean linear-light R, G, B (each 0 to 1).
Figures figures(double r, double g, double b);

struct Reading {
  std::string label;
  double x = 0, y = 0;
  std::uint32_t patch = 0;  // patch side in pixels
  std::array<double, 3> lab{};
  std::array<std::uint8_t, 3> srgb{};
  std::array<double, 3> lightroom{};
  double spread = 0;      // RMS ΔE 1976 around the mean
  double clipped = 0;     // share of pixels with a channel at the ends, not saturated
  double gamut_edge = 0;  // share of saturated pixels with a channel at the ends

  std::vector<std::string> warnings() const;
  std::string describe() const;
  std::string for_model(std::size_t number) const;
  // One line for the window: label, rounded Lab and sRGB, and flags.
  std::string short_text() const;

  // The session-log record: keys in a fixed order; a number that is not finite as null.
  std::string to_json() const;
  // Reads the record (keys in any order, unknown keys skipped, all ten required) or an array of
  // the ten values in record order. A null number reads as NaN.
  static velmo::Result<Reading, std::string> from_json(const nlohmann::json& value);
  // As from_json, from JSON text; a repeated key is refused.
  static velmo::Result<Reading, std::string> from_json_text(std::string_view text);

  bool operator==(const Reading&) const = default;
};

struct Measured {
  Reading reading;
  std::string closeup;  // JPEG, 160 x 160
};

// Where a spot's patch lies in a render of the given size.
struct Patch {
  std::uint32_t side = 0, left = 0, top = 0;
  bool operator==(const Patch&) const = default;
};
Patch patch_of(const Spot& spot, std::uint32_t width, std::uint32_t height);

velmo::Result<void, std::string> validate(const std::vector<Spot>& spots);

// Reads one spot (already valid) at its 1-based position, without a close-up.
Reading read(const RgbImage& render, const Spot& spot, std::size_t position);

// Validates, then reads every spot and makes its close-up.
velmo::Result<std::vector<Measured>, std::string> measure(const RgbImage& render,
                                                          const std::vector<Spot>& spots);

// The 160 x 160 close-up of a patch, outlined, as JPEG.
velmo::Result<std::string, std::string> closeup(const RgbImage& render, std::uint32_t side,
                                                std::uint32_t left, std::uint32_t top);

// The 160 x 160 close-up before encoding.
RgbImage closeup_image(const RgbImage& render, std::uint32_t side, std::uint32_t left,
                       std::uint32_t top);

// A render's JPEG bytes as 8-bit RGB; failure "cannot decode the render: …".
velmo::Result<RgbImage, std::string> decode(std::string_view jpeg);

// Whether a develop setting moves the frame (crop, perspective, upright, distortion,
// orientation), so that earlier positions no longer fall on the same content.
bool moves_the_frame(std::string_view key);
// The entries of a develop-settings object whose keys move the frame.
nlohmann::json framing(const nlohmann::json& settings);

// The sRGB curve: 8-bit value to linear light.
double srgb_to_linear(std::uint8_t v);

}  // namespace velmo_core::measure
