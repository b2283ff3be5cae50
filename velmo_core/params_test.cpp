/*
 * Checks the parameter catalogue and its range tables against fixed expectations. It covers the
 * row count and selected rows by index, lookup by label or alias whatever the case and spacing,
 * normalisation and code-point edit distance, and suggestions for unknown names. It also checks
 * range-table parsing, including the message naming the first bad entry, and that each slider and
 * choice controller has a row in both embedded tables.
 */
#include "velmo_core/params.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo_core::params {
namespace {

using Names = std::vector<std::string>;

// Rows are pinned by index, so inserting, dropping or reordering catalogue entries fails here even
// when their contents are unchanged.
TEST(Catalogue, RowsInTheirFixedOrder) {
  const auto& c = catalogue();
  // ASSERT rather than EXPECT: with fewer than 115 rows, c[r.index] below would read past the end
  // at index 114.
  ASSERT_EQ(c.size(), 115u);
  struct Row {
    std::size_t index;
    const char* label;
    const char* key;
    const char* controller;
    Group group;
    ParamKind kind;
    int decimals;
  };
  // The chosen rows sit at group boundaries, so a shifted boundary shows. Hsl runs from 20 to 43:
  // eight colours times hue, saturation and luminance gives 24 rows. The treatment at 44 precedes
  // the eight mixer rows 45 to 52.
  const Row rows[] = {
      {0, "Temp", "Temperature", "Temperature", Group::WhiteBalance, ParamKind::Slider, 0},
      {2, "Exposure", "Exposure2012", "Exposure", Group::Tone, ParamKind::Slider, 2},
      {9, "Clarity", "Clarity2012", "Clarity", Group::Presence, ParamKind::Slider, 0},
      {20, "Red Hue", "HueAdjustmentRed", "HueAdjustmentRed", Group::Hsl, ParamKind::Slider, 0},
      {27, "Magenta Hue", "HueAdjustmentMagenta", "HueAdjustmentMagenta", Group::Hsl, ParamKind::Slider, 0},
      {28, "Red Saturation", "SaturationAdjustmentRed", "SaturationAdjustmentRed", Group::Hsl,
       ParamKind::Slider, 0},
      {43, "Magenta Luminance", "LuminanceAdjustmentMagenta", "LuminanceAdjustmentMagenta", Group::Hsl,
       ParamKind::Slider, 0},
      {44, "Black and White", "ConvertToGrayscale", "ConvertToGrayscale", Group::BlackAndWhite,
       ParamKind::Treatment, 0},
      {45, "B&W Red", "GrayMixerRed", "GrayMixerRed", Group::BlackAndWhite, ParamKind::Slider, 0},
      {52, "B&W Magenta", "GrayMixerMagenta", "GrayMixerMagenta", Group::BlackAndWhite, ParamKind::Slider, 0},
      {66, "Grading Balance", "SplitToningBalance", "SplitToningBalance", Group::ColorGrading,
       ParamKind::Slider, 0},
      {67, "Vignette Amount", "PostCropVignetteAmount", "PostCropVignetteAmount", Group::Effects,
       ParamKind::Slider, 0},
      {72, "Vignette Style", "PostCropVignetteStyle", "PostCropVignetteStyle", Group::Effects,
       ParamKind::Choice, 0},
      {77, "Sharpening Radius", "SharpenRadius", "SharpenRadius", Group::Detail, ParamKind::Slider, 1},
      {86, "Remove Chromatic Aberration", "AutoLateralCA", "AutoLateralCA", Group::LensCorrections,
       ParamKind::Switch, 0},
      {99, "Upright", "PerspectiveUpright", "PerspectiveUpright", Group::Transform, ParamKind::Choice, 0},
      {102, "Rotate", "PerspectiveRotate", "PerspectiveRotate", Group::Transform, ParamKind::Slider, 1},
      {107, "Constrain Crop", "CropConstrainToWarp", "CropConstrainToWarp", Group::Transform,
       ParamKind::Switch, 0},
      {114, "Blue Primary Saturation", "BlueSaturation", "BlueSaturation", Group::Calibration,
       ParamKind::Slider, 0},
  };
  for (const auto& r : rows) {
    const Param& p = c[r.index];
    EXPECT_EQ(p.label, r.label) << r.index;
    EXPECT_EQ(p.key, r.key) << r.index;
    EXPECT_EQ(p.controller, r.controller) << r.index;
    EXPECT_EQ(p.group, r.group) << r.index;
    EXPECT_EQ(p.kind, r.kind) << r.index;
    EXPECT_EQ(p.decimals, r.decimals) << r.index;
  }
  // Only some entries carry a separate key for rendered files: Tint at 1 has one, Exposure at 2
  // has none.
  EXPECT_EQ(c[1].jpeg_key, "IncrementalTint");
  EXPECT_FALSE(c[2].jpeg_key);
  // first is the value of a choice's first label, so Vignette Style's three labels stand for 1 to
  // 3 and Upright's five for 0 to 4, matching their rows in the embedded range table.
  EXPECT_EQ(c[72].first, 1);
  EXPECT_EQ(c[72].labels, (Names{"Highlight Priority", "Color Priority", "Paint Overlay"}));
  EXPECT_EQ(c[99].first, 0);
  EXPECT_EQ(c[99].labels, (Names{"Off", "Auto", "Full", "Level", "Vertical"}));

  // find returns one entry per name, so labels must be distinct; a set of 115 shows no two rows
  // share one. Each alias must also name an existing label, or finding by that alias could land
  // nowhere.
  std::set<std::string> labels;
  for (const auto& p : c) labels.insert(p.label);
  EXPECT_EQ(labels.size(), 115u) << "labels are unique";
  for (const auto& a : ALIASES) EXPECT_TRUE(labels.count(std::string(a.label))) << a.label;
  // A group's display name and its panel differ, and Presence is shown under the Basic panel.
  EXPECT_EQ(display_name(Group::ParametricCurve), "Parametric curve");
  EXPECT_EQ(panel(Group::Hsl), "HSL/Color");
  EXPECT_EQ(panel(Group::Presence), "Basic");
}

// find ignores case, trims the ends and treats any whitespace run, tabs and no-break spaces
// included, as one space. Internal keys such as Exposure2012, a lone colour word and the empty
// string match nothing and give nullptr.
TEST(Catalogue, FindsLabelsAndAliasesInAnyCaseAndSpacing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Temperature", "Temp"},
      {"WARMTH", "Temp"},
      {"white   balance temperature", "Temp"},
      {"Temp ", "Temp"},
      {"B&W Red", "B&W Red"},
      {"monochrome", "Black and White"},
      {"Black & White", "Black and White"},
      {"  red\tSATURATION\u00a0", "Red Saturation"},
      {"Post-Crop Vignette Style", "Vignette Style"},
      {"lens profile", "Enable Profile Corrections"},
      {"Exposure2012", nullptr},
      {"Red", nullptr},
      {"", nullptr},
  };
  for (auto [name, label] : cases) {
    const Param* p = find(name);
    if (!label) {
      EXPECT_EQ(p, nullptr) << name;
    } else {
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->label, label) << name;
    }
  }
}

