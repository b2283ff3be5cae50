// Index of this file:
// [SECTION] Fixtures and the table of cases
// [SECTION] Validation
// [SECTION] What Lightroom changed by itself

#include "velmo_core/edit.h"

#include <cmath>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "velmo_core/profiles.h"

namespace velmo_core::edit {
namespace {

using Json = nlohmann::json;
using curve::CurveInput;

// Which default develop dump a test photo starts from: a raw file in colour, a raw file whose
// defaults are already black and white, or a rendered file (its white balance is incremental and
// it has no profile table).
enum class Base { Raw, Mono, Rendered };

//-----------------------------------------------------------------------------------------------
// [SECTION] Fixtures and the table of cases
//-----------------------------------------------------------------------------------------------

// A photo at Lightroom's defaults with some keys changed; null removes a key.
photo::PhotoModel model(Base base, const char* patch = "{}") {
  // Copy of the chosen defaults; the patch below changes this copy, so each call starts again from
  // untouched defaults.
  Json dump = base == Base::Raw    ? *photo::defaults::RAW
              : base == Base::Mono ? *photo::defaults::MONOCHROME
                                   : *photo::defaults::RENDERED;
  // The patch must parse, with no key given twice, so a typo in a table row fails loudly instead
  // of quietly changing another key.
  const Json changes = velmo::json::parse(patch, velmo::json::Repeated::Refuse).value();
  // Each patch member overrides or adds a key. A null removes it, so a row such as {"Look":null}
  // describes a raw photo with no profile table, which the defaults alone could not express.
  for (const auto& [k, v] : changes.items()) {
    if (v.is_null())
      dump.erase(k);
    else
      dump[k] = v;
  }
  // from_dump may refuse a patched dump. The expectation records that as a test failure, so a row
  // with an impossible patch shows up in the results.
  auto m = photo::PhotoModel::from_dump(dump);
  EXPECT_TRUE(m);
  return *m;
}

// The settings with each Look shown by its name and amount, so that tables stay short.
std::string summary(Json settings) {
  // Each Look object is replaced by "Look <Name> <Amount>", so expected strings stay one line
  // long. A missing Name shows as "?" and a missing Amount dumps as null. For example, Vivid at 80
  // % becomes "Look Vivid 0.8".
  if (settings.contains("Look")) {
    const Json& look = settings["Look"];
    settings["Look"] = "Look " + look.value("Name", std::string("?")) + " " +
                       velmo::json::dump(look.value("Amount", Json()));
  }
  // nlohmann's default object keeps its keys sorted, so the dump lists settings in key order. The
  // expected strings in the table are written in that same order.
  return velmo::json::dump(settings);
}

// A test profile built from the built-in colour look, with its Name, UUID, SupportsAmount and
// ConvertToGrayscale replaced. With monochrome set it is named "Mono Film", which is how the
// tables tell the two apart. from_look then reads the flags back from that look.
ProfileChoice vivid(bool monochrome = false, bool supports_amount = true) {
  Json look = colour_look();
  look["Name"] = monochrome ? "Mono Film" : "Vivid";
  look["UUID"] = "VIVID";
  look["SupportsAmount"] = supports_amount;
  look["Parameters"]["ConvertToGrayscale"] = monochrome;
  return ProfileChoice::from_look(look);
}

// One table row: the starting photo (base plus patch), the three parts of the request, and the
// context the editor would have looked up. It also holds either the expected acceptance (settings
// summary, change lines, notes) or the expected refusal. A non-empty problems list is what marks a
// row as expecting refusal.
struct Case {
  const char* title;
  Base base;
  const char* patch;
  std::vector<Adjustment> adjustments;
  std::vector<CurveInput> curves = {};
  std::optional<std::string> profile = {};
  Context context = {};
  // Accepted: the settings summary, "label: before -> after" lines and notes.
  const char* settings = nullptr;
  // Change lines as "label: before -> after", in the order validate_with produced them.
  std::vector<std::string> changes = {};
  std::vector<std::string> notes = {};
  // Refused: the problems as displayed.
  std::vector<std::string> problems = {};
};

// A context whose profile lookup succeeded with the given choice.
Context with(ProfileChoice choice) {
  Context c;
  c.profile = velmo::Result<ProfileChoice, std::string>(std::move(choice));
  return c;
}

// A context whose profile lookup failed. Validation reports the text unchanged under the subject
// "profile", as the "Nope" row expects.
Context refused(std::string text) {
  Context c;
  c.profile = velmo::Result<ProfileChoice, std::string>(velmo::Err(std::move(text)));
  return c;
}

// A context in which the journal remembers the Vivid look from before the photo went black and
// white. Turning Black and White off then restores that look instead of the built-in colour one.
Context colour_from_journal() {
  Context c;
  c.colour_look = vivid().look;
  return c;
}

// Turns (x, y) pairs into curve points, so the rows can write curves inline.
std::vector<curve::PointInput> pts(std::initializer_list<std::pair<double, double>> list) {
  std::vector<curve::PointInput> out;
  for (auto [x, y] : list) out.push_back({x, y});
  return out;
}

// Both problems of the "Mono Film with Black and White 0" row share this text. The profile problem
// adds advice, while the slider problem does not.
const std::string MONO_PROBLEM =
    "the profile \"Mono Film\" is black and white, so Black and White cannot be 0 in the same batch";

// The case table. Worked examples from it: Exposure 0.333 is rounded to the entry's two decimals,
// giving 0.33. Contrast 10.4 becomes the integer 10, and a note is added for each rounding. A
// curve point at 127.6 becomes 128. Problems are listed in the order the adjustments and curves
// were given, and every problem is reported, not only the first.
std::vector<Case> cases() {
  // A NaN value checks that a non-number is refused with its own message rather than by a range
  // comparison, which a NaN would never fail.
  const double nan = std::nan("");
  return {
      {"rounding, integers and floats", Base::Raw, "{}", {{"Exposure", 0.333}, {"contrast", 10.4}},
       {}, {}, {},
       R"({"Contrast2012":10,"Exposure2012":0.33})",
       {"Exposure: 0.00 -> +0.33", "Contrast: 0 -> +10"},
       {"Exposure 0.333 was rounded to +0.33", "Contrast 10.4 was rounded to +10"}},
      {"empty batch", Base::Raw, "{}", {}, {}, {}, {}, nullptr, {}, {},
       {"batch: no adjustments, curves or profile were given"}},
      {"unknown names, with and without suggestions", Base::Raw, "{}",
       {{"Exposre", 1}, {"red sat", 5}, {"zzzzzzzzzzzzzzzzzzzz", 1}, {"Shadows", 10}}, {}, {}, {},
       nullptr, {}, {},
       {"Exposre: not an adjustment you can change; did you mean \"Exposure\" or \"Texture\"?",
        "red sat: not an adjustment you can change; did you mean \"Red Hue\", \"Red Luminance\" or "
        "\"Red Saturation\"?",
        "zzzzzzzzzzzzzzzzzzzz: not an adjustment you can change"}},
      {"repeats by label and alias", Base::Raw, "{}",
       {{"Exposure", 1}, {"EXPOSURE ", 2}, {"Temperature", 5000}, {"Temp", 5500}}, {}, {}, {},
       nullptr, {}, {},
       {"Exposure: given more than once in this batch", "Temp: given more than once in this batch"}},
      {"values outside ranges, wrong kinds, not numbers", Base::Raw, "{}",
       {{"Exposure", 7},
        {"Temp", 60000},
        {"Remove Chromatic Aberration", 0.5},
        {"Upright", 5},
        {"Vignette Style", 0},
        {"Grain Amount", 2.5},
        {"Contrast", nan},
        {"Black and White", 2}},
       {}, {}, {}, nullptr, {}, {},
       {"Exposure: 7 is outside the allowed range -5.00 to 5.00",
        "Temp: 60000 is outside the allowed range 2000 to 50000 K",
        "Remove Chromatic Aberration: 0.5 must be 0 (off) or 1 (on)",
        "Upright: 5 is not one of 0 Off, 1 Auto, 2 Full, 3 Level, 4 Vertical",
        "Vignette Style: 0 is not one of 1 Highlight Priority, 2 Color Priority, 3 Paint Overlay",
        "Contrast: the value must be a number", "Black and White: 2 must be 0 (off) or 1 (on)"}},
      {"a choice between its values", Base::Raw, "{}", {{"Upright", 2.5}}, {}, {}, {}, nullptr, {}, {},
       {"Upright: 2.5 is not one of 0 Off, 1 Auto, 2 Full, 3 Level, 4 Vertical"}},
      {"already in effect alone", Base::Raw, "{}", {{"Exposure", 1e-10}}, {}, {}, {}, nullptr, {}, {},
       {"batch: every value given is already in effect, so there is nothing to change"}},
      {"already in effect beside a change", Base::Raw, "{}",
       {{"Exposure", 0}, {"Shadows", 10}, {"Remove Chromatic Aberration", 1}}, {}, {}, {},
       R"({"AutoLateralCA":1,"Shadows2012":10})",
       {"Shadows: 0 -> +10", "Remove Chromatic Aberration: off -> on"},
       {"Exposure was already 0.00"}},
      {"lens scale while corrections are off", Base::Raw, R"({"LensProfileDistortionScale":100})",
       {{"Enable Profile Corrections", 1}, {"Profile Distortion", 120}}, {}, {}, {}, nullptr, {}, {},
       {"Profile Distortion: not available yet: turn on Enable Profile Corrections in one batch; "
        "once Lightroom has found a profile for the lens, set this in a later batch"}},
      {"lens scale without a lens profile", Base::Raw,
       R"({"LensProfileEnable":1,"LensProfileVignettingScale":100})",
       {{"Profile Vignetting", 50}}, {}, {}, {}, nullptr, {}, {},
       {"Profile Vignetting: not available: Lightroom found no lens profile for this lens, so "
        "there is nothing to scale"}},
      {"lens scale turned off in the same batch", Base::Raw,
       R"({"LensProfileEnable":1,"LensProfileName":"Lens","LensProfileDistortionScale":100})",
       {{"Profile Distortion", 120}, {"lens profile", 0}}, {}, {}, {}, nullptr, {}, {},
       {"Profile Distortion: not available yet: turn on Enable Profile Corrections in one batch; "
        "once Lightroom has found a profile for the lens, set this in a later batch"}},
      {"lens scale once Lightroom found the profile", Base::Raw,
       R"({"LensProfileEnable":1,"LensProfileName":"Lens","LensProfileDistortionScale":100})",
       {{"Profile Distortion", 120}}, {}, {}, {}, R"({"LensProfileDistortionScale":120})",
       {"Profile Distortion: 100 -> 120"}},
      {"Upright resets the Transform sliders not named", Base::Raw,
       R"({"PerspectiveVertical":10,"PerspectiveScale":90,"PerspectiveRotate":1.5,"PerspectiveAspect":3})",
       {{"Upright", 1}, {"Horizontal", 5}, {"Aspect", 3}}, {}, {}, {},
       R"({"PerspectiveHorizontal":5,"PerspectiveRotate":0.0,"PerspectiveScale":100,)"
       R"("PerspectiveUpright":1,"PerspectiveVertical":0})",
       {"Upright: Off -> Auto", "Horizontal: 0 -> +5", "Vertical: +10 -> 0", "Rotate: +1.5 -> 0.0",
        "Scale: 90 -> 100"},
       {"Aspect was already +3",
        "Upright resets the Transform sliders, as Lightroom's panel does (Vertical, Rotate, Scale "
        "back to neutral); set them in a later batch to fine-tune on top of Upright"}},
      {"linked sliders out of order", Base::Raw, "{}",
       {{"Parametric Shadows Split", 40}, {"Parametric Midtones Split", 30},
        {"Defringe Green Hue High", 55}},
       {}, {}, {}, nullptr, {}, {},
       {"Parametric Shadows Split: these must increase from first to last, but would be "
        "Parametric Shadows Split 40, Parametric Midtones Split 30, Parametric Highlights Split 75"}},
      {"white balance becomes Custom on a raw file", Base::Raw, "{}", {{"warmth", 5500}}, {}, {}, {},
       R"({"Temperature":5500,"WhiteBalance":"Custom"})", {"Temp: 4500 K -> 5500 K"}},
      {"white balance on a rendered file", Base::Rendered, "{}", {{"Temp", 10}, {"Tint", -4}}, {}, {},
       {}, R"({"IncrementalTemperature":10,"IncrementalTint":-4,"WhiteBalance":"Custom"})",
       {"Temp: 0 -> +10", "Tint: 0 -> -4"}},
      {"white balance already Custom", Base::Raw, R"({"WhiteBalance":"Custom"})", {{"Tint", 5}}, {},
       {}, {}, R"({"Tint":5})", {"Tint: -10 -> +5"}},
      {"a switched-off panel is noted once", Base::Raw, R"({"EnableDetail":false})",
       {{"Sharpening", 60}, {"Noise Reduction", 20}}, {}, {}, {},
       R"({"LuminanceSmoothing":20,"Sharpness":60})",
       {"Sharpening Amount: 40 -> 60", "Noise Reduction: 10 -> 20"},
       {"the Detail panel is switched off in Lightroom, so Detail has no visible effect until the "
        "photographer turns it on"}},
      {"black and white on a raw colour photo", Base::Raw, "{}", {{"monochrome", 1}}, {}, {}, {},
       R"({"ConvertToGrayscale":true,"Look":"Look Adobe Monochrome 1"})",
       {"Black and White: Color -> Black & White"}, {"the profile is now Adobe Monochrome"}},
      {"back to colour: the journal's colour look", Base::Mono, "{}", {{"Black and White", 0}}, {},
       {}, colour_from_journal(), R"({"ConvertToGrayscale":false,"Look":"Look Vivid 1"})",
       {"Black and White: Black & White -> Color"}, {"the profile is now Vivid"}},
      {"back to colour: the built-in colour look", Base::Mono, "{}", {{"Black and White", 0}}, {}, {},
       {}, R"({"ConvertToGrayscale":false,"Look":"Look Adobe Color 1"})",
       {"Black and White: Black & White -> Color"}, {"the profile is now Adobe Color"}},
      {"black and white on a rendered photo", Base::Rendered, "{}", {{"Black and White", 1}}, {}, {},
       {}, R"({"ConvertToGrayscale":true})", {"Black and White: Color -> Black & White"}},
      {"black and white on a raw photo without a Look", Base::Raw, R"({"Look":null})",
       {{"Black and White", 1}}, {}, {}, {}, nullptr, {}, {},
       {"Black and White: not available: this raw photo has no profile table, and black and white "
        "has only been verified with one"}},
      {"B&W mix on a colour photo", Base::Raw, "{}", {{"B&W Red", 10}, {"Red Saturation", 5}}, {}, {},
       {}, nullptr, {}, {},
       {"B&W Red: not available: the B&W mix exists only for a black and white photo; set \"Black "
        "and White\" to 1 in the same batch"}},
      {"B&W mix with the switch", Base::Raw, "{}", {{"B&W Red", 10}, {"Black and White", 1}}, {}, {},
       {}, R"({"ConvertToGrayscale":true,"GrayMixerRed":10,"Look":"Look Adobe Monochrome 1"})",
       {"B&W Red: ? -> +10", "Black and White: Color -> Black & White"},
       {"the profile is now Adobe Monochrome"}},
      {"Vibrance on a black and white photo", Base::Mono, "{}", {{"Vibrance", 10}}, {}, {}, {},
       nullptr, {}, {},
       {"Vibrance: not available: this photo is black and white, so it has no HSL mixer, Vibrance "
        "or Saturation"}},
      {"Vibrance with the switch back to colour", Base::Mono, "{}",
       {{"Vibrance", 10}, {"Black and White", 0}}, {}, {}, {},
       R"({"ConvertToGrayscale":false,"Look":"Look Adobe Color 1","Vibrance":10})",
       {"Vibrance: ? -> +10", "Black and White: Black & White -> Color"},
       {"the profile is now Adobe Color"}},
      {"a profile on a rendered photo", Base::Rendered, "{}", {}, {}, "Vivid", with(vivid()), nullptr,
       {}, {},
       {"profile: profiles can be changed only on raw files here (a JPEG or other rendered file has "
        "no profile table that undo could restore)"}},
      {"a profile amount on a rendered photo", Base::Rendered, "{}", {{"Profile Amount", 50}}, {}, {},
       {}, nullptr, {}, {},
       {"Profile Amount: profiles can be changed only on raw files here (a JPEG or other rendered "
        "file has no profile table that undo could restore)"}},
      {"the profile already set", Base::Raw, "{}", {}, {}, " Adobe Color ",
       with(ProfileChoice::from_look(colour_look())), nullptr, {}, {},
       {"batch: every value given is already in effect, so there is nothing to change"}},
      {"a profile without amount slider", Base::Raw, "{}", {{"profile  amount", 150}}, {}, {}, {},
       nullptr, {}, {},
       {"Profile Amount: the profile \"Adobe Color\" has no amount slider; only Lightroom's creative "
        "and some third-party profiles do"}},
      {"a profile amount outside its range", Base::Raw, "{}", {{"Profile Amount", 250}}, {}, "Vivid",
       with(vivid()), nullptr, {}, {},
       {"profile: Profile Amount 250 is outside the allowed range 0 to 200"}},
      {"an amount-only batch", Base::Raw, R"({"Look":{"Name":"Vivid","UUID":"V","Amount":1,"SupportsAmount":true}})",
       {{"Profile Amount", 80.4}}, {}, {}, {}, R"({"Look":"Look Vivid 0.8"})",
       {"Profile: Vivid at 100 % -> Vivid at 80 %"}},
      {"a profile amount rounded to 100 on any profile", Base::Raw, "{}",
       {{"Profile Amount", 99.6}, {"Exposure", 0.5}}, {}, "Mono Film", with(vivid(true, false)),
       R"({"ConvertToGrayscale":true,"Exposure2012":0.5,"Look":"Look Mono Film 1"})",
       {"Profile: Adobe Color -> Mono Film", "Exposure: 0.00 -> +0.50"},
       {"Mono Film is a black and white profile, so the photo is now black and white"}},
      {"a colour profile on a black and white photo", Base::Mono, "{}", {{"Profile Amount", 120}},
       {}, "Vivid", with(vivid()),
       R"({"ConvertToGrayscale":false,"Look":"Look Vivid 1.2"})",
       {"Profile: Adobe Monochrome -> Vivid at 120 %"},
       {"Vivid is a colour profile, so the photo is in colour again"}},
      {"a monochrome profile with Black and White 0", Base::Mono, "{}", {{"Black and White", 0}}, {},
       "Mono Film", with(vivid(true)), nullptr, {}, {},
       {"profile: " + MONO_PROBLEM + "; leave Black and White out, the profile sets it",
        "Black and White: " + MONO_PROBLEM}},
      {"a monochrome profile with Black and White 1", Base::Raw, "{}", {{"Black and White", 1}}, {},
       "Mono Film", with(vivid(true)),
       R"({"ConvertToGrayscale":true,"Look":"Look Mono Film 1"})",
       {"Profile: Adobe Color -> Mono Film at 100 %"},
       {"Mono Film is a black and white profile, so the photo is now black and white"}},
      {"a profile the finder refused", Base::Raw, "{}", {}, {}, "Nope",
       refused("no profile named \"Nope\" is installed"), nullptr, {}, {},
       {"profile: no profile named \"Nope\" is installed"}},
      {"a profile nobody looked up", Base::Raw, "{}", {}, {}, "Odd \"name\"", {}, nullptr, {}, {},
       {"profile: the profile \"Odd \\\"name\\\"\" could not be looked up"}},
      {"a bent master curve", Base::Raw, "{}", {},
       {{"RGB", pts({{0, 0}, {127.6, 130}, {255, 255}})}}, {}, {},
       R"({"ToneCurveName2012":"Custom","ToneCurvePV2012":[0,0,128,130,255,255]})",
       {"Tone curve (master): (0,0) (255,255) -> (0,0) (128,130) (255,255)"},
       {"curve points were rounded to whole numbers"}},
      {"the same channel twice", Base::Raw, "{}", {},
       {{"rgb", pts({{0, 0}, {255, 255}})}, {"master", pts({{0, 0}, {255, 250}})}}, {}, {}, nullptr,
       {}, {}, {"Tone curve (master): given more than once in this batch"}},
      {"straightening the last bent curve", Base::Raw,
       R"({"ToneCurvePV2012":[0,0,100,120,255,255],"ToneCurveName2012":"Custom"})", {},
       {{"master", pts({{0, 0}, {255, 255}})}, {"red", pts({{0, 0}, {255, 255}})}}, {}, {},
       R"({"ToneCurveName2012":"Linear","ToneCurvePV2012":[0,0,255,255]})",
       {"Tone curve (master): (0,0) (100,120) (255,255) -> (0,0) (255,255)"},
       {"Tone curve (red) was already (0,0) (255,255)"}},
      {"a channel curve with the panel off", Base::Raw,
       R"({"EnableToneCurve":false,"ToneCurvePV2012Blue":null,"ToneCurveName2012":"Custom"})", {},
       {{" Blue ", pts({{0, 10}, {255, 245}})}}, {}, {}, R"({"ToneCurvePV2012Blue":[0,10,255,245]})",
       {"Tone curve (blue): ? -> (0,10) (255,245)"},
       {"the Tone Curve panel is switched off in Lightroom, so curves have no visible effect until "
        "the photographer turns it on"}},
      {"curves refused", Base::Raw, "{}", {},
       {{"alpha", pts({{0, 0}, {255, 255}})},
        {"blue", pts({{0, 0}})},
        {"green", pts({{0, 0}, {100.2, 50}, {100.4, 60}, {255, 255}})},
        {"red", pts({{0, 256}, {255, 255}})}},
       {}, {}, nullptr, {}, {},
       {"Tone curve (alpha): the channel must be master, red, green or blue",
        "Tone curve (blue): a curve needs at least 2 points (the linear curve is (0,0) (255,255))",
        "Tone curve (green): x must strictly increase from point to point; (100, 50) is followed by "
        "(100, 60)",
        "Tone curve (red): point (0, 256) is outside 0\u2013255; both coordinates must be in 0\u2013255"}},
      {"extended curves", Base::Raw, R"({"ExtendedToneCurvePV2012Red":[0,0,255,255]})",
       {{"Exposure", 1}},
       {{"master", pts({{0, 0}, {255, 250}})}, {"red", pts({{0, 0}, {255, 250}})}}, {}, {}, nullptr,
       {}, {},
       {"Tone curve (master): the tone curves on this photo have more than 16 points (set by hand "
        "in Lightroom), and curves like that cannot be changed from here",
        "Tone curve (red): the tone curves on this photo have more than 16 points (set by hand in "
        "Lightroom), and curves like that cannot be changed from here"}},
  };
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Validation
//-----------------------------------------------------------------------------------------------

TEST(Validate, Batches) {
  // Every row runs even when an earlier row fails, and the trace names the failing row.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    // The request fields follow the struct's order: adjustments, curves, profile.
    EditRequest request{c.adjustments, c.curves, c.profile};
    auto r = validate_with(model(c.base, c.patch), request, c.context);
    // A row with problems must be refused. The streamed summary is evaluated only if the assertion
    // fails, that is, when r actually holds settings.
    if (!c.problems.empty()) {
      ASSERT_FALSE(r) << summary(r->settings);
      std::vector<std::string> got;
      // Each problem is displayed as "subject: message", the same form the table uses.
      for (const auto& p : r.error()) got.push_back(p.to_string());
      EXPECT_EQ(got, c.problems);
      // A refused row has no settings, changes or notes to compare.
      continue;
    }
    // The ternary calls error() only on a refusal; for an accepted result it prints nothing.
    ASSERT_TRUE(r) << (r ? "" : describe_problems(r.error()));
    EXPECT_EQ(summary(r->settings), c.settings);
    std::vector<std::string> changes;
    // Rebuilds each change as the table writes it, for example "Exposure: 0.00 -> +0.33".
    for (const auto& ch : r->changes) changes.push_back(ch.label + ": " + ch.before + " -> " + ch.after);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(r->notes, c.notes);
  }
}

// Black and white and a chosen profile must write the whole Look object, not just a name. The
// amount must also keep an integer or float JSON type that matches its value.
TEST(Validate, LooksWrittenInFull) {
  // Black and white writes the built-in monochrome look as it is.
  auto bw = validate_with(model(Base::Raw), EditRequest{{{"Black and White", 1}}, {}, {}}, {});
  ASSERT_TRUE(bw);
  const Json& look = bw->settings["Look"];
  // The written Look is compared as a whole object, so any member dropped or altered on the way
  // fails here.
  EXPECT_EQ(look, monochrome_look());
  EXPECT_EQ(look["Name"], "Adobe Monochrome");
  // These identifiers pin the built-in looks to specific profiles. A change in the embedded dumps
  // shows up here before it reaches Lightroom.
  EXPECT_EQ(look["UUID"], "0CFE8F8AB5F63B2A73CE0B0077D20817");
  EXPECT_EQ(look["Parameters"]["ToneCurvePV2012"], Json({0, 0, 64, 56, 128, 128, 192, 197, 255, 255}));
  EXPECT_EQ(colour_look()["UUID"], "B952C231111CD8E0ECCF14B86BAA7077");
  EXPECT_EQ(colour_look()["Parameters"]["LookTable"], "E1095149FDB39D7A057BAB208837E2E1");

  // The amount is an integer when whole and a float otherwise.
  auto whole = validate_with(model(Base::Raw), EditRequest{{}, {}, "Vivid"}, with(vivid()));
  ASSERT_TRUE(whole);
  // vivid() carries no amount of its own besides the default, and the batch gives none, so the
  // amount is 1 and is written as an integer. In the next request, Profile Amount 35 becomes 0.35,
  // which must stay a float.
  EXPECT_TRUE(whole->settings["Look"]["Amount"].is_number_integer());
  EXPECT_EQ(whole->settings["Look"]["Name"], "Vivid");
  // A colour profile on a photo that is already in colour leaves ConvertToGrayscale out of the
  // settings.
  EXPECT_FALSE(whole->settings.contains("ConvertToGrayscale"));
  auto part = validate_with(model(Base::Raw), EditRequest{{{"Profile Amount", 35}}, {}, "Vivid"},
                            with(vivid()));
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->settings["Look"]["Amount"].is_number_float());
  // A whole amount beyond the 64-bit range stays a decimal.
  for (double huge : {1e300, -1e300, 9223372036854775808.0}) {
    ProfileChoice choice = vivid();
    // The amount is set on the choice itself; the request has no Profile Amount adjustment, and
    // the test expects acceptance.
    choice.amount = huge;
    auto r = validate_with(model(Base::Raw), EditRequest{{}, {}, "Vivid"}, with(choice));
    ASSERT_TRUE(r);
    const Json& amount = r->settings["Look"]["Amount"];
    EXPECT_TRUE(amount.is_number_float()) << velmo::json::dump(amount);
    EXPECT_EQ(amount.get<double>(), huge);
  }
}

// A real profile file goes through scan, find, from_profile and validate_with. The directory name
// carries the process id, so test processes running side by side do not share files.
TEST(Validate, ProfileFoundOnDiskEndToEnd) {
  auto dir = std::filesystem::temp_directory_path() /
             ("edit-test-profiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The name is written with an &amp; entity and must come back as "Film & Grain". The file's own
  // ProcessVersion and Contrast2012 are used to check what from_profile keeps from it and what it
  // replaces.
  std::ofstream(dir / "film.xmp")
      << "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about=\"\" crs:PresetType=\"Look\" "
         "crs:UUID=\"F1\" crs:SupportsAmount=\"True\" crs:ConvertToGrayscale=\"True\" "
         "crs:ProcessVersion=\"11.0\" crs:Contrast2012=\"+20\">\n"
         "<crs:Name><rdf:Alt><rdf:li xml:lang=\"x-default\">Film &amp; Grain</rdf:li></rdf:Alt>"
         "</crs:Name><crs:Group><rdf:Alt><rdf:li xml:lang=\"x-default\">Mine</rdf:li></rdf:Alt>"
         "</crs:Group></rdf:Description></rdf:RDF></x:xmpmeta>\n";
  // Scans one directory, tagged as the photographer's own profiles; the single file must yield
  // exactly one profile.
  auto list = profiles::scan({{dir, profiles::Source::Photographer}});
  ASSERT_EQ(list.size(), 1u);
  // The test expects find to accept "group/name" in any letter case.
  auto found = profiles::find(list, "mine/FILM & grain");
  ASSERT_TRUE(found) << found.error();
  auto photo = model(Base::Raw);
  auto choice = ProfileChoice::from_profile(**found, photo.look());
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_TRUE(choice->monochrome && choice->supports_amount);

  // Profile Amount 50 is a percentage; it is written as the fraction 0.5, and the change line
  // shows "at 50 %".
  auto r = validate_with(photo, EditRequest{{{"Profile Amount", 50}}, {}, "Film & Grain"},
                         with(*choice));
  ASSERT_TRUE(r) << describe_problems(r.error());
  const Json& look = r->settings["Look"];
  EXPECT_EQ(look["Name"], "Film & Grain");
  EXPECT_EQ(look["Amount"], 0.5);
  EXPECT_EQ(look["Parameters"]["Contrast2012"], 20);
  EXPECT_EQ(look["Parameters"]["ProcessVersion"], "15.4");  // the photo's own
  EXPECT_EQ(r->settings["ConvertToGrayscale"], true);
  EXPECT_EQ(r->changes.at(0).after, "Film & Grain at 50 %");

  // Once the file is deleted, a second from_profile on the same scanned entry fails with the
  // system's error text. So the file is read when from_profile is called, not at scan time.
  std::filesystem::remove_all(dir);
  auto gone = ProfileChoice::from_profile(**found, photo.look());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "cannot read the profile " + (dir / "film.xmp").string() +
                              ": No such file or directory");
}

// The refusal text: a header, one "- subject: message" line per problem, and a closing request to
// resend the whole batch.
TEST(Validate, DescribeProblems) {
  EXPECT_EQ(describe_problems({{"batch", "no adjustments, curves or profile were given"}}),
            "Nothing was applied; the batch was rejected:\n"
            "- batch: no adjustments, curves or profile were given\n"
            "Send one corrected batch with every adjustment you still want.");
}

// Examples of display rules. A raw temperature is shown in K, while a rendered file's temperature
// is an offset with a sign. -0.001 rounds to "0.00" with no minus sign. A choice shows its label,
// but a value outside the list shows the bare number. A hue (not centred on zero) gets no "+".
// Radius keeps one decimal, so 1 shows as "1.0".
TEST(Validate, FormatValue) {
  // Looks an entry up by its label; every label in this table must exist in the catalogue.
  auto entry = [](const char* label) { return *params::find(label); };
  struct Case {
    const char* label;
    bool rendered;
    double value;
    const char* shown;
  } cases[] = {
      {"Temp", false, 5500, "5500 K"},     {"Temp", true, 5, "+5"},
      {"Exposure", false, -0.001, "0.00"}, {"Exposure", false, 0.5, "+0.50"},
      {"Exposure", false, -1.25, "-1.25"}, {"Sharpening Amount", false, 40, "40"},
      {"Upright", false, 2, "Full"},       {"Upright", false, 7, "7"},
      {"Vignette Style", false, 1, "Highlight Priority"},
      {"Remove Chromatic Aberration", false, 1, "on"},
      {"Black and White", false, 0, "Color"},
      {"Grading Shadows Hue", false, 200, "200"},
      {"Sharpening Radius", false, 1, "1.0"},
  };
  // The label is streamed so a failure names the entry.
  for (const auto& c : cases) EXPECT_EQ(format_value(entry(c.label), c.rendered, c.value), c.shown) << c.label;
}

// White space of any kind is trimmed at both ends. A name that is only white space counts as no
// profile, as does a request with no profile at all.
TEST(Validate, ProfileNameIsTrimmed) {
  EXPECT_EQ((EditRequest{{}, {}, "  Vivid \n"}).profile_name(), "Vivid");
  EXPECT_EQ((EditRequest{{}, {}, " \t "}).profile_name(), std::nullopt);
  EXPECT_EQ((EditRequest{}).profile_name(), std::nullopt);
}

}  // namespace
}  // namespace velmo_core::edit

