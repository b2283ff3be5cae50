// Point curves of Lightroom's Tone Curve panel: the channels, the check of points the model
// sends, and the text form of a curve.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmo_core::curve {

// A curve channel; used like an enum (Channel::Master).
class Channel {
 public:
  enum Value : std::uint8_t { Master = 0, Red = 1, Green = 2, Blue = 3 };
  constexpr Channel(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // "rgb", "master" or "luminance", "red", "green", "blue", after trimming white space and
  // lower-casing; nothing otherwise.
  static std::optional<Channel> parse(std::string_view text);

  // "ToneCurvePV2012", "ToneCurvePV2012Red", ...
  std::string_view key() const;
  // "master", "red", "green", "blue".
  std::string_view name() const;
  // 0 to 3, as the photo model numbers the channels.
  int index() const { return static_cast<int>(v_); }

  static constexpr std::array<Value, 4> ALL{Master, Red, Green, Blue};

 private:
  Value v_;
};

// A point as the model sends it.
struct PointInput {
  double x = 0;
  double y = 0;
};

// A curve as the model sends it: the channel as written and the points.
struct CurveInput {
  std::string channel;
  std::vector<PointInput> points;
};

// Whole-number points (x, y), as Lightroom stores them.
using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct Validated {
  Points points;
  std::vector<std::string> notes;  // empty, or "curve points were rounded to whole numbers"
};

// Checks a curve: 2 to 16 points, coordinates in 0 to 255, x strictly increasing once rounded
// to whole numbers (halves away from zero). The error is the sentence for the model.
velmo::Result<Validated, std::string> validate(const std::vector<PointInput>& points);

// "(0,0) (128,140) (255,255)"; empty for no points.
std::string describe(const Points& points);

// The flat list x0, y0, x1, y1, ... that Lightroom stores.
std::vector<std::int64_t> flatten(const Points& points);

// The straight curve (0,0) (255,255).
bool is_linear(const Points& points);

}  // namespace velmo_core::curve
