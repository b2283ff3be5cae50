/*
 * Checks one batch of named numeric values. Seen refuses a name repeated byte for byte.
 * Slider::check refuses non-finite values, rounds to the slider's decimals, tests the rounded
 * value against min and max with 1e-9 of slack, and notes any rounding.
 */
#include "velmo_core/slider.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"

namespace velmo_core::slider {

std::optional<Problem> Seen::first(std::string_view name) {
  if (contains(name)) return Problem{std::string(name), "given more than once in this batch"};
  names.emplace_back(name);
  return std::nullopt;
}

bool Seen::contains(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

double round_to_decimals(double v, std::uint8_t decimals) {
  double scale = 1.0;
  for (std::uint8_t i = 0; i < decimals; ++i) scale *= 10.0;
  return std::round(v * scale) / scale;
}

velmo::Result<Slider::Accepted, Problem> Slider::check(double v) const {
  if (!std::isfinite(v)) return velmo::Err(problem(name));
  // The range is tested after rounding: with 2 decimals, 5.004 becomes 5.00 and passes, while
  // 5.005 becomes 5.01 and is refused.
  double r = round_to_decimals(v, decimals);
  if (r < min - 1e-9 || r > max + 1e-9)
    return velmo::Err(Problem{
        name, velmo::numbers::shortest(v) + " is outside the allowed range " + range});
  Accepted out{r, std::nullopt};
  // A note appears only when rounding moved the value by more than 1e-9.
  if (std::fabs(r - v) > 1e-9)
    out.note = name + " " + velmo::numbers::shortest(v) + " was rounded to " +
               (format ? format(r) : velmo::numbers::shortest(r));
  return out;
}

Problem Slider::problem(std::string name) {
  return Problem{std::move(name), "the value must be a number"};
}

}  // namespace velmo_core::slider
