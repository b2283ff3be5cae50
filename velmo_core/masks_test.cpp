// Index of this file:
// [SECTION] Kinds, actions and sliders
// [SECTION] Reading masks
// [SECTION] Planning
// [SECTION] Results of Lightroom's AI

#include "velmo_core/masks.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/uuid.h"

namespace velmo_core::masks {
namespace {

using Json = nlohmann::json;

// Parses the test's own JSON literals and refuses repeated keys, so a fixture with a duplicated
// key cannot silently keep only one value; every fixture must parse, because the result is
// unwrapped with value().
Json parse(std::string_view text) {
  return velmo::json::parse(text, velmo::json::Repeated::Refuse).value();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Kinds, actions and sliders
//-----------------------------------------------------------------------------------------------

TEST(Kinds, ParseAndLabel) {
  // Kind::parse trims the kind and ignores its case. "person" is accepted as "people". The part is
  // ignored for kinds that take none: "whatever" still gives Sky. People's "Eyes" and "Iris and
  // Pupil" both give 3. Landscape's "sky" is a part with its own number, not Kind::Sky.
  const std::tuple<const char*, const char*, Kind> good[] = {
      {"subject", "", Kind{Kind::Subject}},
      {"  SKY ", "whatever", Kind{Kind::Sky}},
      {"Background", "", Kind{Kind::Background}},
      {"People", "Eyes", Kind{Kind::People, 3}},
      {"person", " Iris and Pupil ", Kind{Kind::People, 3}},
      {"people", "teeth", Kind{Kind::People, 12}},
      {"landscape", "Artificial Ground", Kind{Kind::Landscape, 50003}},
      {"landscape", "sky", Kind{Kind::Landscape, 50006}},
      {"linear", "", Kind{Kind::Linear}},
      {"radial", "", Kind{Kind::Radial}},
      {"luminance", "", Kind{Kind::Luminance}},
  };
  // The streamed kind and part name the failing row, since the table runs in one loop.
  for (const auto& [kind, part, want] : good) EXPECT_EQ(Kind::parse(kind, part).value(), want) << kind << "/" << part;

  // Each error message quotes the kind or part trimmed and lowercased, with inner quotes escaped.
  // So " NOSE \"x\"" is reported as "nose \"x\"". People and landscape with a missing or unknown
  // part list every part they accept.
  const std::tuple<const char*, const char*, const char*> bad[] = {
      {" Brush ", "",
       "unknown kind \"brush\"; the kinds are subject, sky, background, people, landscape, linear, radial, luminance"},
      {"people", "",
       "people needs a part, one of face skin, eyes, body skin, hair, lips, facial hair, eye whites, "
       "eyebrows, clothes, teeth; got \"\""},
      {"Person", " NOSE \"x\"",
       "people needs a part, one of face skin, eyes, body skin, hair, lips, facial hair, eye whites, "
       "eyebrows, clothes, teeth; got \"nose \\\"x\\\"\""},
      {"landscape", "trees",
       "landscape needs a part, one of architecture, mountains, artificial ground, natural ground, "
       "vegetation, sky, water, snow; got \"trees\""},
  };
  // Only the error text is checked. A row that parsed successfully would make error() fail the
  // test.
  for (const auto& [kind, part, message] : bad) EXPECT_EQ(Kind::parse(kind, part).error(), message);

  // label() gives the display name, including "Iris and Pupil" for People 3 and "Linear Gradient"
  // for Linear. A People number that no part maps to, such as 10, labels as "?".
  const std::tuple<Kind, const char*> labels[] = {
      {Kind{Kind::Subject}, "Subject"},          {Kind{Kind::Background}, "Background"},
      {Kind{Kind::People, 3}, "Iris and Pupil"}, {Kind{Kind::People, 10}, "?"},
      {Kind{Kind::Landscape, 50008}, "Snow"},   {Kind{Kind::Linear}, "Linear Gradient"},
      {Kind{Kind::Radial}, "Radial Gradient"},   {Kind{Kind::Luminance}, "Luminance Range"},
  };
  for (const auto& [kind, label] : labels) EXPECT_EQ(kind.label(), label);
}

// Action::parse trims and ignores case, and accepts synonyms: "new" for create, "edit" and
// "change" for adjust, "delete" for remove. The refusal quotes the trimmed, lowercased text, as
// Kind::parse does.
TEST(Kinds, Actions) {
  const std::tuple<const char*, Action::Value> good[] = {
      {"create", Action::Create}, {" NEW ", Action::Create},   {"adjust", Action::Adjust},
      {"Edit", Action::Adjust},   {"change", Action::Adjust},  {"remove", Action::Remove},
      {"delete", Action::Remove},
  };
  for (const auto& [text, want] : good) EXPECT_EQ(Action::parse(text).value(), want) << text;
  EXPECT_EQ(Action::parse(" Undo ").error(), "action \"undo\" is not create, adjust or remove");
}

// find_slider matches a slider's name or an alias regardless of case and surrounding spaces. The
// double space in "luminance  noise" still finds Noise, and "Moiré" finds Moire. "Vibrance" and
// the empty string find nothing.
TEST(Sliders, NamesAliasesAndTexts) {
  const std::tuple<const char*, const char*> names[] = {
      {"Noise Reduction", "Noise"}, {"luminance  noise", "Noise"}, {"NOISE", "Noise"},
      {"Warmth", "Temp"},           {"temperature", "Temp"},       {"Moiré", "Moire"},
      {" exposure ", "Exposure"},   {"HUE", "Hue"},
  };
  // ASSERT_NE stops this iteration before found is dereferenced when a name has no row.
  for (const auto& [name, row] : names) {
    const SliderRow* found = find_slider(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, row);
  }
  EXPECT_EQ(find_slider("Vibrance"), nullptr);
  EXPECT_EQ(find_slider(""), nullptr);

  // format_slider uses the slider's own number of decimals: two for Exposure, none for Shadows. A
  // name that is not a slider, such as Vibrance, still formats with no decimals, so 12.4 shows as
  // +12. Positive values get an explicit plus sign.
  EXPECT_EQ(format_slider("Exposure", 0.5), "Exposure +0.50");
  EXPECT_EQ(format_slider("Shadows", -20), "Shadows -20");
  EXPECT_EQ(format_slider("Vibrance", 12.4), "Vibrance +12");
  EXPECT_EQ(format_slider_value(2, 0.5), "+0.50");
  EXPECT_EQ(format_slider_value(0, -20), "-20");
  // Zero, including negative zero, is printed without a sign, so -0.0 at two decimals is "0.00"
  // rather than "-0.00".
  EXPECT_EQ(format_slider_value(2, -0.0), "0.00");
  EXPECT_EQ(format_slider_value(0, 0), "0");
  // short_ rewrites numeric text with two decimals: "0.250000" becomes "0.25" and "1" becomes
  // "1.00". Text that is not a number comes back unchanged.
  EXPECT_EQ(short_("0.250000"), "0.25");
  EXPECT_EQ(short_("1"), "1.00");
  EXPECT_EQ(short_("abc"), "abc");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading masks
//-----------------------------------------------------------------------------------------------

TEST(Reading, ComponentTexts) {
  // Both geometries cover the whole frame. They differ in their two size values, which are
  // swapped, and in their last value. The quarter case below relies on that last value being
  // orientation 1.
  const crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  const crop::Geometry quarter{0, 0, 1, 1, 0, 4000, 6000, 1};
  // The case table shows the rules of component_text. A missing MaskName gives "". MaskBlendMode 1
  // as an integer prefixes "minus", but 1.0 does not. Inversion is appended. A luminance range
  // shows its middle two LumRange values and drops to plain text when there are fewer than four. A
  // gradient shows coordinates only when geometry is given and every coordinate is a number; the
  // string "0.5" suppresses them. A component with no "What" shows "?".
  const std::tuple<const char*, std::optional<crop::Geometry>, const char*> cases[] = {
      {R"({"What":"Mask/Image","MaskName":"Subject 1"})", std::nullopt, "Subject 1"},
      {R"({"What":"Mask/Image"})", std::nullopt, ""},
      {R"({"What":"Mask/Paint","MaskInverted":true})", std::nullopt, "brush, inverted"},
      {R"({"What":"Mask/Aggregate","MaskBlendMode":1,"MaskInverted":true})", std::nullopt,
       "minus brush, inverted"},
      {R"({"What":"Mask/Paint","MaskBlendMode":1.0})", std::nullopt, "brush"},
      {R"({"What":"Mask/RangeMask","CorrectionRangeMask":{"Type":1}})", std::nullopt, "color range"},
      {R"({"What":"Mask/RangeMask","CorrectionRangeMask":{"Type":2,"LumRange":"0.1 0.250000 0.8 0.9"}})",
       std::nullopt, "luminance range 0.25\u20130.80"},
      {R"({"What":"Mask/RangeMask","CorrectionRangeMask":{"Type":2,"LumRange":"0.1 0.2"}})", std::nullopt,
       "luminance range"},
      {R"({"What":"Mask/RangeMask","CorrectionRangeMask":{"Type":3}})", std::nullopt, "range mask"},
      {R"({"What":"Mask/RangeMask"})", std::nullopt, "range mask"},
      {R"({"What":"Mask/Gradient","ZeroX":0.5,"ZeroY":0.6,"FullX":0.5,"FullY":0.2})", whole,
       "linear gradient (full at 0.50,0.20, none at 0.50,0.60)"},
      {R"({"What":"Mask/Gradient","ZeroX":0.5,"ZeroY":0.6,"FullX":0.5,"FullY":0.2})", std::nullopt,
       "linear gradient"},
      {R"({"What":"Mask/Gradient","ZeroX":"0.5","ZeroY":0.6,"FullX":0.5,"FullY":0.2})", whole,
       "linear gradient"},
      // Orientation 1: the sensor point (0.25, 0.5) shows at (0.5, 0.25).
      {R"({"What":"Mask/CircularGradient","Left":0.2,"Right":0.3,"Top":0.4,"Bottom":0.6})", quarter,
       "radial gradient (centre 0.50,0.25)"},
      {R"({"What":"Mask/Mask/Brush Stroke"})", std::nullopt, "brush stroke"},
      {R"({"MaskName":"x"})", std::nullopt, "?"},
  };
  // The geometry is passed through on each row, so rows with nullopt test the text without
  // coordinates.
  for (const auto& [component, geometry, text] : cases)
    EXPECT_EQ(component_text(parse(component), geometry), text) << component;
}

// Three corrections: the photographer's sky with an exposure, an entry that is no object, a
// switched-off mask the agent made whose AI part is pending, and a nameless one.
const char* kPhoto = R"({
  "EnableMaskGroupBasedCorrections": false,
  "MaskGroupBasedCorrections": [
    {"CorrectionID": "SKY-ID", "CorrectionName": "Sky", "LocalExposure2012": 0.1234,
     "LocalContrast2012": 0.0000000001, "LocalShadows2012": -0.2, "LocalHue": "0.5",
     "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "D1"}, 7]},
    "not a correction",
    {"CorrectionID": "AGENT-ID", "CorrectionName": "Velmo: face", "CorrectionActive": false,
     "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Face Skin 1"},
                         {"What": "Mask/Paint", "MaskBlendMode": 1}]},
    {"CorrectionID": "THIRD", "LocalHue": 0.5}
  ]
})";

// The string entry in the list is skipped and takes no number, so THIRD is mask 3. THIRD has no
// name and is called "Mask 3" after its position. The 7 inside the sky's component list is skipped
// too.
TEST(Reading, ListAndStateLines) {
  const Json settings = parse(kPhoto);
  const std::vector<std::string> made = {"AGENT-ID"};
  // Only AGENT-ID is listed as made by the agent. Every other correction counts as the
  // photographer's.
  const std::vector<MaskInfo> masks = list(settings, made, std::nullopt);
  ASSERT_EQ(masks.size(), 3u);
  // Stored sliders are converted to display units: LocalExposure2012 0.1234 times 4 is 0.4936,
  // shown as 0.49; LocalShadows2012 -0.2 times 100 is -20. A contrast of 1e-10 is left out as
  // zero. The string "0.5" for LocalHue is not read as a number.
  EXPECT_EQ(masks[0], (MaskInfo{"SKY-ID", "Sky", {"Sky 1"}, {{"Exposure", 0.49}, {"Shadows", -20}}, 1, 0, false, true}));
  // The agent's mask differs in the last three values, matching its state line. Its Face Skin 1
  // has no MaskDigest, it was made by the agent, and CorrectionActive is false. The integer blend
  // mode 1 makes the brush "minus brush".
  EXPECT_EQ(masks[1], (MaskInfo{"AGENT-ID", "Velmo: face", {"Face Skin 1", "minus brush"}, {}, 2, 1, true, false}));
  // A numeric LocalHue of 0.5 is shown as Hue 90, that is 0.5 times 180. THIRD has no
  // CorrectionMasks, so its component list is empty.
  EXPECT_EQ(masks[2], (MaskInfo{"THIRD", "Mask 3", {}, {{"Hue", 90}}, 3, 0, false, true}));

  // The lines are: a count header, one line per mask with its owner, components and adjustments,
  // then bracketed flags. A final line appears because EnableMaskGroupBasedCorrections is false.
  // Components join with " + ". THIRD has none, so its line has an empty component part before the
  // semicolon.
  EXPECT_EQ(state_lines(settings, made, std::nullopt),
            (std::vector<std::string>{
                "Masks (3; refer to them by number in local_adjustment):",
                "1. \"Sky\" (the photographer's: sliders only): Sky 1; Exposure +0.49, Shadows -20",
                "2. \"Velmo: face\" (made by you): Face Skin 1 + minus brush; no adjustments [switched off] "
                "[AI part not computed yet]",
                "3. \"Mask 3\" (the photographer's: sliders only): ; Hue +90",
                "[masks are switched off in Lightroom]",
            }));
  // Both a missing MaskGroupBasedCorrections and one that is an object rather than an array read
  // as no masks.
  EXPECT_EQ(state_lines(parse("{}"), {}, std::nullopt), std::vector<std::string>{"Masks: none."});
  EXPECT_EQ(state_lines(parse(R"({"MaskGroupBasedCorrections": {}})"), {}, std::nullopt),
            std::vector<std::string>{"Masks: none."});
}

// mask_name trims the description and prefixes "Velmo: ". Blank text becomes "mask". Forty
// characters are kept whole, and anything longer is cut to forty plus an ellipsis.
TEST(Reading, NamesAndIdentifiers) {
  const std::string forty(40, 'a');
  EXPECT_EQ(mask_name("  brighten the face  "), "Velmo: brighten the face");
  EXPECT_EQ(mask_name(" \n "), "Velmo: mask");
  EXPECT_EQ(mask_name(forty), "Velmo: " + forty);
  // 45 characters: the five past the fortieth are replaced by a single ellipsis.
  EXPECT_EQ(mask_name(forty + "bcdef"), "Velmo: " + forty + "\u2026");
  // Characters, not bytes.
  const std::string accents = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  // Each é is two UTF-8 bytes, so 41 characters are 81 bytes. The cut still falls after the
  // fortieth character, not after forty bytes.
  EXPECT_EQ(mask_name(accents + accents + accents + accents + "x"), "Velmo: " + accents + accents + accents + accents + "\u2026");

  // Two sources with the same seed give the same sequence. This is what lets the goldens below fix
  // every generated id.
  velmo::uuid::SeededSource a(7), b(7);
  const std::string dashed = uuid(a);
  const std::string compact = uuid_v4(a);
  EXPECT_EQ(dashed.size(), 36u);
  EXPECT_EQ(compact.size(), 32u);
  // Index 14 of the dashed form is the version digit. Both forms use only digits and uppercase hex
  // letters, and the compact form has no dashes.
  EXPECT_EQ(dashed[14], '4');
  EXPECT_EQ(dashed.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(compact.find_first_of("abcdef-"), std::string::npos);
  EXPECT_EQ(dashed, uuid(b));
  // Without a seeded source, two calls differ.
  EXPECT_NE(uuid(), uuid());
  EXPECT_EQ(uuid_v4().size(), 32u);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Planning
//-----------------------------------------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sliders and switches that every new correction carries, with their values.
const std::pair<const char*, int> kNewCorrectionLocals[] = {
    {"LocalBlacks2012", 0},    {"LocalBrightness", 0},     {"LocalClarity", 0},
    {"LocalClarity2012", 0},   {"LocalContrast", 0},       {"LocalContrast2012", 0},
    {"LocalCurveRefineSaturation", 100},                   {"LocalDefringe", 0},
    {"LocalDehaze", 0},        {"LocalExposure", 0},       {"LocalExposure2012", 0},
    {"LocalGrain", 0},         {"LocalHighlights2012", 0}, {"LocalHue", 0},
    {"LocalLuminanceNoise", 0}, {"LocalMoire", 0},         {"LocalSaturation", 0},
    {"LocalShadows2012", 0},   {"LocalSharpness", 0},      {"LocalTemperature", 0},
    {"LocalTexture", 0},       {"LocalTint", 0},           {"LocalToningHue", 0},
    {"LocalToningSaturation", 0}, {"LocalWhites2012", 0},
};
// The single key that shown() puts in place of every slider still at its new-correction value.
constexpr const char* kAtDefaults = "(the other local sliders)";

// The settings as a golden shows them: a correction that carries every one of the new
// correction's sliders shows those still at their value (in number type too) as one member,
// kAtDefaults; one that lacks any shows all its members.
Json shown(Json settings) {
  // Settings with no correction array are returned as they are, so goldens of refusals or odd
  // input still print.
  auto corrections = settings.find("MaskGroupBasedCorrections");
  if (corrections == settings.end() || !corrections->is_array()) return settings;
  // Entries that are not objects are left alone, in the same way that list() skips them.
  for (Json& c : *corrections) {
    if (!c.is_object()) continue;
    bool all = true;
    // A correction is abbreviated only if it has every key in kNewCorrectionLocals. The
    // photographer's existing corrections lack most of them and so print in full.
    for (const auto& [key, value] : kNewCorrectionLocals) all = all && c.contains(key);
    if (!all) continue;
    // strict_equal keeps a slider whose value has changed, and also one that equals the default
    // but in another number type. Both stay visible in the golden.
    for (const auto& [key, value] : kNewCorrectionLocals)
      if (velmo::json::strict_equal(c[key], Json(value))) c.erase(key);
    // The marker is added even if every slider was erased, so a golden shows that the correction
    // carried the full set.
    c[kAtDefaults] = "as in a new correction";
  }
  return settings;
}

// The whole result as text: what the editor reports, then the settings it sends.
std::string describe(const MaskEdit& e) {
  // Absent id or made prints as "-". The remove golden shows both absent, and the adjust goldens
  // show made absent.
  std::string out = "name: " + e.name + "\nid: " + e.id.value_or("-") + "\nmade: " + e.made.value_or("-") +
                    "\nai: " + (e.ai ? "true" : "false") + "\n";
  for (const auto& c : e.edit.changes) out += "change: " + c.label + " | " + c.before + " | " + c.after + "\n";
  for (const auto& n : e.edit.notes) out += "note: " + n + "\n";
  return out + velmo::json::dump_pretty(shown(e.edit.settings)) + "\n";
}

// Problems are compared as their texts, in the order plan returned them.
std::vector<std::string> texts(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p.to_string());
  return out;
}

// An AI selection. It has only kind, part and whether it is subtracted; the coordinate fields keep
// their defaults.
Component ai(const char* kind, const char* part = "", bool subtract = false) {
  Component c;
  c.kind = kind;
  c.part = part;
  c.subtract = subtract;
  return c;
}

// A shape component in the order of Component's fields: kind, part (always empty), the two points,
// feather, invert, subtract.
Component shape(const char* kind, double x1, double y1, double x2, double y2, double feather = 0,
                bool invert = false, bool subtract = false) {
  return Component{kind, "", x1, y1, x2, y2, feather, invert, subtract};
}

// A create request has no mask reference. The first member of LocalRequest is the empty string
// here.
LocalRequest create(std::vector<Component> components, std::vector<std::pair<std::string, double>> adjustments) {
  return LocalRequest{"", std::move(components), std::move(adjustments), Action::Create};
}

// A request on an existing mask. The mask text is passed raw, so reference parsing (trimming, "#",
// names) is tested through plan.
LocalRequest on(const char* mask, Action action, std::vector<Component> components,
                std::vector<std::pair<std::string, double>> adjustments) {
  return LocalRequest{mask, std::move(components), std::move(adjustments), action};
}

// A photo with the photographer's sky (Exposure +1.00, computed) and a radial mask the agent made.
const char* kMasked = R"({
  "EnableMaskGroupBasedCorrections": true,
  "MaskGroupBasedCorrections": [
    {"CorrectionID": "SKY-ID", "CorrectionName": "Sky", "LocalExposure2012": 0.25,
     "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "D1"}]},
    {"CorrectionID": "AGENT-ID", "CorrectionName": "Velmo: warm the face", "LocalTemperature": 0.1,
     "CorrectionMasks": [{"What": "Mask/CircularGradient", "Left": 0.4, "Right": 0.6, "Top": 0.3, "Bottom": 0.5}]}
  ]
})";

// One planning case. what labels failures. settings is the input JSON. description is passed to
// plan and, on create, becomes the mask name through mask_name. want is the expected describe()
// text.
struct Golden {
  const char* what;
  std::string settings;
  std::optional<crop::Geometry> geometry;
  LocalRequest request;
  const char* description;
  const char* want;
};

// Each golden's expected text holds fixed ids because plan draws them from a source seeded afresh
// for every case.
TEST(Planning, Goldens) {
  // A crop from 0.1 to 0.9 on both axes. A render fraction f lands at 0.1 + 0.8f in the stored
  // coordinates: y 0.2 becomes 0.26 and y 0.6 becomes 0.58.
  const crop::Geometry cropped{0.1, 0.1, 0.9, 0.9, 0, 6000, 4000, 0};
  const crop::Geometry quarter{0, 0, 1, 1, 0, 4000, 6000, 1};
  // The first "true" in kMasked is the value of EnableMaskGroupBasedCorrections, so this turns
  // masks off and changes nothing else.
  std::string switched_off = kMasked;
  switched_off.replace(switched_off.find("true"), 4, "false");

  // The AI golden shows that components are named by label and 1-based position ("Iris and Pupil
  // 2"). Exposure 0.5 is stored as 0.125. Temp 12.4 is rounded to 12 with a note and stored as
  // 0.12. The radial golden shows orientation 1 swapping the box into sensor order, feather 49.5
  // becoming 50, and Shadows -15.5 rounding to -16. In the linear golden, (x1, y1) becomes Full
  // and (x2, y2) becomes Zero.
  const Golden goldens[] = {
      {"AI", "{}", std::nullopt,
       create({ai("Subject"), ai("people", "eyes", true)}, {{"Exposure", 0.5}, {"Warmth", 12.4}}),
       "brighten the subject but not the eyes", R"golden(name: Velmo: brighten the subject but not the eyes
id: 956EEB2F-2632-47BD-83F1-66B233E3EF28
made: 956EEB2F-2632-47BD-83F1-66B233E3EF28
ai: true
change: Mask | none | Subject 1 + minus Iris and Pupil 2
change: Exposure | 0.00 | +0.50
change: Temp | 0 | +12
note: Temp 12.4 was rounded to 12
{
  "MaskGroupBasedCorrections": [
    {
      "(the other local sliders)": "as in a new correction",
      "CorrectionActive": true,
      "CorrectionAmount": 1,
      "CorrectionID": "956EEB2F-2632-47BD-83F1-66B233E3EF28",
      "CorrectionMasks": [
        {
          "ErrorReason": 0,
          "MaskActive": true,
          "MaskBlendMode": 0,
          "MaskID": "F2234824-5A58-4C09-86DB-803CFA3144DE",
          "MaskInverted": false,
          "MaskName": "Subject 1",
          "MaskSubType": 1,
          "MaskSyncID": "5D6D37451C674937A42F9E9EEE35F6CC",
          "MaskValue": 1,
          "MaskVersion": 1,
          "ReferencePoint": "0.500000 0.500000",
          "What": "Mask/Image"
        },
        {
          "ErrorReason": 0,
          "MaskActive": true,
          "MaskBlendMode": 1,
          "MaskID": "D57D3D0B-77B8-4557-AE77-7F2938D7549E",
          "MaskInverted": false,
          "MaskName": "Iris and Pupil 2",
          "MaskSubCategoryID": 3,
          "MaskSubType": 3,
          "MaskSyncID": "BF195B774A724434BE5016450E8A347E",
          "MaskValue": 1,
          "MaskVersion": 1,
          "ReferencePoint": "0.500000 0.500000",
          "What": "Mask/Image"
        }
      ],
      "CorrectionName": "Velmo: brighten the subject but not the eyes",
      "CorrectionSyncID": "529F0F135767424794E34A0EFFE11C58",
      "LocalExposure2012": 0.125,
      "LocalTemperature": 0.12,
      "What": "Correction"
    }
  ]
}
)golden"},
      {"linear", "{}", cropped, create({shape("linear", 0.5, 0.2, 0.5, 0.6, 0, true)}, {{"Dehaze", 20}}),
       "clear the sky", R"golden(name: Velmo: clear the sky
id: 956EEB2F-2632-47BD-83F1-66B233E3EF28
made: 956EEB2F-2632-47BD-83F1-66B233E3EF28
ai: false
change: Mask | none | linear gradient (full at 0.50,0.20, none at 0.50,0.60), inverted
change: Dehaze | 0 | +20
{
  "MaskGroupBasedCorrections": [
    {
      "(the other local sliders)": "as in a new correction",
      "CorrectionActive": true,
      "CorrectionAmount": 1,
      "CorrectionID": "956EEB2F-2632-47BD-83F1-66B233E3EF28",
      "CorrectionMasks": [
        {
          "FullX": 0.5,
          "FullY": 0.26,
          "MaskActive": true,
          "MaskBlendMode": 0,
          "MaskID": "F2234824-5A58-4C09-86DB-803CFA3144DE",
          "MaskInverted": true,
          "MaskName": "Linear Gradient 1",
          "MaskSyncID": "5D6D37451C674937A42F9E9EEE35F6CC",
          "MaskValue": 1,
          "What": "Mask/Gradient",
          "ZeroX": 0.5,
          "ZeroY": 0.58
        }
      ],
      "CorrectionName": "Velmo: clear the sky",
      "CorrectionSyncID": "529F0F135767424794E34A0EFFE11C58",
      "LocalDehaze": 0.2,
      "What": "Correction"
    }
  ]
}
)golden"},
      {"radial", "{}", quarter, create({shape("radial", 0.25, 0.25, 0.75, 0.5, 49.5)}, {{"Shadows", -15.5}}),
       "open the shadows", R"golden(name: Velmo: open the shadows
id: 956EEB2F-2632-47BD-83F1-66B233E3EF28
made: 956EEB2F-2632-47BD-83F1-66B233E3EF28
ai: false
change: Mask | none | radial gradient (centre 0.50,0.38)
change: Shadows | 0 | -16
note: Shadows -15.5 was rounded to -16
{
  "MaskGroupBasedCorrections": [
    {
      "(the other local sliders)": "as in a new correction",
      "CorrectionActive": true,
      "CorrectionAmount": 1,
      "CorrectionID": "956EEB2F-2632-47BD-83F1-66B233E3EF28",
      "CorrectionMasks": [
        {
          "Angle": 0,
          "Bottom": 0.75,
          "Feather": 50,
          "Flipped": true,
          "Left": 0.25,
          "MaskActive": true,
          "MaskBlendMode": 0,
          "MaskID": "F2234824-5A58-4C09-86DB-803CFA3144DE",
          "MaskInverted": false,
          "MaskName": "Radial Gradient 1",
          "MaskSyncID": "5D6D37451C674937A42F9E9EEE35F6CC",
          "MaskValue": 1,
          "Midpoint": 50,
          "Right": 0.5,
          "Roundness": 0,
          "Top": 0.25,
          "Version": 2,
          "What": "Mask/CircularGradient"
        }
      ],
      "CorrectionName": "Velmo: open the shadows",
      "CorrectionSyncID": "529F0F135767424794E34A0EFFE11C58",
      "LocalShadows2012": -0.16,
      "What": "Correction"
    }
  ]
}
)golden"},
      {"luminance", switched_off, std::nullopt,
       create({shape("luminance", 0.2, 0.8, 0.8, 0, 20)}, {{"Exposure", -1}, {"Hue", 1}}), "calm the mid-tones", R"golden(name: Velmo: calm the mid-tones
id: 956EEB2F-2632-47BD-83F1-66B233E3EF28
made: 956EEB2F-2632-47BD-83F1-66B233E3EF28
ai: false
change: Mask | none | luminance range 0.20–0.80
change: Exposure | 0.00 | -1.00
change: Hue | 0 | +1
note: masks are switched off in Lightroom, so this has no visible effect until the photographer turns them on
{
  "MaskGroupBasedCorrections": [
    {
      "CorrectionID": "SKY-ID",
      "CorrectionMasks": [
        {
          "MaskDigest": "D1",
          "MaskName": "Sky 1",
          "What": "Mask/Image"
        }
      ],
      "CorrectionName": "Sky",
      "LocalExposure2012": 0.25
    },
    {
      "CorrectionID": "AGENT-ID",
      "CorrectionMasks": [
        {
          "Bottom": 0.5,
          "Left": 0.4,
          "Right": 0.6,
          "Top": 0.3,
          "What": "Mask/CircularGradient"
        }
      ],
      "CorrectionName": "Velmo: warm the face",
      "LocalTemperature": 0.1
    },
    {
      "(the other local sliders)": "as in a new correction",
      "CorrectionActive": true,
      "CorrectionAmount": 1,
      "CorrectionID": "956EEB2F-2632-47BD-83F1-66B233E3EF28",
      "CorrectionMasks": [
        {
          "CorrectionRangeMask": {
            "Invert": false,
            "LumRange": "0.100000 0.200000 0.800000 0.900000",
            "LuminanceDepthSampleInfo": "0 0.500000 0.500000",
            "SampleType": 0,
            "Type": 2,
            "Version": 3
          },
          "MaskActive": true,
          "MaskBlendMode": 0,
          "MaskID": "F2234824-5A58-4C09-86DB-803CFA3144DE",
          "MaskInverted": false,
          "MaskName": "Luminance Range 1",
          "MaskSyncID": "5D6D37451C674937A42F9E9EEE35F6CC",
          "MaskValue": 1,
          "What": "Mask/RangeMask"
        }
      ],
      "CorrectionName": "Velmo: calm the mid-tones",
      "CorrectionSyncID": "529F0F135767424794E34A0EFFE11C58",
      "LocalExposure2012": -0.25,
      "LocalHue": 0.005556,
      "What": "Correction"
    }
  ]
}
)golden"},
      {"adjust", kMasked, std::nullopt,
       on("sky", Action::Adjust, {}, {{"Exposure", 1}, {"Highlights", -30}, {"Temp", 0}}), "", R"golden(name: Sky
id: SKY-ID
made: -
ai: false
change: Highlights | 0 | -30
note: Exposure was already 1.00
note: Temp was already 0
{
  "MaskGroupBasedCorrections": [
    {
      "CorrectionID": "SKY-ID",
      "CorrectionMasks": [
        {
          "MaskDigest": "D1",
          "MaskName": "Sky 1",
          "What": "Mask/Image"
        }
      ],
      "CorrectionName": "Sky",
      "LocalExposure2012": 0.25,
      "LocalHighlights2012": -0.3
    },
    {
      "CorrectionID": "AGENT-ID",
      "CorrectionMasks": [
        {
          "Bottom": 0.5,
          "Left": 0.4,
          "Right": 0.6,
          "Top": 0.3,
          "What": "Mask/CircularGradient"
        }
      ],
      "CorrectionName": "Velmo: warm the face",
      "LocalTemperature": 0.1
    }
  ]
}
)golden"},
      {"adjust shape", kMasked, cropped,
       on("#2", Action::Adjust, {ai("landscape", "water"), shape("linear", 0.1, 0.1, 0.2, 0.2, 0, false, true)}, {}),
       "", R"golden(name: Velmo: warm the face
id: AGENT-ID
made: -
ai: true
change: Mask | radial gradient (centre 0.50,0.38) | Water 1 + minus linear gradient (full at 0.10,0.10, none at 0.20,0.20)
{
  "MaskGroupBasedCorrections": [
    {
      "CorrectionID": "SKY-ID",
      "CorrectionMasks": [
        {
          "MaskDigest": "D1",
          "MaskName": "Sky 1",
          "What": "Mask/Image"
        }
      ],
      "CorrectionName": "Sky",
      "LocalExposure2012": 0.25
    },
    {
      "CorrectionID": "AGENT-ID",
      "CorrectionMasks": [
        {
          "ErrorReason": 0,
          "MaskActive": true,
          "MaskBlendMode": 0,
          "MaskID": "956EEB2F-2632-47BD-83F1-66B233E3EF28",
          "MaskInverted": false,
          "MaskName": "Water 1",
          "MaskSubCategoryID": 50007,
          "MaskSubType": 0,
          "MaskSyncID": "529F0F135767424794E34A0EFFE11C58",
          "MaskValue": 1,
          "MaskVersion": 1,
          "ReferencePoint": "0.500000 0.500000",
          "What": "Mask/Image"
        },
        {
          "FullX": 0.18,
          "FullY": 0.18,
          "MaskActive": true,
          "MaskBlendMode": 1,
          "MaskID": "F2234824-5A58-4C09-86DB-803CFA3144DE",
          "MaskInverted": false,
          "MaskName": "Linear Gradient 2",
          "MaskSyncID": "5D6D37451C674937A42F9E9EEE35F6CC",
          "MaskValue": 1,
          "What": "Mask/Gradient",
          "ZeroX": 0.26,
          "ZeroY": 0.26
        }
      ],
      "CorrectionName": "Velmo: warm the face",
      "LocalTemperature": 0.1
    }
  ]
}
)golden"},
      {"remove", kMasked, cropped, on(" 2 ", Action::Remove, {}, {{"Exposure", 1}}), "", R"golden(name: Velmo: warm the face
id: -
made: -
ai: false
change: Mask 2 "Velmo: warm the face" | radial gradient (centre 0.50,0.38) | removed
note: the components and adjustments given were ignored: the mask was removed
{
  "MaskGroupBasedCorrections": [
    {
      "CorrectionID": "SKY-ID",
      "CorrectionMasks": [
        {
          "MaskDigest": "D1",
          "MaskName": "Sky 1",
          "What": "Mask/Image"
        }
      ],
      "CorrectionName": "Sky",
      "LocalExposure2012": 0.25
    }
  ]
}
)golden"},
  };
  // The luminance golden's LumRange puts the outer ends 0.1 beyond x1 and x2 for feather 20, and
  // stores Hue 1 as 1/180. The adjust goldens show that existing values the request repeats only
  // add notes, and that an adjust-shape request replaces the agent mask's components but keeps its
  // sliders.
  for (const Golden& g : goldens) {
    // Reseeded per golden, so every golden starts from the same first id, and id order follows the
    // order plan draws them. In the adjust-shape golden the first id goes to the Water component.
    velmo::uuid::SeededSource ids(42);
    auto planned = plan(parse(g.settings), g.geometry, g.request, {"AGENT-ID"}, g.description, ids);
    ASSERT_TRUE(planned.has_value()) << g.what << ": " << texts(planned.error())[0];
    EXPECT_EQ(describe(*planned), g.want) << g.what;
  }
}

// plan gathers every problem instead of stopping at the first. Component problems come first in
// component order, then the check that the first component is not subtracted, then slider problems
// in adjustment order.
TEST(Planning, ProblemsComeTogetherInOrder) {
  const crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  // Component 1 is both an unknown kind and subtracted, and both problems are reported. The NaN
  // coordinate, the luminance ends only 0.005 apart, the linear points only 0.005 apart, the
  // reversed radial box, feather outside 0 to 100, and x2 of 1.6 are each refused. An x1 of -0.5
  // passes as the limit.
  const LocalRequest request = create(
      {
          shape("Brush", 0, 0, 1, 1, 0, false, true),
          shape("linear", kNaN, 0, 1, 1),
          shape("luminance", 0.5, 0, 0.505, 0),
          shape("luminance", 0.2, 0, 0.8, 0, 120),
          shape("linear", 0.5, 0.5, 1.6, 1.7),
          shape("linear", 0.5, 0.2, 0.5, 0.205),
          shape("radial", 0.6, 0.2, 0.4, 0.8),
          shape("radial", 0.2, 0.2, 0.4, 0.4, -1),
          ai("people", "nose"),
          shape("linear", -0.5, 0.2, 0.5, 0.2),  // fine: -0.5 is the limit
      },
      {{"Vibrance", 10}, {"Exposure", 5}, {"Shadows", 10}, {"shadows", 20}, {"Clarity", kNaN}, {"Dehaze", 10}});
  velmo::uuid::SeededSource ids(1);
  // The whole-frame geometry is given, so no problem here comes from missing orientation or size.
  auto planned = plan(parse("{}"), whole, request, {}, "x", ids);
  ASSERT_FALSE(planned.has_value());
  // Dehaze 10 passes and is absent. "Shadows" and "shadows" count as the same slider, so matching
  // is case-insensitive. The NaN Clarity is reported as not a number rather than as out of range.
  EXPECT_EQ(texts(planned.error()),
            (std::vector<std::string>{
                "component 1: unknown kind \"brush\"; the kinds are subject, sky, background, people, landscape, "
                "linear, radial, luminance",
                "component 2: x1, y1, x2, y2 and feather must be numbers",
                "component 3: a luminance range needs 0 <= x1 < x2 <= 1 (0 black, 1 white), x2 above x1",
                "component 4: feather = 120 is outside 0 to 100",
                "component 5: x2 = 1.6 is too far outside the picture (fractions of the render, 0 to 1)",
                "component 6: a linear gradient needs (x1, y1) and (x2, y2) apart",
                "component 7: a radial gradient's box needs x1 < x2 and y1 < y2 (left, top, right, bottom)",
                "component 8: feather = -1 is outside 0 to 100",
                "component 9: people needs a part, one of face skin, eyes, body skin, hair, lips, facial hair, eye "
                "whites, eyebrows, clothes, teeth; got \"nose\"",
                "components: the first component cannot be subtracted; list what to select first",
                "Vibrance: not a mask slider; they are Temp, Tint, Exposure, Contrast, Highlights, Shadows, Whites, "
                "Blacks, Texture, Clarity, Dehaze, Hue, Saturation, Sharpness, Noise, Moire, Defringe, Grain",
                "Exposure: 5 is outside the allowed range -4.00 to 4.00",
                "Shadows: given more than once in this batch",
                "Clarity: the value must be a number",
            }));
}

// Each row is checked on its own. An empty problem list means plan must succeed.
TEST(Planning, RefusalsOfSingleRequests) {
  const crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  // The fifth with_crop value differs between the two: 0.02 is refused for radial gradients and
  // 0.005 is accepted, while linear gradients pass on the 0.02 crop.
  const crop::Geometry turned = whole.with_crop(0.1, 0.1, 0.9, 0.9, 0.02);
  const crop::Geometry nearly = whole.with_crop(0.1, 0.1, 0.9, 0.9, 0.005);
  const std::string masked = kMasked;
  // PerspectiveScale 101 counts as a transform and blocks gradients. The row after it passes with
  // scale 100, Upright 0, and a PerspectiveX given as the string "5".
  const std::string transformed_photo = R"({"PerspectiveScale": 101})";
  // The count in the message is the number of masks in kMasked. The reference is quoted after
  // trimming, so " 7 " reads as "7".
  const std::string none = "no mask \"7\"; give its number from the state (1 to 2)";
  const Component radial = shape("radial", 0.2, 0.2, 0.4, 0.4, 10);

  // A create needs a component and a non-zero slider. An adjust whose values all round to what is
  // stored (1.004 against 1.00), or that gives nothing, is refused as changing nothing. The
  // photographer's mask may not be removed or reshaped, and its slider range is still checked
  // alongside.
  const struct {
    std::string settings;
    std::optional<crop::Geometry> geometry;
    LocalRequest request;
    std::vector<std::string> problems;  // empty: the plan succeeds
  } cases[] = {
      // Components and sliders that are missing or change nothing.
      {"{}", std::nullopt, create({ai("sky")}, {{"Exposure", 0}}),
       {"adjustments: a new mask needs at least one slider that is not 0, or it changes nothing"}},
      {"{}", std::nullopt, create({ai("sky")}, {}),
       {"adjustments: a new mask needs at least one slider that is not 0, or it changes nothing"}},
      {"{}", std::nullopt, create({}, {{"Exposure", 1}}),
       {"components: a new mask needs at least one component (subject, sky, linear, ...)"}},
      {"{}", std::nullopt, create({}, {}),
       {"components: a new mask needs at least one component (subject, sky, linear, ...)"}},
      {masked, std::nullopt, on("1", Action::Adjust, {}, {{"Exposure", 1.004}}),
       {"batch: every value given is already in effect, so there is nothing to change"}},
      {masked, std::nullopt, on("1", Action::Adjust, {}, {}),
       {"batch: every value given is already in effect, so there is nothing to change"}},
      // Where gradients cannot go.
      {transformed_photo, whole, create({shape("linear", 0.1, 0.1, 0.5, 0.5)}, {{"Exposure", 1}}),
       {"component 1: gradients cannot be placed on this photo yet: it has Upright or Transform applied, and "
        "where a gradient lands on a transformed photo has not been verified. Use an AI selection or a "
        "luminance range instead"}},
      {R"({"PerspectiveScale": 100, "PerspectiveUpright": 0, "PerspectiveX": "5"})", whole,
       create({shape("linear", 0.1, 0.1, 0.5, 0.5)}, {{"Exposure", 1}}), {}},
      {"{}", std::nullopt, create({radial}, {{"Exposure", 1}}),
       {"component 1: gradients need the photo's orientation and size, which are not known here"}},
      {"{}", turned, create({radial}, {{"Exposure", 1}}),
       {"component 1: radial gradients cannot be placed on a photo whose crop is turned yet: how Lightroom "
        "turns them was measured and does not follow a simple rule. Use a linear gradient or an AI selection "
        "instead"}},
      {"{}", nearly, create({radial}, {{"Exposure", 1}}), {}},
      {"{}", turned, create({shape("linear", 0.1, 0.1, 0.5, 0.5)}, {{"Exposure", 1}}), {}},
      // Masks that are not there, or not the agent's.
      {"{}", std::nullopt, on("1", Action::Adjust, {}, {{"Exposure", 1}}),
       {"mask: this photo has no masks; use action create"}},
      {masked, std::nullopt, on(" 7 ", Action::Remove, {}, {}), {"mask: " + none}},
      {masked, std::nullopt, on("#1", Action::Remove, {}, {}),
       {"mask: mask 1 \"Sky\" was made by the photographer, and you may not remove it; you may change its "
        "sliders if they ask"}},
      {masked, std::nullopt, on("Sky", Action::Adjust, {ai("subject")}, {{"Exposure", 9}}),
       {"components: mask 1 \"Sky\" was made by the photographer: you may change its sliders but not its shape; "
        "send components as an empty list",
        "Exposure: 9 is outside the allowed range -4.00 to 4.00"}},
  };
  // The same seed is used for every row. Ids do not appear in these checks, so it only makes each
  // run repeatable.
  for (const auto& c : cases) {
    velmo::uuid::SeededSource ids(3);
    auto planned = plan(parse(c.settings), c.geometry, c.request, {"AGENT-ID"}, "test", ids);
    if (c.problems.empty()) {
      EXPECT_TRUE(planned.has_value()) << c.settings << ": " << texts(planned.error())[0];
    } else {
      ASSERT_FALSE(planned.has_value()) << c.problems[0];
      EXPECT_EQ(texts(planned.error()), c.problems);
    }
  }
}

// A reference resolves by number or by name. Numbers accept "#", "+", repeated "#" and surrounding
// spaces. Names match regardless of case. "-2" resolves to B, which is both that correction's name
// and its number.
TEST(Planning, MaskReferences) {
  // Three masks: 1 "Sky", 2 "-2", 3 "Two"; then two more named "Twin".
  const Json settings = parse(R"({"MaskGroupBasedCorrections": [
    {"CorrectionID": "A", "CorrectionName": "Sky", "LocalExposure2012": 0},
    {"CorrectionID": "B", "CorrectionName": "-2", "LocalExposure2012": 0},
    {"CorrectionID": "C", "CorrectionName": "two", "LocalExposure2012": 0},
    {"CorrectionID": "D", "CorrectionName": "Twin", "LocalExposure2012": 0},
    {"CorrectionID": "E", "CorrectionName": "Twin", "LocalExposure2012": 0}
  ]})");
  // These calls pass no id source and no made list, and an adjustment is always given so that each
  // success is a real change.
  const std::tuple<const char*, const char*> cases[] = {
      {"#2", "B"}, {"2", "B"}, {"+2", "B"}, {" ##2 ", "B"}, {"-2", "B"}, {"TWO", "C"}, {"sKy", "A"}, {"3", "C"},
  };
  for (const auto& [reference, id] : cases) {
    auto planned = plan(settings, std::nullopt, on(reference, Action::Adjust, {}, {{"Exposure", 1}}), {}, "");
    ASSERT_TRUE(planned.has_value()) << reference;
    EXPECT_EQ(planned->id, id) << reference;
  }
  // "twin" names two masks and is refused rather than picking one. 0 and 6 are outside 1 to 5.
  // "Sky 1" is a component's name, not a correction's. The last number does not fit in 64 bits and
  // is refused as no mask.
  for (const char* reference : {"twin", "0", "6", "", "#", "Sky 1", "18446744073709551617"}) {
    auto planned = plan(settings, std::nullopt, on(reference, Action::Adjust, {}, {{"Exposure", 1}}), {}, "");
    ASSERT_FALSE(planned.has_value()) << reference;
    EXPECT_EQ(texts(planned.error()),
              std::vector<std::string>{"mask: no mask " + velmo::quote::debug(velmo::text::trim(reference)) +
                                       "; give its number from the state (1 to 5)"});
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Results of Lightroom's AI
//-----------------------------------------------------------------------------------------------

TEST(AiResults, FingerprintsAndTheirChanges) {
  // With no masks and no Lens Blur there are no fingerprints, and two empty lists give no changes.
  EXPECT_TRUE(ai_fingerprints(parse("{}")).empty());
  EXPECT_TRUE(fingerprint_changes({}, {}).empty());

  // OLD has no name and two computed components. NEW has no MaskDigest yet, as a freshly made AI
  // mask would.
  const Json before = parse(R"({
    "LensBlur": {"Active": true, "Amount": 50},
    "MaskGroupBasedCorrections": [
      {"CorrectionID": "SKY", "CorrectionName": "Sky",
       "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "S1"}]},
      {"CorrectionID": "OLD",
       "CorrectionMasks": [{"What": "Mask/Image", "MaskDigest": "O1"}, {"What": "Mask/Image", "MaskDigest": "O2"}]},
      {"CorrectionID": "NEW", "CorrectionName": "Velmo: face",
       "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Face Skin 1"}]}
    ]})");
  // Fingerprints are taken only from components with a MaskDigest, in order, so NEW gives none. An
  // unnamed correction is called by its position and an unnamed component by "?". Lens Blur's
  // fingerprint is its object as compact JSON.
  EXPECT_EQ(ai_fingerprints(before),
            (std::vector<Fingerprint>{{"mask \"Sky\" (Sky 1)", "S1"},
                                      {"mask \"Mask 2\" (?)", "O1"},
                                      {"mask \"Mask 2\" (?)", "O2"},
                                      {"Lens Blur", R"({"Active":true,"Amount":50})"}}));

  // After the step: the sky was recomputed, the old mask removed, the new mask computed, Lens
  // Blur changed, and an Enhance result and retouching appeared.
  const Json after = parse(R"({
    "FilterList": [{"Denoise": 50}],
    "LensBlur": {"Active": true, "Amount": 51},
    "RetouchAreas": [],
    "MaskGroupBasedCorrections": [
      {"CorrectionID": "SKY", "CorrectionName": "Sky",
       "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "S2"}]},
      {"CorrectionID": "NEW", "CorrectionName": "Velmo: face",
       "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Face Skin 1", "MaskDigest": "F1"}]}
    ]})");
  // Fingerprints in both lists with different values are "recomputed". Those only before are
  // "disappeared", listed first in the order they had before. Then new ones appear. FilterList and
  // RetouchAreas are reported whenever present after, even as an empty array.
  EXPECT_EQ(fingerprint_changes(ai_fingerprints(before), ai_fingerprints(after)),
            (std::vector<std::string>{
                "mask \"Sky\" (Sky 1) was recomputed",
                "mask \"Mask 2\" (?) disappeared",
                "Lens Blur was recomputed",
                "mask \"Velmo: face\" (Face Skin 1) appeared",
                "AI Denoise or another Enhance result appeared",
                "spot heals and removals appeared",
            }));
  // Leaving out the mask being edited keeps its own computation out of the report.
  EXPECT_EQ(fingerprint_changes(ai_fingerprints(before, "NEW"), ai_fingerprints(after, "NEW")),
            (std::vector<std::string>{
                "mask \"Sky\" (Sky 1) was recomputed",
                "mask \"Mask 2\" (?) disappeared",
                "Lens Blur was recomputed",
                "AI Denoise or another Enhance result appeared",
                "spot heals and removals appeared",
            }));
  // The same settings on both sides report nothing.
  EXPECT_TRUE(fingerprint_changes(ai_fingerprints(after), ai_fingerprints(after)).empty());
}

