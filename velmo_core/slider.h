// The value checks of one batch of named values, not a slider one sees: no name given twice, and
// each value a number within its range, rounded to its decimals; shared by develop edits and the
// mask planner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmo_core::edit {

// One reason for refusing a batch; shown as "{subject}: {message}".
struct Problem {
  std::string subject;
  std::string message;

  std::string to_string() const { return subject + ": " + message; }
  bool operator==(const Problem&) const = default;
};

}  // namespace velmo_core::edit

namespace velmo_core::slider {

using edit::Problem;

// The names already given in one batch, compared byte for byte.
struct Seen {
  std::vector<std::string> names;

  // A problem when the name was given before in this batch; otherwise records it.
  std::optional<Problem> first(std::string_view name);
  bool contains(std::string_view name) const;
};

// How one numeric value is checked.
struct Slider {
  std::string range;  // as shown in messages, e.g. "-5.00 to 5.00"
  std::string name;   // the subject of problems and the start of notes
  std::function<std::string(double)> format;
  double min = 0;
  double max = 0;
  std::uint8_t decimals = 0;

  struct Accepted {
    double value = 0;                 // rounded to `decimals`
    std::optional<std::string> note;  // "{name} {v} was rounded to {value}"
  };
  // The value rounded to `decimals` (halves away from zero), or the problem: not a number, or
  // outside min to max (1e-9 of slack).
  velmo::Result<Accepted, Problem> check(double value) const;

  // The problem "the value must be a number" for the given subject.
  static Problem problem(std::string name);
};

// v rounded to the given decimals, halves away from zero.
double round_to_decimals(double v, std::uint8_t decimals);

}  // namespace velmo_core::slider
