// The fake plug-in's photo: a synthetic landscape (a sky with clouds over hills, a meadow and a
// lone tree, the horizon a little tilted) drawn under a simple develop of Lightroom's settings, so
// that every edit shows in its renders: white balance, exposure, contrast, highlights, shadows,
// whites and blacks, the parametric and point curves, saturation and vibrance, black and white, a
// post-crop vignette, the crop with its angle and the orientation, and masks (AI selections of
// the sky, the subject, the background and some landscape parts; gradients; luminance ranges)
// that lighten, darken or tint their region. The same settings always give the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmo_core/rgb.h"

namespace velmo::testing::fake_photo {

// The tilt of the horizon in degrees, turning from the x axis toward the y axis as Lightroom's
// crop angle does: a crop at this angle shows it level.
inline constexpr double kHorizonTilt = -1.8;

// The develop settings the plug-in reports for this raw photo at Lightroom's defaults.
nlohmann::json default_settings();

// The size in pixels that the photo shows at with these settings' crop and orientation, the
// whole photo being width x height as shown.
std::pair<std::uint32_t, std::uint32_t> shown_size(const nlohmann::json& settings, std::uint32_t width,
                                                   std::uint32_t height);

// The photo as these settings show it, scaled so that its long edge is `long_edge` pixels; the
// whole photo is width x height as shown.
velmo_core::RgbImage draw(const nlohmann::json& settings, std::uint32_t width, std::uint32_t height,
                          std::uint32_t long_edge);

// Whether Lightroom's AI finds what an AI mask component ("What" "Mask/Image") asks for here.
bool ai_finds(const nlohmann::json& component);

}  // namespace velmo::testing::fake_photo