// ai_results reads only the first correction with the given id; the later "MINE" with "later" is
// ignored. Gradients are skipped, and each AI component gives its name, whether it is computed,
// and whether it is subtracted.
TEST(AiResults, ComputedComponentsOfOneMask) {
  const Json settings = parse(R"({"MaskGroupBasedCorrections": [
    {"CorrectionID": "OTHER", "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "x"}]},
    {"CorrectionID": "MINE", "CorrectionMasks": [
      {"What": "Mask/Image", "MaskName": "Subject 1", "MaskDigest": "d", "ErrorReason": 0},
      {"What": "Mask/Image", "MaskName": "Iris and Pupil 2", "MaskDigest": "d", "ErrorReason": 3, "MaskBlendMode": 1},
      {"What": "Mask/Gradient", "MaskName": "Linear Gradient 3"},
      {"What": "Mask/Image", "MaskName": "Hair 4"},
      {"What": "Mask/Image", "MaskDigest": "d"},
      {"What": "Mask/Image", "MaskName": "Sky 6", "MaskDigest": "d", "ErrorReason": "3", "MaskBlendMode": 1.0}
    ]},
    {"CorrectionID": "MINE", "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "later"}]}
  ]})");
  // A component counts as computed when it has a MaskDigest and no integer ErrorReason other than
  // 0. Iris has 3 and does not count, while Sky 6's string "3" does. Only an integer MaskBlendMode
  // of 1 marks a subtraction, so Sky 6's 1.0 does not.
  EXPECT_EQ(ai_results(settings, "MINE"), (std::vector<AiComponent>{{"Subject 1", true, false},
                                                                     {"Iris and Pupil 2", false, true},
                                                                     {"Hair 4", false, false},
                                                                     {"?", true, false},
                                                                     {"Sky 6", true, false}}));
  // An id that matches no correction gives an empty list rather than an error.
  EXPECT_TRUE(ai_results(settings, "NONE").empty());
}

}  // namespace
}  // namespace velmo_core::masks