// normalize lowercases non-ASCII letters too, collapses each whitespace run (even an em space or a
// newline) into one space and trims the ends. edit_distance counts code points, so "été" against
// "ete" costs 2 substitutions, not a byte count.
TEST(Catalogue, NormalizesAndMeasuresCodePoints) {
  EXPECT_EQ(normalize("  Red   SATURATION "), "red saturation");
  EXPECT_EQ(normalize("B&W Red"), "b&w red");
  EXPECT_EQ(normalize("\u2003\u00c4RGER\u00a0\u00dc\n"), "\u00e4rger \u00fc");
  EXPECT_EQ(normalize(" \t "), "");
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("\u00e9t\u00e9", "ete"), 2u);  // characters, not bytes
}

// Each expected list pins both which labels come back and their order; a name far from every label
// gets an empty list, while the empty name still gets two.
TEST(Catalogue, SuggestsClosestLabels) {
  const std::pair<const char*, Names> cases[] = {
      {"Exposre", {"Exposure", "Texture"}},
      {"red sat", {"Red Hue", "Red Luminance", "Red Saturation"}},
      {"", {"Temp", "Tint"}},
      {"Sharpen", {"Scale", "Shadows"}},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzz", {}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(suggestions(name), expected) << name;
  auto clarity = suggestions("clarity boost");
  ASSERT_FALSE(clarity.empty());
  EXPECT_EQ(clarity[0], "Clarity");
}

// parse needs "raw" and "jpeg" objects, takes "local" as optional and ignores other top-level keys
// such as "x". A row must be a two-element numeric array; min above max is kept as written.
TEST(Ranges, ParsesTablesAndNamesTheFirstFault) {
  auto ok = Ranges::parse(R"({"raw":{"A":[1,2.5]},"jpeg":{"B":[3,-3]},"x":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->raw.at("A"), (Range{1, 2.5}));
  EXPECT_EQ(ok->jpeg.at("B"), (Range{3, -3})) << "min above max is kept";
  EXPECT_TRUE(ok->local.empty());

  const std::pair<const char*, const char*> bad[] = {
      {R"({"jpeg":{}})", R"(no "raw" table)"},
      {R"({"raw":{}})", R"(no "jpeg" table)"},
      {R"({"raw":{},"jpeg":{},"local":[]})", R"("local" is not a table)"},
      {R"({"raw":[],"jpeg":{}})", R"("raw" is not a table)"},
      {R"({"raw":{"Exposure":[1]},"jpeg":{}})", "raw.Exposure is not [min, max]"},
      {R"({"raw":{},"jpeg":{"Tint":["a",1]}})", "jpeg.Tint is not [min, max]"},
      {R"({"raw":{},"jpeg":{},"local":{"local_Hue":[1,2,3]}})", "local.local_Hue is not [min, max]"},
  };
  for (auto [text, message] : bad) {
    auto r = Ranges::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
  EXPECT_FALSE(Ranges::parse("{").has_value());
}

// Switches and the treatment are skipped because the photo model gives them 0 to 1 without a table
// row; each other entry's controller must have a row in both the raw and the jpeg table.
TEST(Ranges, EmbeddedTableCoversEveryControlledEntry) {
  const Ranges& r = Ranges::embedded();
  EXPECT_EQ(r.raw.size(), 114u);
  EXPECT_EQ(r.jpeg.size(), 113u);
  EXPECT_EQ(r.local.size(), 18u);
  std::set<std::string> controllers;
  for (const auto& p : catalogue()) {
    if (p.kind != ParamKind::Slider && p.kind != ParamKind::Choice) continue;
    controllers.insert(p.controller);
    EXPECT_TRUE(r.raw.count(p.controller)) << p.controller;
    EXPECT_TRUE(r.jpeg.count(p.controller)) << p.controller;
  }
  EXPECT_EQ(controllers.size(), 111u);
  const std::tuple<const Ranges::Table*, const char*, Range> rows[] = {
      {&r.raw, "Temperature", {2000, 50000}}, {&r.jpeg, "Temperature", {-100, 100}},
      {&r.raw, "Tint", {-150, 150}},          {&r.jpeg, "Tint", {-100, 100}},
      {&r.raw, "Exposure", {-5, 5}},          {&r.raw, "SharpenRadius", {0.5, 3}},
      {&r.raw, "ProfileAmount", {0, 200}},    {&r.raw, "DefringePurpleHueHi", {40, 100}},
      {&r.raw, "PostCropVignetteStyle", {1, 3}}, {&r.local, "local_Exposure", {-4, 4}},
      {&r.local, "local_Hue", {-180, 180}},   {&r.local, "local_Moire", {-100, 100}},
  };
  for (const auto& [table, name, range] : rows) EXPECT_EQ(Ranges::row(*table, name), range) << name;
  // row gives an empty optional for a name missing from a table: ProfileAmount has a raw row but
  // no jpeg row.
  EXPECT_FALSE(Ranges::row(r.jpeg, "ProfileAmount"));
  // Comparing addresses shows for_kind returns the member table itself, not a copy.
  EXPECT_EQ(&r.for_kind(FileKind::Jpeg), &r.jpeg);
}

}  // namespace
}  // namespace velmo_core::params
