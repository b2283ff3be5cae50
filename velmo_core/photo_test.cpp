/*
 * Exercises PhotoInfo's JSON reading and writing, PhotoModel's queries on small hand-written
 * dumps, the three embedded default dumps checked against the catalogue, and the time-text helpers
 * in util. The helpers read, model and entry record a failure and return a default object. A bad
 * fixture then fails its own checks without stopping the rest of the test.
 */
#include "velmo_core/photo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "velmo_core/params.h"
#include "velmo_core/util.h"

namespace velmo_core::photo {
namespace {

// On a failed read, the empty PhotoInfo lets the caller's checks run and fail; the parse itself
// must succeed, as value() is taken on it.
PhotoInfo read(const char* text) {
  auto r = PhotoInfo::from_json(velmo::json::parse(text, velmo::json::Repeated::Refuse).value());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : PhotoInfo{};
}

TEST(PhotoInfo, ReadsDefaultsAndWritesEveryKeyInOrder) {
  // "extra" is ignored and a null dimensions reads as absent. The written text then holds every
  // key in a fixed order, defaults included.
  auto info = read(R"({"uuid":"U","photoId":7,"extra":1,"dimensions":null})");
  EXPECT_EQ(info.photo_id, 7);
  EXPECT_TRUE(info.available_for_editing);
  EXPECT_FALSE(info.dimensions);
  EXPECT_EQ(info.to_json(),
            R"({"photoId":7,"uuid":"U","fileName":"","fileFormat":"","dimensions":null,)"
            R"("croppedDimensions":null,"isVirtualCopy":false,"availableForEditing":true})");
  auto full = read(R"({"photoId":-2,"uuid":"u","fileName":"a.dng","fileFormat":"DNG",
    "dimensions":{"width":6000,"height":4000},"croppedDimensions":{"width":10,"height":20},
    "isVirtualCopy":true,"availableForEditing":false})");
  EXPECT_EQ(full.dimensions, (Size{6000, 4000}));
  // Writing and then reading back must give an equal PhotoInfo.
  EXPECT_EQ(read(full.to_json().c_str()), full);
}

// One case for each kind of fault, each with its exact message.
TEST(PhotoInfo, RefusesMissingAndMistypedKeys) {
  // Each message names the field at fault.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"uuid":"u"})", "missing field \"photoId\""},
      {R"({"photoId":1})", "missing field \"uuid\""},
      {R"({"photoId":1.5,"uuid":"u"})",
       "invalid type for \"photoId\": a number, expected a signed 64-bit integer"},
      {R"({"photoId":1,"uuid":"u","fileName":null})",
       "invalid type for \"fileName\": null, expected a string"},
      {R"({"photoId":1,"uuid":"u","dimensions":{"width":1}})",
       "dimensions: missing field \"height\""},
      {R"({"photoId":1,"uuid":"u","dimensions":{"width":-1,"height":1}})",
       "dimensions: invalid type for \"width\": an integer, expected an unsigned 32-bit integer"},
      {R"({"photoId":1,"uuid":"u","isVirtualCopy":"no"})",
       "invalid type for \"isVirtualCopy\": a string, expected a boolean"},
      {"[]", "expected an object, found an array"},
  };
  for (const auto& c : cases) {
    auto r = PhotoInfo::from_json(velmo::json::parse(c.text, velmo::json::Repeated::Refuse).value());
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Develop settings
//-----------------------------------------------------------------------------------------------

using nlohmann::json;
using params::FileKind;

json parse(const char* text) {
  return velmo::json::parse(text, velmo::json::Repeated::Refuse).value();
}

PhotoModel model(const char* text) {
  auto m = PhotoModel::from_dump(parse(text));
  EXPECT_TRUE(m.has_value()) << text;
  return m ? *m : PhotoModel{};
}

// Falls back to the first catalogue row so the returned reference stays valid when the label is
// unknown.
const params::Param& entry(const char* label) {
  const params::Param* p = params::find(label);
  EXPECT_NE(p, nullptr) << label;
  return p ? *p : params::catalogue()[0];
}

TEST(PhotoModel, TellsRawFromRenderedOrRefuses) {
  // Any Temperature key marks a raw file, whatever its type and even with IncrementalTemperature
  // present; IncrementalTemperature alone marks a rendered one.
  EXPECT_EQ(model(R"({"Temperature":5000,"IncrementalTemperature":0})").kind, FileKind::Raw);
  EXPECT_EQ(model(R"({"Temperature":"odd"})").kind, FileKind::Raw);
  EXPECT_EQ(model(R"({"IncrementalTemperature":0})").kind, FileKind::Jpeg);
  // Non-object settings get the same refusal as an object holding neither key.
  for (const char* bad : {"{}", R"({"Tint":1})", "[]"}) {
    auto r = PhotoModel::from_dump(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              "the develop settings have neither Temperature nor IncrementalTemperature; is this a photo "
              "with develop settings?");
  }
}

// What value, range and default_value say of one entry on one photo.
struct Case {
  const char* dump;
  const char* label;
  std::optional<double> value;
  std::optional<params::Range> range;  // none: see `why`
  // Read only when range is empty.
  Unavailable why;
  std::optional<double> fallback;  // default_value
};

TEST(PhotoModel, ValueRangeAndDefaultOfEveryKindOfEntry) {
  // The raw dump covers sliders, a choice, a switch stored as a number, one stored as a boolean,
  // and a key the catalogue does not name. The rendered dump uses the incremental white balance
  // keys. The bw dump turns on the treatment with one mixer value.
  const char* raw = R"({"Temperature":5600,"Tint":-3,"Exposure2012":0.35,"Saturation":10,
    "ConvertToGrayscale":false,"CropConstrainToWarp":1,"AutoLateralCA":true,"Sharpness":60,
    "PostCropVignetteStyle":2,"LensProfileDistortionScale":100,"Unknown":7})";
  const char* rendered = R"({"IncrementalTemperature":-12,"IncrementalTint":4,"Sharpness":10})";
  const char* bw = R"({"Temperature":5000,"ConvertToGrayscale":true,"Saturation":0,"GrayMixerBlue":-20})";
  const auto none = std::nullopt;
  using R = params::Range;
  const Case cases[] = {
      // White balance: raw keys on raw files, incremental keys and the jpeg table on rendered files.
      {raw, "Temp", 5600, R{2000, 50000}, {}, none},
      {raw, "Tint", -3, R{-150, 150}, {}, none},
      {rendered, "Temp", -12, R{-100, 100}, {}, 0},
      {rendered, "Tint", 4, R{-100, 100}, {}, 0},
      // Sliders and choices read their controller's row; defaults come from the file kind's dump.
      {raw, "Exposure", 0.35, R{-5, 5}, {}, 0},
      {raw, "Sharpening Amount", 60, R{0, 150}, {}, 40},
      {rendered, "Sharpening Amount", 10, R{0, 150}, {}, 0},
      {raw, "Vignette Style", 2, R{1, 3}, {}, 1},
      {raw, "Profile Distortion", 100, R{0, 200}, {}, none},  // in neither default dump
      {raw, "Clarity", none, none, Unavailable::Absent, 0},
      {rendered, "Noise Reduction", none, none, Unavailable::Absent, 0},
      // Switches have 0 to 1 without a table row; a JSON boolean is no value.
      {raw, "Constrain Crop", 1, R{0, 1}, {}, 0},
      {raw, "Remove Chromatic Aberration", none, R{0, 1}, {}, 0},
      // Black and white rules.
      {raw, "Black and White", 0, R{0, 1}, {}, 0},
      {bw, "Black and White", 1, R{0, 1}, {}, 0},
      {R"({"Temperature":1})", "Black and White", 0, none, Unavailable::NotBlackAndWhite, 0},
      {bw, "Red Saturation", none, none, Unavailable::BlackAndWhite, 0},
      {bw, "Vibrance", none, none, Unavailable::BlackAndWhite, 0},
      {bw, "Saturation", 0, R{-100, 100}, {}, 0},
      {bw, "B&W Blue", -20, R{-100, 100}, {}, 0},
      {bw, "B&W Red", none, none, Unavailable::Absent, 0},
      {raw, "B&W Red", none, none, Unavailable::NotBlackAndWhite, 0},
      {raw, "Red Saturation", none, none, Unavailable::Absent, 0},
  };
  for (const auto& c : cases) {
    const PhotoModel m = model(c.dump);
    const auto& p = entry(c.label);
    // The trace names the entry and the dump in any failure from the three checks below.
    SCOPED_TRACE(std::string(c.label) + " on " + c.dump);
    EXPECT_EQ(m.value(p), c.value);
    auto r = m.range(p);
    if (c.range) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.range);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.why);
    }
    EXPECT_EQ(m.default_value(p), c.fallback);
  }
  // A present key whose controller has no row.
  params::Param odd = entry("Texture");
  odd.controller = "NoSuchRow";
  EXPECT_EQ(model(R"({"Temperature":1,"Texture":3})").range(odd).error(), Unavailable::NoRange);
}

