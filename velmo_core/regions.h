// Change maps between two renders, not Lightroom's panel columns (the dock's regions): for two
// renders of equal size, on a grid of 8-pixel blocks, where the picture changed, by how much, by
// thirds of the frame, and the average colour of the changed area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "velmo_core/rgb.h"

namespace velmo_core::regions {

inline constexpr std::uint32_t kBlock = 8;       // block side in pixels
inline constexpr double kThreshold = 4;          // levels a channel mean must move to count

struct Block {
  std::array<double, 3> mean{};    // 8-bit levels
  std::array<double, 3> linear{};  // linear light, 0 to 1
};

struct Grid {
  std::uint32_t cols = 0, rows = 0;
  std::vector<Block> blocks;  // row by row
};

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Box&) const = default;
};

struct Third {
  double share = 0;             // share of the cell's blocks that changed
  double luminance_change = 0;  // mean luminance change of those blocks
};

struct ChangeMap {
  std::optional<Box> extent;
  std::optional<std::array<double, 3>> linear_before, linear_after;
  double share = 0;
  std::array<double, 4> mean_change{};  // R, G, B, luminance
  std::array<Third, 9> thirds{};        // top row first, left to right
  double mean_abs_change = 0;

  std::string summary() const;
};

// A render's JPEG bytes as 8-bit RGB; failure "cannot decode a render: …".
velmo::Result<RgbImage, std::string> decode(std::string_view jpeg);

// The block grid of an image.
Grid blocks(const RgbImage& image);

// Compares two images; they must be of equal size.
velmo::Result<ChangeMap, std::string> compare(const RgbImage& before, const RgbImage& after);
// Decodes two JPEG renders (the one before first) and compares them.
velmo::Result<ChangeMap, std::string> compare(std::string_view before, std::string_view after);

}  // namespace velmo_core::regions
