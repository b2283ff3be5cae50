// Statistics of a render in 8-bit sRGB: luminance percentiles, clipping, channel balance and
// saturation, and the text that gives them to the model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "velmo_core/rgb.h"

namespace velmo_core::stats {

struct ImageStats {
  double mean_luminance = 0;               // 0.2126 R + 0.7152 G + 0.0722 B, in 8-bit levels
  std::array<double, 3> shadows{};         // share of pixels with the channel below 2
  std::array<double, 3> highlights{};      // share of pixels with the channel above 253
  std::array<double, 3> channel_means{};   // 8-bit levels
  double saturation = 0;                   // mean of (max - min) / max
  std::uint32_t width = 0, height = 0;
  std::array<std::uint8_t, 7> percentiles{};  // luminance p1, p5, p25, p50, p75, p95, p99

  std::string summary() const;
};

// Statistics of an image already in 8-bit sRGB.
ImageStats compute(const RgbImage& image);
// Statistics of a JPEG render (no colour management here); failure
// "cannot decode the preview: …".
velmo::Result<ImageStats, std::string> compute(std::string_view jpeg);

// A share 0..1 as a percentage: "0", "<0.1", or one decimal.
std::string percent(double share);

}  // namespace velmo_core::stats