// Points round halves away from zero: 127.5 to 128, -0.5 to -1, 2.5 to 3. Odd length, a string
// point, a non-array, a missing key, an extended key holding null and channel 4 all give none. An
// extended array wins over the regular one.
TEST(PhotoModel, CurvesRoundHalvesAwayFromZero) {
  using Points = CurvePoints;
  const std::tuple<const char*, int, std::optional<Points>> cases[] = {
      {R"({"Temperature":1,"ToneCurvePV2012":[0,0,127.5,130.4,255,255]})", 0,
       Points{{0, 0}, {128, 130}, {255, 255}}},
      {R"({"Temperature":1,"ToneCurvePV2012Red":[-0.5,2.5]})", 1, Points{{-1, 3}}},
      {R"({"Temperature":1,"ToneCurvePV2012Blue":[]})", 3, Points{}},
      {R"({"Temperature":1,"ToneCurvePV2012":[0,0,255]})", 0, std::nullopt},
      {R"({"Temperature":1,"ToneCurvePV2012":[0,"0"]})", 0, std::nullopt},
      {R"({"Temperature":1,"ToneCurvePV2012":"0,0"})", 0, std::nullopt},
      {R"({"Temperature":1})", 2, std::nullopt},
      {R"({"Temperature":1,"ToneCurvePV2012":[0,0,255,255],"ExtendedToneCurvePV2012":null})", 0,
       std::nullopt},
      {R"({"Temperature":1,"ToneCurvePV2012Green":[0,0],"ExtendedToneCurvePV2012Green":[1,2,3,4]})", 2,
       Points{{1, 2}, {3, 4}}},
      {R"({"Temperature":1,"ToneCurvePV2012":[0,0]})", 4, std::nullopt},
  };
  for (const auto& [dump, channel, points] : cases) EXPECT_EQ(model(dump).curve(channel), points) << dump;
  // An empty regular curve is not extended, while a present extended key counts even when null.
  EXPECT_FALSE(model(R"({"Temperature":1,"ToneCurvePV2012":[]})").extended_curves());
  EXPECT_TRUE(model(R"({"Temperature":1,"ExtendedToneCurvePV2012Blue":null})").extended_curves());
}

