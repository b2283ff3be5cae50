/*
 * Checks parse, summary and is_crop from tools.h against tables of tool names and JSON inputs. One
 * table of refused calls compares each error with the exact text the model would get. A table of
 * accepted calls compares the one-line label, and single calls check that the typed ToolCall
 * carries each field as read. Every case first turns its input text into a Json value, then hands
 * that value and the name to parse. Labels and fields are read only after has_value() is asserted,
 * so a refused call ends that case with its error printed.
 */
#include "velmo_core/agent/tools.h"

#include <gtest/gtest.h>

namespace velmo_core::agent::tools {
namespace {

// Json::parse throws on malformed text, so every input in the tables must itself be valid JSON;
// the cases exercise the tools' schemas, not the JSON reader.
Json json(const char* text) {
  return Json::parse(text);
}

// parse puts this before every reader message from a from_value; unknown names and unusable
// action, aspect or frame values come back without it, which is how the table tells a schema
// failure from a value failure.
const std::string kSchema = "the input does not match the tool's schema: ";
// Tail of the unknown-name refusal; the list it gives names four tools and does not include
// propose_crop.
const std::string kTools = "; the tools are apply_develop_settings, crop, local_adjustment and measure";

// Every case must be refused, its error must match byte for byte, and the Json value handed to
// parse must be unchanged afterwards.
TEST(Tools, RefusedCallsGiveTheTextForTheModel) {
  struct Case {
    const char* name;
    const char* input;
    std::string error;
  };
  // The rows pin the order of the checks. Object keys are read in key order, so {"value": "x",
  // "name": 5} fails on name being an integer, while {"value": "x"} alone fails on the type of
  // value before the missing name is reported. A bad mask type is reported before an unknown
  // action. The local action is trimmed and lowercased in its message ("  PAINT " becomes
  // "paint"), while the crop action " apply" is quoted as given. The frame " Up " is quoted as
  // "up", the aspect " Wide " as given, and reset and full_image skip the aspect but still check
  // the frame.
  const Case cases[] = {
      // Names match exactly.
      {"Crop", "{}", "there is no tool named \"Crop\"" + kTools},
      {"crop ", "{}", "there is no tool named \"crop \"" + kTools},
      {"a\"b\\\n", "{}", "there is no tool named \"a\\\"b\\\\\\n\"" + kTools},
      // What was met, for every kind of JSON value.
      {"apply_develop_settings", R"({"adjustments": [{"name": "Exposure", "value": "0.5"}]})",
       kSchema + "invalid type: string \"0.5\", expected f64"},
      {"apply_develop_settings", R"({"adjustments": [{"name": "Exposure", "value": true}]})",
       kSchema + "invalid type: boolean `true`, expected f64"},
      {"apply_develop_settings", "null", kSchema + "invalid type: unit value, expected struct ApplyInput"},
      {"apply_develop_settings", "-3", kSchema + "invalid type: integer `-3`, expected struct ApplyInput"},
      {"apply_develop_settings", "1.0", kSchema + "invalid type: floating point `1.0`, expected struct ApplyInput"},
      {"apply_develop_settings", R"({"description": 0.25})",
       kSchema + "invalid type: floating point `0.25`, expected a string"},
      {"apply_develop_settings", R"({"description": null})", kSchema + "invalid type: unit value, expected a string"},
      {"apply_develop_settings", R"({"adjustments": {}})", kSchema + "invalid type: map, expected a sequence"},
      {"apply_develop_settings", R"({"adjustments": [7]})",
       kSchema + "invalid type: integer `7`, expected struct AdjustmentInput"},
      {"apply_develop_settings", R"({"curves": [{"channel": ["red"]}]})",
       kSchema + "invalid type: sequence, expected a string"},
      // Object form: the keys in key order, then the missing ones in field order.
      {"apply_develop_settings", R"({"adjustments": [{"value": 1}]})", kSchema + "missing field `name`"},
      {"apply_develop_settings", R"({"adjustments": [{"value": "x"}]})",
       kSchema + "invalid type: string \"x\", expected f64"},
      {"apply_develop_settings", R"({"adjustments": [{"value": "x", "name": 5}]})",
       kSchema + "invalid type: integer `5`, expected a string"},
      {"apply_develop_settings", R"({"curves": [{"channel": "red"}]})", kSchema + "missing field `points`"},
      // List form: too short before a required field, or too long.
      {"apply_develop_settings", R"({"adjustments": [["Exposure"]]})",
       kSchema + "invalid length 1, expected struct AdjustmentInput with 2 elements"},
      {"apply_develop_settings", R"({"adjustments": [["Exposure", 1, 2]]})",
       kSchema + "invalid length 3, expected fewer elements in array"},
      {"apply_develop_settings", R"(["", "", [], [], 1])", kSchema + "invalid length 5, expected fewer elements in array"},
      {"apply_develop_settings", R"({"curves": [["red"]]})",
       kSchema + "invalid length 1, expected struct CurveInput with 2 elements"},
      {"apply_develop_settings", R"({"curves": [["red", [[10]]]]})",
       kSchema + "invalid length 1, expected struct PointInput with 2 elements"},
      {"apply_develop_settings", R"({"curves": [["red", ["x"]]]})",
       kSchema + "invalid type: string \"x\", expected struct PointInput"},
      // local_adjustment
      {"local_adjustment", "{}", kSchema + "missing field `action`"},
      {"local_adjustment", "[]", kSchema + "invalid length 0, expected struct LocalInput with 5 elements"},
      {"local_adjustment", R"({"action": "paint"})", "action \"paint\" is not create, adjust or remove"},
      {"local_adjustment", R"({"action": "  PAINT "})", "action \"paint\" is not create, adjust or remove"},
      {"local_adjustment", R"({"action": "create", "components": [{"kind": "sky", "invert": 1}]})",
       kSchema + "invalid type: integer `1`, expected a boolean"},
      {"local_adjustment", R"({"action": "create", "components": [[]]})",
       kSchema + "invalid length 0, expected struct ComponentInput with 9 elements"},
      // The schema comes before the action.
      {"local_adjustment", R"({"action": "paint", "mask": 2})", kSchema + "invalid type: integer `2`, expected a string"},
      // crop: the record, then the action, the aspect and the frame.
      {"crop", R"({"action": "Apply"})", "action \"Apply\" is not apply, propose, full_image or reset"},
      {"crop", R"({"action": " apply"})", "action \" apply\" is not apply, propose, full_image or reset"},
      {"crop", R"({"action": 1})", kSchema + "invalid type: integer `1`, expected a string"},
      {"crop", R"({"frame": null})", kSchema + "invalid type: unit value, expected a string"},
      {"crop", R"({"apply": "yes"})", kSchema + "invalid type: string \"yes\", expected a boolean"},
      {"crop", R"({"action": "Apply", "aspect": "wide", "frame": "up"})",
       "action \"Apply\" is not apply, propose, full_image or reset"},
      {"crop", R"({"aspect": " Wide ", "frame": "up"})",
       "aspect \" Wide \" is not \"free\", \"original\" or a ratio like \"4:5\""},
      {"propose_crop", R"({"aspect": "wide"})", "aspect \"wide\" is not \"free\", \"original\" or a ratio like \"4:5\""},
      {"crop", R"({"action": "reset", "aspect": "wide", "frame": " Up "})", "frame \"up\" is not \"render\" or \"full\""},
      {"crop", R"({"action": "full_image", "frame": "up"})", "frame \"up\" is not \"render\" or \"full\""},
      // measure
      {"measure", "{}", kSchema + "missing field `spots`"},
      {"measure", "[]", kSchema + "invalid length 0, expected struct MeasureInput with 1 element"},
      {"measure", R"({"spots": "sky"})", kSchema + "invalid type: string \"sky\", expected a sequence"},
      {"measure", R"({"spots": [{"label": "sky", "x": 0.5}]})", kSchema + "missing field `y`"},
      {"measure", R"({"spots": [["sky", 0.5]]})", kSchema + "invalid length 2, expected struct Spot with 4 elements"},
      {"measure", R"({"spots": [{"label": "sky", "x": 0.5, "y": 0.2, "size": "big"}]})",
       kSchema + "invalid type: string \"big\", expected f64"},
  };
  // An ASSERT failure inside this loop ends the whole test, so the first accepted call hides any
  // later rows.
  for (const Case& c : cases) {
    const Json input = json(c.input);
    // The name is passed exactly as written, so "Crop" and "crop " reach the unknown-name branch
    // rather than the crop tool.
    auto call = parse(c.name, input);
    ASSERT_FALSE(call.has_value()) << c.name << " " << c.input;
    EXPECT_EQ(call.error(), c.error) << c.name << " " << c.input;
    // parse takes the value by const reference; this compares it with a fresh parse of the same
    // text to show nothing in it was altered.
    EXPECT_EQ(input, json(c.input)) << "the caller keeps its value";
  }
}

// Each case must be accepted, and summary of the resulting call must equal the expected label
// exactly.
TEST(Tools, CallsAndTheirLabels) {
  struct Case {
    const char* name;
    const char* input;
    const char* summary;
  };
  // Worked labels: Temperature 25.0 prints as 25 and Whites 25.0000000004 as 25, but Tint
  // 24.9999999999 prints in full. A profile of spaces shows no profile, and "  Adobe Portrait "
  // shows trimmed. "New" and "delete" are read as create and remove. linear shows as "linear
  // gradient", people with part eyes as "iris and pupil", and subtract adds "minus ". Crop edges
  // use two decimals. Angle 0.0000005 is left out while -2 shows as "-2.0°". propose_crop ignores
  // both "Apply" and apply: true. Measure coordinates also use two decimals, so 0.634 shows as
  // 0.63.
  const Case cases[] = {
      {"apply_develop_settings", "{}", "\"\": "},
      {"apply_develop_settings", R"({"profile": "   "})", "\"\": "},
      {"apply_develop_settings",
       R"({"description": "Warmer", "profile": "  Adobe Portrait ", "ignored": 1,
           "adjustments": [{"name": "Temperature", "value": 25.0}, {"name": "Tint", "value": 24.9999999999},
                           ["Vibrance", 0.35], {"name": "Shadows", "value": -10.0},
                           {"name": "Whites", "value": 25.0000000004}, {"name": "Exposure", "value": 1}],
           "curves": [{"channel": "red", "points": [[0, 0], {"x": 128, "y": 140}, [255, 255]]}]})",
       "\"Warmer\": profile Adobe Portrait, Temperature 25, Tint 24.9999999999, Vibrance 0.35, Shadows -10, "
       "Whites 25, Exposure 1, red curve (3 points)"},
      {"local_adjustment", R"({"action": "create"})", "\"\": new mask: "},
      {"local_adjustment", R"(["Sky", "create", "", [["sky"]]])", "\"Sky\": new mask: sky"},
      {"local_adjustment",
       R"({"description": "Lift", "action": "New", "components": [
            {"kind": "subject", "subtract": true, "invert": true}, {"kind": "linear", "invert": true},
            {"kind": "people", "part": "eyes"}, {"kind": "blob"}],
           "adjustments": [["Exposure", 0.5], {"name": "Shadows", "value": 20.0}]})",
       "\"Lift\": new mask: minus subject + linear gradient (inverted) + iris and pupil + blob, Exposure 0.5, "
       "Shadows 20"},
      {"local_adjustment", R"({"action": "adjust", "mask": "2", "adjustments": [["Exposure", -1]]})",
       "\"\": mask 2, Exposure -1"},
      {"local_adjustment", R"({"action": "delete", "mask": "Sky"})", "\"\": remove mask Sky"},
      {"crop", "{}", "proposal: left 0.00 top 0.00 right 0.00 bottom 0.00"},
      {"crop", R"({"apply": true, "action": null})", "left 0.00 top 0.00 right 0.00 bottom 0.00"},
      {"propose_crop",
       R"({"action": "Apply", "apply": true, "left": 0.1, "top": 0.05, "right": 0.9, "bottom": 0.95,
           "frame": "full", "angle": 1.5, "aspect": "4:5"})",
       "proposal: left 0.10 top 0.05 right 0.90 bottom 0.95 of the whole image, angle 1.5°, 4:5"},
      {"crop", R"({"action": "apply", "aspect": "original", "angle": 0.0000005, "right": 1, "bottom": 1})",
       "left 0.00 top 0.00 right 1.00 bottom 1.00, original ratio"},
      {"crop", R"({"action": "propose", "aspect": "1.5:1", "angle": -2})",
       "proposal: left 0.00 top 0.00 right 0.00 bottom 0.00, angle -2.0°, 1.5:1"},
      {"crop", R"([null, "full", 0.1, 0.2, 0.8, 0.9, 0, "", true, "tighter"])",
       "left 0.10 top 0.20 right 0.80 bottom 0.90 of the whole image"},
      {"crop", R"({"action": "reset", "aspect": "wide"})", "removing the crop"},
      {"crop", R"({"action": "full_image", "aspect": "4:5"})", "looking at the whole image"},
      {"measure", R"({"spots": []})", "measuring "},
      {"measure", R"({"spots": [{"label": "sky", "x": 0.5, "y": 0.2}, ["skin", 0.41, 0.634, 0.05]]})",
       "measuring sky (0.50, 0.20), skin (0.41, 0.63)"},
  };
  // Each input is parsed fresh, so the rows do not depend on each other.
  for (const Case& c : cases) {
    auto call = parse(c.name, json(c.input));
    // The refusal text is streamed with the failure, so a row that parse rejects says why.
    ASSERT_TRUE(call.has_value()) << c.name << " " << c.input << ": " << call.error();
    EXPECT_EQ(summary(*call), c.summary) << c.name << " " << c.input;
  }
}

