// The time zone at a place on earth, from the embedded tz-lookup table (a quadtree over
// latitude and longitude whose leaves name IANA zones; the open sea holds Etc/GMT±N zones).
#pragma once

#include <optional>
#include <string_view>

namespace velmo_core::tz {

// The zone name the table gives for the position, or nothing for coordinates outside
// latitude -90..90 and longitude -180..180 (NaN included). Positions at latitude 90 give
// "Etc/GMT", as the table's own lookup does.
std::optional<std::string_view> lookup(double latitude, double longitude);

}  // namespace velmo_core::tz
