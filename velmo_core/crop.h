// Crops: the geometry of a photo's crop and the conversions between its coordinate spaces, the
// crop tool's frame words, validation, aspect fitting and size labels.
//
// Coordinates are fractions 0 to 1, x to the right and y downward, in three spaces:
//   render: the photo as Lightroom renders it now (after crop, crop angle and orientation);
//   sensor: the unturned, unoriented image, the space of Lightroom's CropLeft ... CropBottom;
//   full:   the whole, uncropped and unturned image as shown (after orientation only).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace velmo_core::photo {
struct Crop;
}

namespace velmo_core::crop {

// ---------------------------------------------------------------------------------------------
// Geometry

// A point (x, y) or a size (width, height) in fractions or pixels, as each function says.
using Point = std::pair<double, double>;

// The orientation map between a shown point and the unoriented point, for orientation codes
// 0 (upright) to 3 (quarter turns).
Point unorient(std::uint8_t orientation, double x, double y);
Point orient(std::uint8_t orientation, double u, double v);

// One photo's crop as Lightroom stores it, with the photo's shown pixel size and orientation.
struct Geometry {
  // The crop in sensor coordinates: (left, top) and (right, bottom) are opposite corners of the
  // turned crop rectangle.
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  double angle = 0;  // degrees, positive turning from the x axis toward the y axis
  std::uint32_t width = 0;   // the whole photo's size in pixels as shown (after orientation)
  std::uint32_t height = 0;
  std::uint8_t orientation = 0;  // 0 to 3

  bool operator==(const Geometry&) const = default;

  // The same photo with another crop (the whole image: with_crop(0, 0, 1, 1, 0)).
  Geometry with_crop(double left, double top, double right, double bottom, double angle) const;
  Geometry with_crop(const photo::Crop& crop) const;

  // Ws, Hs: the unoriented image's size in pixels.
  Point sensor_size() const;
  // cw, ch: the crop's sides in sensor pixels along its turned x axis (c, s) and y axis (-s, c).
  Point sides() const;

  // Render coordinates to sensor coordinates and back; nothing is clamped.
  Point render_to_sensor(double x, double y) const;
  Point sensor_to_render(double sx, double sy) const;

  // Width and height in pixels of the picture the crop shows, unrounded.
  Point shown_size() const;

  // The crop's corners on the whole image as shown: top-left, top-right, bottom-right and
  // bottom-left of the render, as full coordinates.
  std::array<Point, 4> crop_on_full() const;
};

// The size in whole pixels (halves away from zero, never negative) that the photo of the
// geometry shows with another crop.
std::pair<std::uint32_t, std::uint32_t> cropped_size(const photo::Crop& crop, const Geometry& geometry);

// ---------------------------------------------------------------------------------------------
// Requested frames

// A frame the crop tool asks for, in render coordinates of a reference geometry, with an angle
// added to the present crop angle.
struct Frame {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  double angle = 0;
  bool operator==(const Frame&) const = default;
};

// What the fractions of a requested frame refer to. Used like an enum (Relative::Full).
class Relative {
 public:
  enum Value : std::uint8_t {
    Render = 0,  // the latest render, that is the current crop
    Full = 1,    // the whole, uncropped image
  };
  constexpr Relative(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  static velmo::Result<Relative, std::string> parse(std::string_view text);

 private:
  Value v_;
};

// The requested shape of a frame.
struct Aspect {
  enum Kind : std::uint8_t {
    Free = 0,      // no constraint
    Original = 1,  // the photo's own ratio
    Ratio = 2,     // w:h
  };
  Kind kind = Free;
  double w = 0;  // Ratio only
  double h = 0;

  bool operator==(const Aspect&) const = default;

  static velmo::Result<Aspect, std::string> parse(std::string_view text);
};

// Nothing when the frame is usable, else the reason.
std::optional<std::string> validate(const Frame& frame);

// The largest frame of the aspect's ratio inside the requested one, about the same centre, in
// pixels of the reference geometry's shown picture; the angle is kept.
Frame fit_aspect(const Frame& frame, const Aspect& aspect, const Geometry& geometry);

// "3:2", "65:24", "2.35:1", "1:1.85".
std::string aspect_label(std::uint32_t width, std::uint32_t height);

}  // namespace velmo_core::crop