TEST(PhotoModel, PanelsLookAndProfile) {
  // Only a boolean false turns a panel off: EnableToneCurve 0 leaves it on, and white balance is
  // never off even with an Enable key set false.
  auto m = model(R"({"Temperature":1,"EnableDetail":false,"EnableToneCurve":0,"EnableEffects":true})");
  EXPECT_TRUE(m.panel_off(params::Group::Detail));
  EXPECT_FALSE(m.panel_off(params::Group::ParametricCurve));
  EXPECT_FALSE(m.panel_off(params::Group::Effects));
  EXPECT_FALSE(m.panel_off(params::Group::Calibration));
  EXPECT_FALSE(model(R"({"Temperature":1,"EnableWhiteBalance":false})").panel_off(params::Group::WhiteBalance));

  // The Look name wins only when it is a string. A non-string Name or a non-object Look falls back
  // to CameraProfile, and a non-string CameraProfile gives none.
  const std::pair<const char*, std::optional<std::string>> profiles[] = {
      {R"({"Temperature":1,"Look":{"Name":"Adobe Vivid"},"CameraProfile":"Adobe Standard"})", "Adobe Vivid"},
      {R"({"Temperature":1,"Look":{"Name":3},"CameraProfile":"Adobe Standard"})", "Adobe Standard"},
      {R"({"Temperature":1,"Look":"x","CameraProfile":"Camera Neutral"})", "Camera Neutral"},
      {R"({"Temperature":1,"CameraProfile":7})", std::nullopt},
  };
  for (const auto& [dump, name] : profiles) EXPECT_EQ(model(dump).profile(), name) << dump;
  EXPECT_EQ(model(R"({"Temperature":1,"Look":"x"})").look(), nullptr);
  ASSERT_NE(model(R"({"Temperature":1,"Look":{"Name":1}})").look(), nullptr);
}

