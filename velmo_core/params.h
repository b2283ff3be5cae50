// The catalogue of global develop parameters the agent may read and change, the names it
// answers to, and the develop ranges Lightroom Classic reports for raw files, rendered files and
// mask sliders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace velmo_core::params {

// What kind of control an entry is.
enum class ParamKind : std::uint8_t {
  Slider = 0,
  Switch = 1,     // on or off, range 0 to 1
  Choice = 2,     // labelled values: first, first + 1, ...
  Treatment = 3,  // Color or Black & White
};

// The panel group of an entry.
enum class Group : std::uint8_t {
  WhiteBalance = 0,
  Tone = 1,
  Presence = 2,
  ParametricCurve = 3,
  Hsl = 4,
  BlackAndWhite = 5,
  ColorGrading = 6,
  Detail = 7,
  LensCorrections = 8,
  Transform = 9,
  Effects = 10,
  Calibration = 11,
};

// "White balance", "Tone", ... "Calibration".
std::string_view display_name(Group group);
// The Lightroom panel that holds the group: "Basic", "Tone Curve", "HSL/Color", "B&W", ...
std::string_view panel(Group group);

// Raw file or rendered file (JPEG, TIFF and the like). Used like an enum (FileKind::Raw).
class FileKind {
 public:
  enum Value : std::uint8_t { Raw = 0, Jpeg = 1 };
  constexpr FileKind(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // Raw when the settings hold "Temperature" (whatever its value), else Jpeg when they hold
  // "IncrementalTemperature", else none.
  static std::optional<FileKind> from_dump(const nlohmann::json& settings);

 private:
  Value v_;
};

// One catalogue entry.
struct Param {
  ParamKind kind = ParamKind::Slider;
  std::string label;       // the name shown and matched
  std::string key;         // the develop-settings key read and written
  std::string controller;  // the develop-controller name; names the entry's row in the ranges
  std::optional<std::string> jpeg_key;  // read instead of key on rendered files
  Group group = Group::WhiteBalance;
  std::uint8_t decimals = 0;
  // Choice only: the value of the first label, and the labels in value order.
  std::uint8_t first = 0;
  std::vector<std::string> labels;

  // The key this entry is read and written under on a photo of the given kind.
  const std::string& key_for(FileKind kind) const;
};

// The catalogue, built once on first use and shared read-only; entries live for the process.
const std::vector<Param>& catalogue();
// Builds the 115 entries in their fixed order.
std::vector<Param> build_catalogue();

// The alias table: a normalized alias and the label it stands for, in order.
struct Alias {
  std::string_view alias;
  std::string_view label;
};
extern const std::array<Alias, 26> ALIASES;

// Words split at runs of Unicode white space, fully lower-cased, joined with single spaces.
std::string normalize(std::string_view text);

// The entry a name written by the model stands for (a label or an alias, in any case and
// spacing), or nullptr.
const Param* find(std::string_view name);

// The entry read and written under a develop key (on raw or rendered files), or nullptr.
const Param* by_key(std::string_view key);

// Up to three catalogue labels close to the name, best first.
std::vector<std::string> suggestions(std::string_view name);

// Levenshtein distance between two texts as sequences of code points.
std::size_t edit_distance(std::string_view a, std::string_view b);

// A range of values, both ends inclusive.
struct Range {
  double min = 0;
  double max = 0;
  bool operator==(const Range&) const = default;
};

// The develop ranges: rows by name for raw files, rendered files and mask sliders.
struct Ranges {
  using Table = std::map<std::string, Range, std::less<>>;
  Table raw;
  Table jpeg;
  Table local;

  // Reads the ranges text; the error is the reader's message or names the faulty table or row.
  static velmo::Result<Ranges, std::string> parse(std::string_view text);
  // The ranges compiled into the program, parsed once on first use. A text that does not parse
  // stops the program.
  static const Ranges& embedded();

  // The table for a photo of the given kind: raw or jpeg.
  const Table& for_kind(FileKind kind) const;
  // The row of a table, or none.
  static std::optional<Range> row(const Table& table, std::string_view name);
};

}  // namespace velmo_core::params
