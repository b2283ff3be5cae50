/*
 * Checks the model-facing state text against whole expected strings: each test starts from a
 * default settings dump, applies a few changes, builds a PhotoModel and compares either the full
 * describe_with_masks text or single lines taken from context_lines followed by settings_lines.
 * The mask test first plans a mask with masks::plan and a seeded id source, then copies its
 * settings back into the dump, so the mask line comes from the same code path the agent uses.
 */
#include "velmo_core/state.h"

#include <tuple>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "velmo_core/masks.h"

namespace velmo_core::state {
namespace {

using Json = nlohmann::json;

// Calls value() on the parse result, so every dump built in these tests is expected to parse.
photo::PhotoModel model_of(const Json& settings) { return photo::PhotoModel::from_dump(settings).value(); }

// Only the name, format and full size vary between tests; cropped_dimensions stays unset, so a
// photo line shows a cropped pixel size only where a test sets it.
photo::PhotoInfo info(std::string name, std::string format, std::uint32_t w, std::uint32_t h) {
  photo::PhotoInfo i;
  i.photo_id = 7;
  i.uuid = "U-7";
  i.file_name = std::move(name);
  i.file_format = std::move(format);
  i.dimensions = photo::Size{w, h};
  return i;
}

// The settings groups every golden shares at Lightroom's defaults.
constexpr const char* kDetailRaw =
    "Detail: Sharpening Amount 40, Sharpening Radius 1.0, Sharpening Detail 25, Sharpening Masking 0, "
    "Noise Reduction 10, Noise Reduction Detail 50, Noise Reduction Contrast 0, Color Noise Reduction 25, "
    "Color Noise Reduction Detail 50, Color Noise Reduction Smoothness 50";

// Each change maps to one visible fragment: angle 1.234 prints as 1.23°, three RetouchAreas
// entries become "3 spot heals", an active LensBlur adds "Lens Blur", and the two Enable flags set
// to false append the "switched off" notes. The red curve {0, 0, 255} has an odd count, so it is
// reported as unreadable.
TEST(StateText, RawInColourWithTurnedCropCurvesAndWhatCannotChange) {
  Json raw = *photo::defaults::RAW;
  raw.update(Json{{"CropLeft", 0.1}, {"CropTop", 0.05}, {"CropRight", 0.95}, {"CropBottom", 0.9},
                  {"CropAngle", 1.234}, {"HueAdjustmentOrange", -10},
                  {"ToneCurvePV2012", {0, 0, 128, 140, 255, 255}}, {"ToneCurvePV2012Red", {0, 0, 255}},
                  {"EnableDetail", false}, {"EnableToneCurve", false}, {"RetouchAreas", {1, 2, 3}},
                  {"LensBlur", {{"Active", true}}}, {"LensProfileEnable", 1}});
  // Set apart from update(), which replaces the top-level Look object whole; this keeps the
  // default Look name and yields "Adobe Color at 80 %" from 0.8.
  raw["Look"]["Amount"] = 0.8;
  const auto model = model_of(raw);
  auto photo = info("IMG_1.CR3", "RAW", 6000, 4000);
  // Without this size the photo line would end at the angle, as in the rendered-file test.
  photo.cropped_dimensions = photo::Size{5100, 3400};
  // Geometry is taken from the full 6000x4000 image, not from the cropped size.
  EXPECT_EQ(describe_with_masks(model, photo, std::nullopt, {}, model.geometry(6000, 4000).value()),
            "Photo: IMG_1.CR3, raw (RAW), 6000x4000 px, cropped to left 0.100 top 0.050 right 0.950 bottom "
            "0.900 of the full image, angle 1.23\u00b0 (5100x3400 px).\n"
            "Profile: Adobe Color at 80 %. Lens profile corrections on, but no profile was found. Process "
            "version 15.4.\n"
            "On the photo but not changeable by you: 3 spot heals, Lens Blur.\n"
            "White balance: As Shot, Temp 4500 K, Tint -10\n"
            "Tone: Exposure 0.00, Contrast 0, Highlights 0, Shadows 0, Whites 0, Blacks 0\n"
            "Presence: Texture 0, Clarity 0, Dehaze 0, Vibrance 0, Saturation 0\n"
            "Parametric curve: all at default [the Tone Curve panel is switched off]\n"
            "HSL: Orange Hue -10; others at default\n"
            "Color grading: all at default\n" +
                std::string(kDetailRaw) +
                " [the Detail panel is switched off]\n"
                "Lens corrections: Enable Profile Corrections on; others at default\n"
                "Transform: all at default\n"
                "Effects: all at default\n"
                "Calibration: all at default\n"
                "Point curve: master (0,0) (128,140) (255,255); red unreadable (other channels linear) "
                "[the Tone Curve panel is switched off]\n"
                "Masks: none.");
}

// A monochrome profile drops Vibrance and Saturation from Presence and replaces HSL with the Black
// and white line. One PointColors entry gives "1 Point Color swatch" and a non-empty FilterList
// gives the Enhance note.
TEST(StateText, MonochromeRawWithCaptureLines) {
  Json mono = *photo::defaults::MONOCHROME;
  mono.update(Json{{"GrayMixerOrange", 20}, {"PointColors", {1}}, {"FilterList", {{"a", 1}}},
                   {"LensProfileEnable", 1}, {"LensProfileName", "Canon RF 24-70"}});
  capture::Capture facts;
  facts.camera = "Canon EOS R5";
  facts.lens = "RF24-70mm F2.8 L IS USM";
  facts.iso = 100;
  // 0.004 s is printed as 1/250 s.
  facts.shutter = 0.004;
  facts.aperture = 8;
  facts.focal_length = 35;
  // No geometry is passed and the dump has no crop, so the photo line says "not cropped"; the
  // capture facts have no time or place, hence the "unknown" line.
  EXPECT_EQ(describe_with_masks(model_of(mono), info("IMG_1.CR3", "RAW", 6000, 4000), facts, {}, std::nullopt),
            "Photo: IMG_1.CR3, raw (RAW), 6000x4000 px, not cropped.\n"
            "Camera: Canon EOS R5, RF24-70mm F2.8 L IS USM at 35 mm; 1/250 s, f/8, ISO 100.\n"
            "Capture time and place unknown.\n"
            "Profile: Adobe Monochrome. Black and white (no HSL mixer, Vibrance or Saturation). Lens profile: "
            "Canon RF 24-70. Process version 15.4.\n"
            "On the photo but not changeable by you: 1 Point Color swatch, AI Denoise or another Enhance result.\n"
            "White balance: As Shot, Temp 4500 K, Tint -10\n"
            "Tone: Exposure 0.00, Contrast 0, Highlights 0, Shadows 0, Whites 0, Blacks 0\n"
            "Presence: Texture 0, Clarity 0, Dehaze 0\n"
            "Parametric curve: all at default\n"
            "Black and white: B&W Orange +20; others at default\n"
            "Color grading: all at default\n" +
                std::string(kDetailRaw) +
                "\n"
                "Lens corrections: Enable Profile Corrections on; others at default\n"
                "Transform: all at default\n"
                "Effects: all at default\n"
                "Calibration: all at default\n"
                "Point curve: linear on all channels\n"
                "Masks: none.");
}

// A rendered file shows white balance as an offset: IncrementalTemperature 12 prints as "Temp +12"
// with the "relative to the file" note.
TEST(StateText, RenderedFileWithMaskCurveAndTurnedCrop) {
  Json rendered = *photo::defaults::RENDERED;
  rendered.update(Json{{"CropLeft", 0.1}, {"CropTop", 0}, {"CropRight", 1}, {"CropBottom", 0.9},
                       {"CropAngle", -2.5}, {"ToneCurvePV2012Blue", {0, 10, 255, 245}},
                       {"IncrementalTemperature", 12}});
  masks::LocalRequest request;
  request.components = {masks::Component{"subject", "", 0, 0, 0, 0, 0, false, false},
                        masks::Component{"linear", "", 0.5, 0.1, 0.5, 0.4, 0, false, false}};
  request.adjustments = {{"Exposure", 0.5}};
  // A fixed seed makes the planned mask ids the same on every run.
  velmo::uuid::SeededSource ids(5);
  auto planned = masks::plan(rendered, model_of(rendered).geometry(4000, 3000).value(), request, {},
                             "brighten subject", ids)
                     .value();
  // Only the mask groups are copied from the plan's edit, so every other setting stays as in the
  // rendered defaults.
  rendered["MaskGroupBasedCorrections"] = planned.edit.settings["MaskGroupBasedCorrections"];
  const auto model = model_of(rendered);
  // Passing the planned id as made marks the mask "(made by you)".
  EXPECT_EQ(describe_with_masks(model, info("a.jpg", "JPG", 4000, 3000), std::nullopt, {*planned.made},
                                model.geometry(4000, 3000).value()),
            "Photo: a.jpg, rendered file (JPEG/TIFF; white balance is relative) (JPG), 4000x3000 px, cropped to "
            "left 0.100 top 0.000 right 1.000 bottom 0.900 of the full image, angle -2.50\u00b0.\n"
            "Profile: Embedded. Process version 15.4.\n"
            "White balance: As Shot, relative to the file (0 = as shot), Temp +12, Tint 0\n"
            "Tone: Exposure 0.00, Contrast 0, Highlights 0, Shadows 0, Whites 0, Blacks 0\n"
            "Presence: Texture 0, Clarity 0, Dehaze 0, Vibrance 0, Saturation 0\n"
            "Parametric curve: all at default\n"
            "HSL: all at default\n"
            "Color grading: all at default\n"
            "Detail: Sharpening Amount 0, Sharpening Radius 1.0, Sharpening Detail 25, Sharpening Masking 0, "
            "Noise Reduction 0, Noise Reduction Detail 50, Noise Reduction Contrast 0, Color Noise Reduction 0, "
            "Color Noise Reduction Detail 50, Color Noise Reduction Smoothness 50\n"
            "Lens corrections: all at default\n"
            "Transform: all at default\n"
            "Effects: all at default\n"
            "Calibration: all at default\n"
            "Point curve: blue (0,10) (255,245) (other channels linear)\n"
            "Masks (1; refer to them by number in local_adjustment):\n"
            "1. \"Velmo: brighten subject\" (made by you): Subject 1 + linear gradient (full at 0.50,0.10, none "
            "at 0.50,0.40); Exposure +0.50 [AI part not computed yet]");
}

// Single lines that depend on one setting each.
TEST(StateText, LinesOfSingleSettings) {
  // Each case holds a settings change, an index into the joined lines and the expected line. With
  // defaults there are two context lines (photo and profile) and eleven settings groups at indices
  // 2 to 12, so index 13 is the point-curve line. A Look given as a plain string yields "Adobe
  // Standard" rather than that string.
  const std::tuple<Json, std::size_t, std::string> cases[] = {
      // Look amount 1.0 or a Look that is no object: no amount.
      {{{"Look", {{"Name", "Adobe Color"}, {"Amount", 1.0}}}}, 1, "Profile: Adobe Color. Process version 15.4."},
      {{{"Look", "Adobe Color"}}, 1, "Profile: Adobe Standard. Process version 15.4."},
      {{{"Look", nullptr}, {"CameraProfile", nullptr}}, 1, "Profile: unknown. Process version 15.4."},
      {{{"orientation", "AC"}}, 0, "Photo: raw, mirrored orientation (crops not available), not cropped."},
      {{{"CropLeft", 0.1}, {"CropBottom", 0.9}}, 0,
       "Photo: raw, cropped to left 0.100 top 0.000 right 1.000 bottom 0.900 of the full image."},
      {{{"ToneCurvePV2012Green", {0, 0, 255, "x"}}}, 13,
       "Point curve: green unreadable (other channels linear)"},
      {{{"ExtendedToneCurvePV2012", {0, 0, 60, 50, 255, 255}}}, 13,
       "Point curve: master (0,0) (60,50) (255,255) (other channels linear) [has more than 16 points: read-only]"},
  };
  for (const auto& [change, index, line] : cases) {
    // Each case starts from fresh defaults, so no change carries over into the next case.
    Json raw = *photo::defaults::RAW;
    raw.update(change);
    const auto model = model_of(raw);
    // No PhotoInfo is passed, so the photo line has no file name or size, only "raw" and the crop.
    std::vector<std::string> lines = context_lines(model, std::nullopt);
    for (std::string& l : settings_lines(model)) lines.push_back(std::move(l));
    // Stops this case before indexing if the list is shorter than expected.
    ASSERT_LT(index, lines.size());
    // The dump in the failure message identifies which case failed.
    EXPECT_EQ(lines[index], line) << change.dump();
  }

  // An empty list of spot heals is nothing to report.
  Json raw = *photo::defaults::RAW;
  raw["RetouchAreas"] = Json::array();
  // Two lines means only the photo and profile lines: an empty RetouchAreas array adds no
  // not-changeable line.
  EXPECT_EQ(context_lines(model_of(raw), std::nullopt).size(), 2u);
}

}  // namespace
}  // namespace velmo_core::state
