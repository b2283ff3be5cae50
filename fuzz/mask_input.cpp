// Masks from both sides: the local-adjustment tool's input as the model writes it, planned on a
// photo with two masks, and a photo's develop settings of any shape as the plug-in reports them,
// listed, described and planned on. A mask created is listed afterwards under its id.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/uuid.h"
#include "fuzz/fuzz.h"
#include "velmo_core/agent/tools.h"
#include "velmo_core/masks.h"

namespace velmo::fuzz {

namespace {

namespace crop = velmo_core::crop;
namespace masks = velmo_core::masks;
namespace tools = velmo_core::agent::tools;
using Json = nlohmann::json;

// Develop settings with two mask groups, one with an image mask and one with a circular gradient,
// so every tool call is planned against masks that already exist.
const char* kMasked = R"({
  "EnableMaskGroupBasedCorrections": true,
  "MaskGroupBasedCorrections": [
    {"CorrectionID": "SKY-ID", "CorrectionName": "Sky", "LocalExposure2012": 0.25,
     "CorrectionMasks": [{"What": "Mask/Image", "MaskName": "Sky 1", "MaskDigest": "D1"}]},
    {"CorrectionID": "AGENT-ID", "CorrectionName": "Velmo: warm the face", "LocalTemperature": 0.1,
     "CorrectionMasks": [{"What": "Mask/CircularGradient", "Left": 0.4, "Right": 0.6, "Top": 0.3, "Bottom": 0.5}]}
  ]
})";

// The ids handed to plan and list as masks already made; it names the second group of kMasked, so
// the two groups differ in being made or not.
const std::vector<std::string> kMade{"AGENT-ID"};

// Plans one request on the settings and, when the plan succeeds, lists the settings it leads to;
// ids for new masks come from a source seeded with 7.
void plan_on(const Json& settings, const std::optional<crop::Geometry>& geometry, const masks::LocalRequest& request) {
  uuid::SeededSource ids(7);
  auto planned = masks::plan(settings, geometry, request, kMade, "fuzz", ids);
  if (!planned) {
    check(!planned.error().empty(), "a refused plan gives its problems");
    return;
  }
  const Json& planned_settings = planned->edit.settings;
  check(planned_settings.is_object() && planned_settings.contains("MaskGroupBasedCorrections"),
        "a plan sets the masks");
  // The plan's settings are laid over the original ones, as an edit would be; settings that are
  // not an object start from an empty object, since nlohmann's update throws on a non-object.
  Json after = settings.is_object() ? settings : Json::object();
  after.update(planned_settings);
  // The id of a mask the plan created joins the made list, so the listing can mark that mask as
  // made.
  std::vector<std::string> made = kMade;
  if (planned->made) made.push_back(*planned->made);
  auto listed = masks::list(after, made, geometry);
  (void)masks::state_lines(after, made, geometry);
  // The listing is checked only for a Create that gave back an id.
  if (planned->made && request.action == masks::Action::Create) {
    bool found = false;
    for (const auto& m : listed) found = found || (m.id == *planned->made && m.made);
    check(found, "a created mask is listed as made", velmo::json::dump(after));
  }
}

}  // namespace

void one(std::string_view data) {
  auto value = velmo::json::parse(data, velmo::json::Repeated::LastWins);
  if (!value) return;
  // Everything below runs once without a crop and once with one.
  const std::optional<crop::Geometry> geometries[] = {
      std::nullopt, crop::Geometry{0.1, 0.1, 0.9, 0.9, 5, 6000, 4000, 1}};

  // The tool's input, on a photo with two masks.
  if (auto call = tools::parse(tools::kLocalTool, *value)) {
    check(!tools::summary(*call).empty(), "a call has a label");
    const auto* local = call->get<tools::ToolCall::Local>();
    check(local != nullptr, "the tool gives a local call");
    // The text is fixed and valid, so this parse cannot throw.
    const Json masked = Json::parse(kMasked);
    for (const auto& g : geometries) plan_on(masked, g, local->request);
  } else {
    check(!call.error().empty(), "a refused call says why");
  }

  // The value as a photo's develop settings.
  for (const auto& g : geometries) {
    (void)masks::list(*value, kMade, g);
    (void)masks::state_lines(*value, kMade, g);
  }
  (void)masks::transformed(*value);
  // Against an empty earlier set, every fingerprint read counts as a change.
  auto prints = masks::ai_fingerprints(*value);
  (void)masks::fingerprint_changes({}, prints);
  (void)masks::ai_results(*value, "SKY-ID");

  // Three fixed requests (a create with two components, an adjust and a remove) are planned on the
  // fuzzed value, so plan sees settings of any shape and not only kMasked.
  masks::LocalRequest create;
  create.components.push_back(masks::Component{"radial", "", 0.2, 0.2, 0.6, 0.7, 50, false, false});
  create.components.push_back(masks::Component{"sky", "", 0, 0, 0, 0, 0, false, true});
  create.adjustments = {{"Exposure", 0.5}, {"Temp", -10}};
  masks::LocalRequest adjust;
  adjust.action = masks::Action::Adjust;
  adjust.mask = "1";
  adjust.adjustments = {{"Exposure", -0.25}};
  masks::LocalRequest remove;
  remove.action = masks::Action::Remove;
  remove.mask = "2";
  // Each request is planned under each geometry, giving six plans for each input.
  for (const auto& g : geometries)
    for (const auto* request : {&create, &adjust, &remove}) plan_on(*value, g, *request);
}

}  // namespace velmo::fuzz