//-----------------------------------------------------------------------------------------------
// [SECTION] What Lightroom changed by itself
//-----------------------------------------------------------------------------------------------

namespace velmo_core::edit {
namespace {

// What Lightroom changed by itself, one row per situation: the settings before and after the
// write (patches on the defaults), what was sent, whether the geometry is known, and the notes.
TEST(LightroomChanges, Notes) {
  // One situation: before and after patches on the same defaults, the keys that were sent, whether
  // the crop geometry is known, and the notes expected in order.
  struct Row {
    const char* title;
    Base base;
    const char* before;
    const char* after;
    const char* sent;
    bool geometry;
    std::vector<std::string> notes;
  };
  // The tail shared by every crop note that advises undoing Lightroom's crop.
  const std::string kReset = "The crop tool's reset brings back the whole image";
  // Worked crop numbers for a 6000x4000 frame. CropLeft 0.1 and CropTop 0.05 leave 6000 × 0.9 =
  // 5400 by 4000 × 0.95 = 3800 px; 5400 × 3800 / 24,000,000 is 0.855, shown as 86 %. CropLeft
  // 0.003 leaves 5982 px. A key sent as 1.0 still matches an after value of 1, and a gap of 1e-6
  // is treated as no change.
  const Row rows[] = {
      {"the sent key alone moved", Base::Raw, "{}", R"({"Exposure2012": 0.5})", R"({"Exposure2012": 0.5})", true, {}},
      {"a difference of 1e-6 is none", Base::Raw, "{}", R"({"Contrast2012": 0.000001})", "{}", true, {}},
      {"a lens profile found, with the scales it moved", Base::Raw,
       R"({"LensProfileDistortionScale": 100})",
       R"({"LensProfileEnable": 1, "LensProfileName": "Canon RF24-70mm F2.8 L IS USM",
           "LensProfileDistortionScale": 90, "LensManualDistortionAmount": 3})",
       R"({"LensProfileEnable": 1})", true,
       {"Lightroom also changed Profile Distortion from 100 to 90",
        "Lightroom also changed Distortion from 0 to +3",
        "Lightroom applied the lens profile \"Canon RF24-70mm F2.8 L IS USM\""}},
      {"no lens profile for this lens (sent as 1.0)", Base::Raw, "{}", R"({"LensProfileEnable": 1})",
       R"({"LensProfileEnable": 1.0})", true,
       {"Lightroom found no lens profile for this lens (converted DNGs often carry built-in corrections "
        "instead), so profile corrections change nothing here"}},
      {"Upright off is never checked", Base::Raw, R"({"UprightTransform_0": null})",
       R"({"UprightTransform_0": null})", R"({"PerspectiveUpright": 0})", true, {}},
      {"Upright 3 without its transform", Base::Raw, R"({"UprightTransform_3": null})",
       R"({"UprightTransform_3": null, "PerspectiveUpright": 3})", R"({"PerspectiveUpright": 3})", true,
       {"Lightroom did not report an Upright transform for this mode yet; check the render"}},
      {"Upright as 2.5 is not looked at", Base::Raw, R"({"UprightTransform_2": null})",
       R"({"UprightTransform_2": null})", R"({"PerspectiveUpright": 2.5})", true, {}},
      {"a crop moved, no geometry", Base::Raw, "{}", R"({"CropLeft": 0.1, "PerspectiveVertical": 20})",
       R"({"PerspectiveVertical": 20})", false,
       {"Lightroom changed the crop by itself (after the transform changed); the crop tool's reset brings "
        "back the whole image"}},
      {"a crop moved by less than half a percent", Base::Raw, R"({"CropConstrainToWarp": 1})",
       R"({"CropLeft": 0.003, "CropConstrainToWarp": 1})", R"({"PerspectiveVertical": 20})", true,
       {"Lightroom changed the crop by itself (Constrain Crop is on, and it keeps the blank edges of the "
        "transform out of the frame): the frame went from 6000x4000 to 5982x4000 px"}},
      {"a crop cut by Lightroom", Base::Raw, R"({"CropConstrainToWarp": 1})",
       R"({"CropLeft": 0.1, "CropTop": 0.05, "CropConstrainToWarp": 1})", R"({"PerspectiveVertical": 20})",
       true,
       {"Lightroom cropped the photo by itself (Constrain Crop is on, and it keeps the blank edges of the "
        "transform out of the frame): the frame went from 6000x4000 to 5400x3800 px, keeping 86 % of the "
        "area it had; it cut away 10 % of the width on the left and 5 % of the height at the top. " +
        kReset + ", and a crop in full-image fractions can choose another frame"}},
      {"a batch that sent a crop key gets no crop note", Base::Raw, "{}", R"({"CropLeft": 0.1, "CropTop": 0.2})",
       R"({"CropLeft": 0.1})", true, {}},
      {"a rendered file compares under its own keys", Base::Rendered, "{}",
       R"({"IncrementalTemperature": 10, "IncrementalTint": 5})", R"({"IncrementalTemperature": 10})", true,
       {"Lightroom also changed Tint from 0 to +5"}},
  };
  // Each row builds its own pair of photos, so no state carries over between rows.
  for (const Row& row : rows) {
    const auto before = model(row.base, row.before);
    const auto after = model(row.base, row.after);
    std::optional<crop::Geometry> geometry;
    // The geometry is taken from the photo before the write, at 6000x4000. Rows without it get the
    // shorter crop note, which has no pixel sizes.
    if (row.geometry) geometry = before.geometry(6000, 4000).value();
    // The sent keys are parsed with repeated keys refused. The notes must match exactly and in
    // order, and an empty list means Lightroom is expected to have changed nothing by itself.
    EXPECT_EQ(changed_by_lightroom(before, after, velmo::json::parse(row.sent, velmo::json::Repeated::Refuse).value(), geometry), row.notes)
        << row.title;
  }
}

}  // namespace
}  // namespace velmo_core::edit
