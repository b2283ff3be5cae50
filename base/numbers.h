// Number formatting and rounding as the system's texts write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::numbers {

// Shortest decimal form that reads back as the same double, never with an exponent and without
// ".0" for whole values: 0.1 -> "0.1", 2.0 -> "2", -0.0 -> "-0", 1e21 -> "1000000000000000000000".
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string shortest(double v);

// The debug form of a double: like shortest() but whole values keep ".0" ("2.0") and very large or
// small magnitudes use an exponent ("1e20", "1e-7").
std::string debug(double v);

// Fixed decimals, like printf("%.*f").
std::string fixed(double v, int decimals);

// Rounds halves away from zero (2.5 -> 3, -2.5 -> -3).
double round_half_away(double v);
// Rounds to the given number of decimals, halves away from zero.
double round_to(double v, int decimals);

// Reads a decimal number the way the system's parsers accept it: optional sign ("+1", "-2"),
// digits with an optional fraction (".5", "5."), an optional exponent ("1e1"), and also "inf",
// "infinity" and "nan" in any case. The whole text must be used. Returns nothing otherwise.
std::optional<double> parse_double(std::string_view s);

}  // namespace velmo::numbers
