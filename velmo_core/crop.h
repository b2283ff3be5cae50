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
#include "velmo_core/rgb.h"

namespace velmo_core::photo {
struct Crop;
}

namespace velmo_core::crop {

//-----------------------------------------------------------------------------------------------
// [SECTION] Geometry
//-----------------------------------------------------------------------------------------------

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

//-----------------------------------------------------------------------------------------------
// [SECTION] Requested frames
//-----------------------------------------------------------------------------------------------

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

//-----------------------------------------------------------------------------------------------
// [SECTION] Placement and reframing
//-----------------------------------------------------------------------------------------------

// The crop to send to Lightroom for a requested frame.
struct Placement {
  // Lightroom's CropLeft ... CropBottom, sensor coordinates clamped to 0 to 1, 6 decimals.
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  double angle = 0;  // CropAngle, 2 decimals
  std::uint32_t width = 0;  // the cropped photo's size in pixels as shown
  std::uint32_t height = 0;
  bool operator==(const Placement&) const = default;
};

// The frame, measured in pixels of the reference render, laid out about its centre on the
// unturned image at the reference angle plus its own. Fails with validate()'s message, when the
// angle would leave -45 to 45, or when a turned corner leaves the photo by more than half a pixel.
velmo::Result<Placement, std::string> place(const Frame& frame, const Geometry& geometry);

// How a compared crop differs from a reference crop of the same photo.
struct Reframe {
  std::uint32_t before_width = 0;  // shown pixel size of the reference crop
  std::uint32_t before_height = 0;
  std::uint32_t after_width = 0;  // shown pixel size of the compared crop
  std::uint32_t after_height = 0;
  double kept_area = 1;  // compared area / reference area, unrounded
  // Share of the reference crop's width (left, right) or height (top, bottom) no longer covered.
  double cut_left = 0;
  double cut_top = 0;
  double cut_right = 0;
  double cut_bottom = 0;
  bool reaches_out = false;  // the compared crop reaches past the reference on some side

  bool operator==(const Reframe&) const = default;

  // Some side lost half a percent or more.
  bool lost() const;
  // "nothing", "5 % of the height at the top", "a, b and c".
  std::string sides() const;
  // The sentence that explains a crop Lightroom made by itself for the given reason.
  std::string by_lightroom(std::string_view why) const;
};

// Compares the compared crop with the reference crop on the geometry's photo (only its size and
// orientation are used).
Reframe reframe(const photo::Crop& reference, const photo::Crop& compared, const Geometry& geometry);

//-----------------------------------------------------------------------------------------------
// [SECTION] Overlay images
//-----------------------------------------------------------------------------------------------

// Decodes a render into 8-bit RGB. Failure: "cannot decode the render: " and the decoder's text.
velmo::Result<RgbImage, std::string> decode(std::string_view bytes);
// Baseline JPEG, quality 88, without profile or metadata. Failure: "cannot encode the overlay: "
// and the encoder's text.
velmo::Result<std::string, std::string> encode(const RgbImage& image);

// Darkens the image outside the (turned) frame, given in fractions of the image, and draws the
// frame's border and thirds lines.
void draw_proposal(RgbImage& image, const Frame& frame);
// Draws the closed outline through four points given in fractions of the image.
void draw_outline(RgbImage& image, const std::array<Point, 4>& corners);

// The render with a proposed frame drawn into it, as JPEG.
velmo::Result<std::string, std::string> overlay(std::string_view render_jpeg, const Frame& frame);
// The whole-image render with the present crop's outline (corners as crop_on_full gives them)
// and, optionally, a proposed frame in fractions of the whole image, as JPEG.
velmo::Result<std::string, std::string> outline(std::string_view whole_jpeg,
                                                const std::array<Point, 4>& corners,
                                                const std::optional<Frame>& proposal);

}  // namespace velmo_core::crop