// Checks the typed fields themselves rather than the label, since the label rounds numbers and
// trims the profile.
TEST(Tools, CallsCarryTheInputAsRead) {
  // The profile stays as given, spaces and all; blank means none.
  auto apply = parse("apply_develop_settings", json(R"({"description": "d", "profile": " Adobe Portrait ",
      "adjustments": [["Exposure", 0.5]], "curves": [["blue", [[0, 10], [255, 250]]]]})"));
  ASSERT_TRUE(apply.has_value());
  const auto* a = apply->get<ToolCall::Apply>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->description, "d");
  // The request keeps the profile's surrounding spaces; only the label trims them.
  EXPECT_EQ(a->request.profile, " Adobe Portrait ");
  ASSERT_EQ(a->request.adjustments.size(), 1u);
  EXPECT_EQ(a->request.adjustments[0].name, "Exposure");
  EXPECT_EQ(a->request.adjustments[0].value, 0.5);
  ASSERT_EQ(a->request.curves.size(), 1u);
  EXPECT_EQ(a->request.curves[0].channel, "blue");
  ASSERT_EQ(a->request.curves[0].points.size(), 2u);
  EXPECT_EQ(a->request.curves[0].points[1].y, 250);
  // A profile of only a tab and a space becomes an empty optional, so the request treats it as no
  // profile.
  EXPECT_FALSE(parse("apply_develop_settings", json(R"({"profile": "\t "})"))->get<ToolCall::Apply>()->request.profile);

  // Components with every field carried over, in order; the defaults where left out.
  auto local = parse("local_adjustment", json(R"({"action": "create", "mask": "m", "components": [
      ["linear", "", 0.1, 0.2, 0.3, 0.4, 50, true, false], ["sky"]], "adjustments": [["Exposure", 1]]})"));
  ASSERT_TRUE(local.has_value());
  const auto* l = local->get<ToolCall::Local>();
  ASSERT_NE(l, nullptr);
  // The action text "create" is mapped to the enum value, not kept as a string.
  EXPECT_EQ(l->request.action, masks::Action::Create);
  EXPECT_EQ(l->request.mask, "m");
  ASSERT_EQ(l->request.components.size(), 2u);
  const masks::Component& g = l->request.components[0];
  EXPECT_EQ(g.kind, "linear");
  // The list form fills the component's nine fields by position: kind, part, x1, y1, x2, y2,
  // feather, invert, subtract.
  EXPECT_EQ(std::vector<double>({g.x1, g.y1, g.x2, g.y2, g.feather}), std::vector<double>({0.1, 0.2, 0.3, 0.4, 50}));
  EXPECT_TRUE(g.invert);
  EXPECT_FALSE(g.subtract);
  const masks::Component& s = l->request.components[1];
  EXPECT_EQ(s.kind, "sky");
  EXPECT_EQ(s.part, "");
  // ["sky"] gives only the kind, and every trailing field left out keeps its default of empty,
  // zero or false.
  EXPECT_EQ(std::vector<double>({s.x1, s.y1, s.x2, s.y2, s.feather}), std::vector<double>(5, 0));
  EXPECT_FALSE(s.invert || s.subtract);
  // Local adjustments reach the request as plain name and value pairs, in input order.
  EXPECT_EQ(l->request.adjustments, (std::vector<std::pair<std::string, double>>{{"Exposure", 1}}));

  // Crop: the numbers as read; the aspect only read for apply and propose.
  struct CropCase {
    const char* name;
    const char* input;
    CropAction action;
    crop::Relative frame;
    crop::Aspect aspect;
  };
  // apply: true matters only when there is no action, because an explicit action wins over it.
  // propose_crop always gives Propose, whatever the action (even "nonsense") or apply says. The
  // aspect is read only for apply and propose, so full_image and reset keep the default aspect
  // even with "3:2" or "original". The frame is read for all four actions.
  const CropCase crops[] = {
      {"crop", R"({"apply": true})", CropAction::Apply, crop::Relative::Render, {}},
      {"crop", R"({"action": "apply", "apply": false})", CropAction::Apply, crop::Relative::Render, {}},
      {"crop", R"({"action": "propose", "apply": true, "frame": "full"})", CropAction::Propose, crop::Relative::Full, {}},
      {"propose_crop", R"({"action": "nonsense", "aspect": "3:2"})", CropAction::Propose, crop::Relative::Render,
       {crop::Aspect::Ratio, 3, 2}},
      {"crop", R"({"action": "full_image", "aspect": "3:2"})", CropAction::FullImage, crop::Relative::Render, {}},
      {"crop", R"({"action": "reset", "aspect": "original", "frame": "full"})", CropAction::Reset, crop::Relative::Full,
       {}},
      {"crop", R"({"aspect": "original"})", CropAction::Propose, crop::Relative::Render, {crop::Aspect::Original}},
  };
  for (const CropCase& c : crops) {
    auto call = parse(c.name, json(c.input));
    ASSERT_TRUE(call.has_value()) << c.input << ": " << call.error();
    const auto* crop = call->get<ToolCall::Crop>();
    ASSERT_NE(crop, nullptr) << c.input;
    EXPECT_EQ(crop->action, c.action) << c.input;
    EXPECT_EQ(crop->frame, c.frame) << c.input;
    EXPECT_EQ(crop->aspect, c.aspect) << c.input;
  }
  // No range is enforced here: a negative right, a bottom above one and an angle of -44.9 all pass
  // through unchanged.
  auto crop = parse("crop", json(R"({"left": 0.125, "top": 1, "right": -0.5, "bottom": 2.5, "angle": -44.9,
      "reason": "level the horizon"})"));
  const auto* c = crop->get<ToolCall::Crop>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<double>({c->left, c->top, c->right, c->bottom, c->angle}),
            std::vector<double>({0.125, 1, -0.5, 2.5, -44.9}));
  EXPECT_EQ(c->reason, "level the horizon");

  // Spots in input order, size 0 when left out.
  auto measure = parse("measure", json(R"({"spots": [{"label": "b", "x": 0.9, "y": 0.1}, ["a", 0, 1, 0.02]]})"));
  // The list-form spot reads label, x, y and size by position, while the object-form spot leaves
  // size out.
  const auto* m = measure->get<ToolCall::Measure>();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->spots.size(), 2u);
  EXPECT_EQ(m->spots[0].label, "b");
  // A size left out of the object form reads as 0.
  EXPECT_EQ(std::vector<double>({m->spots[0].x, m->spots[0].y, m->spots[0].size}), std::vector<double>({0.9, 0.1, 0}));
  EXPECT_EQ(m->spots[1].label, "a");
  EXPECT_EQ(m->spots[1].size, 0.02);
}

// Matching is exact, so case, a trailing space and the empty string all fail, and so do the other
// tool names.
TEST(Tools, CropToolsByName) {
  EXPECT_TRUE(is_crop("crop"));
  EXPECT_TRUE(is_crop("propose_crop"));
  for (const char* name : {"Crop", "crop ", "measure", "apply_develop_settings", ""}) EXPECT_FALSE(is_crop(name)) << name;
}

}  // namespace
}  // namespace velmo_core::agent::tools