TEST(PhotoModel, OrientationCropAndGeometry) {
  // Each orientation text goes into the same dump; the third field is what the error quotes, or
  // null when geometry must succeed. A reversed or lower-case code counts as unknown and is quoted
  // as stored; non-strings show as ?.
  const std::tuple<const char*, int, const char*> cases[] = {
      {R"("AB")", 0, nullptr}, {R"("BC")", 1, nullptr}, {R"("CD")", 2, nullptr}, {R"("DA")", 3, nullptr},
      {R"("BA")", 4, "BA"},   {R"("ab")", 4, "ab"},     {"6", 4, "?"},           {"null", 4, "?"},
  };
  for (const auto& [value, code, shown] : cases) {
    const std::string text = std::string(R"({"Temperature":1,"CropLeft":0.1,"CropAngle":-3,"orientation":)") +
                             value + "}";
    auto m = model(text.c_str());
    EXPECT_EQ(m.orientation(), code) << value;
    auto g = m.geometry(6000, 4000);
    if (!shown) {
      ASSERT_TRUE(g) << value;
      // CropLeft and CropAngle come from the dump and the other edges fall back to the full image;
      // the pixel size and the code pass through unchanged.
      EXPECT_EQ(*g, (crop::Geometry{0.1, 0, 1, 1, -3, 6000, 4000, static_cast<std::uint8_t>(code)}));
    } else {
      ASSERT_FALSE(g) << value;
      EXPECT_EQ(g.error(), std::string("this photo's orientation (") + shown +
                               ") is mirrored or unknown, and crops are only supported on photos that "
                               "are upright or turned");
    }
  }
  EXPECT_EQ(model(R"({"Temperature":1})").orientation(), 4);
  // A string CropTop is not a number, so it falls back to 0.
  EXPECT_EQ(model(R"({"Temperature":1,"CropTop":"0.5","CropRight":0.75,"CropBottom":1})").crop(),
            (Crop{0, 0, 0.75, 1, 0}));

  // The cases straddle the 1e-6 limit: 0.0000005 and -0.0000009 are within it, while 0.000001 and
  // a bottom of 0.999998 are not. The default Crop is full.
  const std::pair<Crop, bool> full[] = {
      {{0.0000005, 0, 1, 1, 0}, true}, {{0.000001, 0, 1, 1, 0}, false}, {{0, 0, 1, 1, -0.0000009}, true},
      {{0, 0, 1, 0.999998, 0}, false}, {{}, true},
  };
  for (const auto& [c, is_full] : full) EXPECT_EQ(c.is_full(), is_full) << c.left << " " << c.angle;
}

