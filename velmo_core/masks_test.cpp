#include "velmo_core/masks.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/uuid.h"

namespace velmo_core::masks {
namespace {

using Json = nlohmann::json;

Json parse(std::string_view text) { return velmo::json::parse(text).value(); }

// ---------------------------------------------------------------------------------------------
// Kinds, actions and sliders

TEST(Kinds, ParseAndLabel) {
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
  for (const auto& [kind, part, want] : good) EXPECT_EQ(Kind::parse(kind, part).value(), want) << kind << "/" << part;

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
  for (const auto& [kind, part, message] : bad) EXPECT_EQ(Kind::parse(kind, part).error(), message);

  const std::tuple<Kind, const char*> labels[] = {
      {Kind{Kind::Subject}, "Subject"},          {Kind{Kind::Background}, "Background"},
      {Kind{Kind::People, 3}, "Iris and Pupil"}, {Kind{Kind::People, 10}, "?"},
      {Kind{Kind::Landscape, 50008}, "Snow"},   {Kind{Kind::Linear}, "Linear Gradient"},
      {Kind{Kind::Radial}, "Radial Gradient"},   {Kind{Kind::Luminance}, "Luminance Range"},
  };
  for (const auto& [kind, label] : labels) EXPECT_EQ(kind.label(), label);
}

TEST(Kinds, Actions) {
  const std::tuple<const char*, Action::Value> good[] = {
      {"create", Action::Create}, {" NEW ", Action::Create},   {"adjust", Action::Adjust},
      {"Edit", Action::Adjust},   {"change", Action::Adjust},  {"remove", Action::Remove},
      {"delete", Action::Remove},
  };
  for (const auto& [text, want] : good) EXPECT_EQ(Action::parse(text).value(), want) << text;
  EXPECT_EQ(Action::parse(" Undo ").error(), "action \"undo\" is not create, adjust or remove");
}

TEST(Sliders, NamesAliasesAndTexts) {
  const std::tuple<const char*, const char*> names[] = {
      {"Noise Reduction", "Noise"}, {"luminance  noise", "Noise"}, {"NOISE", "Noise"},
      {"Warmth", "Temp"},           {"temperature", "Temp"},       {"Moiré", "Moire"},
      {" exposure ", "Exposure"},   {"HUE", "Hue"},
  };
  for (const auto& [name, row] : names) {
    const SliderRow* found = find_slider(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, row);
  }
  EXPECT_EQ(find_slider("Vibrance"), nullptr);
  EXPECT_EQ(find_slider(""), nullptr);

  EXPECT_EQ(format_slider("Exposure", 0.5), "Exposure +0.50");
  EXPECT_EQ(format_slider("Shadows", -20), "Shadows -20");
  EXPECT_EQ(format_slider("Vibrance", 12.4), "Vibrance +12");
  EXPECT_EQ(format_slider_value(2, 0.5), "+0.50");
  EXPECT_EQ(format_slider_value(0, -20), "-20");
  EXPECT_EQ(format_slider_value(2, -0.0), "0.00");
  EXPECT_EQ(format_slider_value(0, 0), "0");
  EXPECT_EQ(short_("0.250000"), "0.25");
  EXPECT_EQ(short_("1"), "1.00");
  EXPECT_EQ(short_("abc"), "abc");
}

// ---------------------------------------------------------------------------------------------
// Reading masks

TEST(Reading, ComponentTexts) {
  const crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  const crop::Geometry quarter{0, 0, 1, 1, 0, 4000, 6000, 1};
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

TEST(Reading, ListAndStateLines) {
  const Json settings = parse(kPhoto);
  const std::vector<std::string> made = {"AGENT-ID"};
  const std::vector<MaskInfo> masks = list(settings, made, std::nullopt);
  ASSERT_EQ(masks.size(), 3u);
  EXPECT_EQ(masks[0], (MaskInfo{"SKY-ID", "Sky", {"Sky 1"}, {{"Exposure", 0.49}, {"Shadows", -20}}, 1, 0, false, true}));
  EXPECT_EQ(masks[1], (MaskInfo{"AGENT-ID", "Velmo: face", {"Face Skin 1", "minus brush"}, {}, 2, 1, true, false}));
  EXPECT_EQ(masks[2], (MaskInfo{"THIRD", "Mask 3", {}, {{"Hue", 90}}, 3, 0, false, true}));

  EXPECT_EQ(state_lines(settings, made, std::nullopt),
            (std::vector<std::string>{
                "Masks (3; refer to them by number in local_adjustment):",
                "1. \"Sky\" (the photographer's: sliders only): Sky 1; Exposure +0.49, Shadows -20",
                "2. \"Velmo: face\" (made by you): Face Skin 1 + minus brush; no adjustments [switched off] "
                "[AI part not computed yet]",
                "3. \"Mask 3\" (the photographer's: sliders only): ; Hue +90",
                "[masks are switched off in Lightroom]",
            }));
  EXPECT_EQ(state_lines(parse("{}"), {}, std::nullopt), std::vector<std::string>{"Masks: none."});
  EXPECT_EQ(state_lines(parse(R"({"MaskGroupBasedCorrections": {}})"), {}, std::nullopt),
            std::vector<std::string>{"Masks: none."});
}

TEST(Reading, NamesAndIdentifiers) {
  const std::string forty(40, 'a');
  EXPECT_EQ(mask_name("  brighten the face  "), "Velmo: brighten the face");
  EXPECT_EQ(mask_name(" \n "), "Velmo: mask");
  EXPECT_EQ(mask_name(forty), "Velmo: " + forty);
  EXPECT_EQ(mask_name(forty + "bcdef"), "Velmo: " + forty + "\u2026");
  // Characters, not bytes.
  const std::string accents = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  EXPECT_EQ(mask_name(accents + accents + accents + accents + "x"), "Velmo: " + accents + accents + accents + accents + "\u2026");

  velmo::uuid::SeededSource a(7), b(7);
  const std::string dashed = uuid(a);
  const std::string compact = uuid_v4(a);
  EXPECT_EQ(dashed.size(), 36u);
  EXPECT_EQ(compact.size(), 32u);
  EXPECT_EQ(dashed[14], '4');
  EXPECT_EQ(dashed.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(compact.find_first_of("abcdef-"), std::string::npos);
  EXPECT_EQ(dashed, uuid(b));
  EXPECT_NE(uuid(), uuid());
  EXPECT_EQ(uuid_v4().size(), 32u);
}

}  // namespace
}  // namespace velmo_core::masks