// The embedded dumps' key counts and shared values are pinned. None holds the lens profile scale
// keys, which is why those sliders have no range on any of them.
TEST(Defaults, DumpsHoldTheCatalogueDefaults) {
  const json& raw = *defaults::RAW;
  const json& mono = *defaults::MONOCHROME;
  const json& rendered = *defaults::RENDERED;
  EXPECT_EQ(raw.size(), 178u);
  EXPECT_EQ(mono.size(), 160u);
  EXPECT_EQ(rendered.size(), 173u);
  EXPECT_EQ(defaults::RAW.text().front(), '{');

  for (const json* d : {&raw, &mono, &rendered}) {
    EXPECT_EQ(d->at("ProcessVersion"), "15.4");
    EXPECT_EQ(d->at("WhiteBalance"), "As Shot");
    EXPECT_EQ(d->at("orientation"), "AB");
    EXPECT_EQ(d->at("ToneCurvePV2012"), json::parse("[0,0,255,255]"));
    EXPECT_FALSE(d->contains("LensProfileDistortionScale"));
    EXPECT_FALSE(d->contains("LensProfileVignettingScale"));
  }
  // Each dump loads through from_dump as a whole photo: the two raw dumps become Raw and the
  // rendered one Jpeg.
  auto raw_model = PhotoModel::from_dump(raw).value();
  auto mono_model = PhotoModel::from_dump(mono).value();
  auto rendered_model = PhotoModel::from_dump(rendered).value();
  EXPECT_EQ(raw_model.kind, FileKind::Raw);
  EXPECT_EQ(rendered_model.kind, FileKind::Jpeg);
  EXPECT_EQ(raw_model.profile(), "Adobe Color");
  EXPECT_EQ(mono_model.profile(), "Adobe Monochrome");
  EXPECT_EQ(rendered_model.profile(), "Embedded");
  EXPECT_EQ(raw.at("Temperature"), 4500);
  EXPECT_EQ(raw.at("Tint"), -10);
  EXPECT_EQ(mono_model.look()->at("Parameters").at("Clarity2012"), 8);
  EXPECT_EQ(raw_model.look()->at("UUID"), "B952C231111CD8E0ECCF14B86BAA7077");

  // Every catalogue entry has a range on the photo it belongs to, and the defaults the photo
  // model documents.
  for (const auto& p : params::catalogue()) {
    // Which entries lack a range follows from what each dump holds. The colour dumps have no mixer
    // keys, and the monochrome dump has no HSL, Saturation or Vibrance keys. No dump has the lens
    // profile scale sliders.
    const bool mix = p.key.rfind("GrayMixer", 0) == 0;
    const bool lens_scale = p.key.rfind("LensProfile", 0) == 0 && p.kind == params::ParamKind::Slider;
    const bool colour_only = p.group == params::Group::Hsl || p.label == "Saturation" || p.label == "Vibrance";
    EXPECT_EQ(raw_model.range(p).has_value(), !mix && !lens_scale) << p.label;
    EXPECT_EQ(rendered_model.range(p).has_value(), !mix && !lens_scale) << p.label;
    EXPECT_EQ(mono_model.range(p).has_value(), !colour_only && !lens_scale) << p.label;
  }
  // In this list only Sharpening Amount, Noise Reduction and Color Noise Reduction differ by file
  // kind, each being 0 on rendered files.
  const std::tuple<const char*, double, double> special[] = {
      {"Parametric Shadows Split", 25, 25}, {"Parametric Midtones Split", 50, 50},
      {"Parametric Highlights Split", 75, 75}, {"Grading Blending", 50, 50},
      {"Vignette Midpoint", 50, 50},         {"Vignette Feather", 50, 50},
      {"Vignette Style", 1, 1},              {"Grain Size", 25, 25},
      {"Grain Roughness", 50, 50},           {"Sharpening Amount", 40, 0},
      {"Sharpening Radius", 1, 1},           {"Sharpening Detail", 25, 25},
      {"Noise Reduction", 10, 0},            {"Noise Reduction Detail", 50, 50},
      {"Color Noise Reduction", 25, 0},      {"Color Noise Reduction Detail", 50, 50},
      {"Color Noise Reduction Smoothness", 50, 50}, {"Lens Vignetting Midpoint", 50, 50},
      {"Defringe Purple Hue Low", 30, 30},   {"Defringe Purple Hue High", 70, 70},
      {"Defringe Green Hue Low", 40, 40},    {"Defringe Green Hue High", 60, 60},
      {"Scale", 100, 100},                   {"Exposure", 0, 0},
      {"Upright", 0, 0},                     {"Constrain Crop", 0, 0},
  };
  for (const auto& [label, on_raw, on_rendered] : special) {
    EXPECT_EQ(raw_model.default_value(entry(label)), on_raw) << label;
    EXPECT_EQ(rendered_model.default_value(entry(label)), on_rendered) << label;
  }
  // The treatment's default is 0 on raw files, and its value follows each dump's
  // ConvertToGrayscale.
  EXPECT_EQ(raw_model.default_value(entry("Black and White")), 0);
  EXPECT_EQ(raw_model.value(entry("Black and White")), 0);
  EXPECT_EQ(mono_model.value(entry("Black and White")), 1);
}

// iso turns Unix seconds into UTC text; the cases include negative seconds, a leap day and both
// ends of four-digit years.
TEST(Util, TimeTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},         {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"}, {1791705909, "2026-10-11T08:05:09Z"},
      {-62135596800, "0001-01-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(util::iso(seconds), text) << seconds;
  // The current time can only be checked for shape: 16 characters with T at 8 and Z at 15,
  // compared as text against a lower bound.
  const std::string now = util::now_compact();
  ASSERT_EQ(now.size(), 16u) << now;
  EXPECT_EQ(now[8], 'T');
  EXPECT_EQ(now[15], 'Z');
  EXPECT_GE(now, "20240101T000000Z");
}

}  // namespace
}  // namespace velmo_core::photo
