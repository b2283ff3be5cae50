// The agent's tool inputs as the model writes them, for all five tools: any JSON value reads as a
// call with a label, or as a reason for the model. A develop batch read is written back in the
// tool's form and reads back the same call; it is validated against the catalogue on a raw photo
// in colour, one in black and white and a rendered one (a profile it names found among two
// installed presets): a refusal gives its problems, an accepted batch finite settings and at
// least one change, and the same batch on the photo as it then is changes nothing more. Spots to
// measure are validated and read on a small picture: each patch lies within it and each reading
// writes back as it reads.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_core/agent/tools.h"
#include "velmo_core/edit.h"
#include "velmo_core/measure.h"
#include "velmo_core/params.h"
#include "velmo_core/photo.h"
#include "velmo_core/profiles.h"
#include "velmo_core/rgb.h"

namespace velmo::fuzz {

namespace {

namespace edit = velmo_core::edit;
namespace measure = velmo_core::measure;
namespace photo = velmo_core::photo;
namespace profiles = velmo_core::profiles;
namespace tools = velmo_core::agent::tools;
using Json = nlohmann::json;

const char* kVivid = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF>
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:PresetType="Look" crs:UUID="A1B2" crs:SupportsAmount="True" crs:Contrast2012="+20">
   <crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Vivid</rdf:li></rdf:Alt></crs:Name>
   <crs:Group><rdf:Alt><rdf:li xml:lang="x-default">Artistic</rdf:li></rdf:Alt></crs:Group>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

const char* kMono = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF>
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:PresetType="Look" crs:UUID="M0N0" crs:ConvertToGrayscale="True">
   <crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Mono Deep</rdf:li></rdf:Alt></crs:Name>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

// Two presets installed in a folder of their own, scanned as the program scans its folders.
const std::vector<profiles::Profile>& installed() {
  static const std::vector<profiles::Profile> list = [] {
    const std::string folder = scratch("profiles");
    write_file(folder + "/vivid.xmp", kVivid);
    write_file(folder + "/mono.xmp", kMono);
    return profiles::scan({profiles::Dir{folder, profiles::Source::Photographer}});
  }();
  return list;
}

const std::vector<photo::PhotoModel>& photos() {
  static const std::vector<photo::PhotoModel> models = [] {
    std::vector<photo::PhotoModel> out;
    for (const auto* dump : {&photo::defaults::RAW, &photo::defaults::MONOCHROME, &photo::defaults::RENDERED}) {
      auto model = photo::PhotoModel::from_dump(dump->get());
      check(model.has_value(), "a default dump is a photo");
      out.push_back(std::move(*model));
    }
    return out;
  }();
  return models;
}

// What the editor looks up before it validates a batch: the profile named, on this photo.
edit::Context context_for(const photo::PhotoModel& model, const edit::EditRequest& request) {
  edit::Context context;
  auto name = request.profile_name();
  if (!name) return context;
  if (text::ascii_iequals(*name, "original")) {
    if (const Json* look = model.look())
      context.profile = velmo::Result<edit::ProfileChoice, std::string>(edit::ProfileChoice::from_look(*look));
    else
      context.profile = velmo::Result<edit::ProfileChoice, std::string>(Err(std::string("no profile table")));
    return context;
  }
  auto found = profiles::find(installed(), *name);
  if (!found)
    context.profile = velmo::Result<edit::ProfileChoice, std::string>(Err(std::move(found).error()));
  else
    context.profile = edit::ProfileChoice::from_profile(**found, model.look());
  return context;
}

bool finite_numbers(const Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& e : v)
      if (!finite_numbers(e)) return false;
  return true;
}

std::string describe(const std::vector<edit::Problem>& problems) { return edit::describe_problems(problems); }

void validate_on(const photo::PhotoModel& model, const edit::EditRequest& request) {
  auto valid = edit::validate_with(model, request, context_for(model, request));
  if (!valid) {
    check(!valid.error().empty(), "a refused batch has problems");
    // A problem's subject is the name as the model gave it, which may be empty; its reason never is.
    for (const auto& p : valid.error()) check(!p.message.empty(), "a problem says why", describe(valid.error()));
    return;
  }
  check(!valid->changes.empty(), "an accepted batch changes something");
  check(valid->settings.is_object() && !valid->settings.empty(), "an accepted batch has settings to send");
  check(finite_numbers(valid->settings), "the settings sent are finite", json::dump(valid->settings));

  // The same batch on the photo as the write leaves it: already in effect. (A profile and its
  // amount, and curves, are decided against the photo's Look and curves, which the write
  // replaces; only batches of plain adjustments are looked at again.)
  if (request.profile_name() || !request.curves.empty()) return;
  for (const auto& a : request.adjustments)
    if (velmo_core::params::normalize(a.name) == velmo_core::params::normalize("Profile Amount")) return;
  Json after = model.settings;
  after.update(valid->settings);
  auto written = photo::PhotoModel::from_dump(after);
  check(written.has_value(), "a photo with the settings sent is a photo");
  written->kind = model.kind;
  auto again = edit::validate_with(*written, request, {});
  check(!again && again.error().size() == 1 && again.error()[0].subject == "batch",
        "a batch written is already in effect",
        json::dump(valid->settings) + "\n" + (again ? json::dump(again->settings) : describe(again.error())));
}

// The batch in the tool's own form.
Json written_input(const tools::ToolCall::Apply& call) {
  Json adjustments = Json::array();
  for (const auto& a : call.request.adjustments) adjustments.push_back({{"name", a.name}, {"value", a.value}});
  Json curves = Json::array();
  for (const auto& c : call.request.curves) {
    Json points = Json::array();
    for (const auto& p : c.points) points.push_back({{"x", p.x}, {"y", p.y}});
    curves.push_back({{"channel", c.channel}, {"points", points}});
  }
  return {{"description", call.description},
          {"profile", call.request.profile.value_or("")},
          {"adjustments", adjustments},
          {"curves", curves}};
}

void apply(const tools::ToolCall& call) {
  const auto* batch = call.get<tools::ToolCall::Apply>();
  check(batch != nullptr, "apply_develop_settings gives a develop batch");
  const Json input = written_input(*batch);
  auto again = tools::parse(tools::kApplyTool, input);
  check(again.has_value(), "a batch written back reads", json::dump(input));
  check(tools::summary(*again) == tools::summary(call), "a batch written back reads as the same call", json::dump(input));
  check(json::dump(written_input(*again->get<tools::ToolCall::Apply>())) == json::dump(input),
        "a batch written back reads back the same", json::dump(input));
  for (const auto& model : photos()) validate_on(model, batch->request);
}

velmo_core::RgbImage picture() {
  velmo_core::RgbImage image(64, 48);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 3];
      p[0] = std::uint8_t(x * 4);
      p[1] = std::uint8_t(y * 5);
      p[2] = std::uint8_t(x == y ? 255 : 0);
    }
  return image;
}

void spots(const tools::ToolCall& call) {
  const auto* m = call.get<tools::ToolCall::Measure>();
  check(m != nullptr, "measure gives spots");
  static const velmo_core::RgbImage render = picture();
  auto measured = measure::measure(render, m->spots);
  check(measured.has_value() == measure::validate(m->spots).has_value(), "spots are read exactly when they are valid");
  if (!measured) {
    check(!measured.error().empty(), "refused spots say why");
    return;
  }
  check(measured->size() == m->spots.size(), "every spot is read");
  for (std::size_t i = 0; i < m->spots.size(); ++i) {
    const auto patch = measure::patch_of(m->spots[i], render.width, render.height);
    check(patch.side >= 1 && patch.left + patch.side <= render.width && patch.top + patch.side <= render.height,
          "a patch lies within the picture", m->spots[i].label);
    const measure::Reading& r = (*measured)[i].reading;
    check(!(*measured)[i].closeup.empty(), "a spot has its close-up");
    const std::string written = r.to_json();
    auto read = measure::Reading::from_json_text(written);
    check(read.has_value() && read->to_json() == written, "a reading writes back as it reads", written);
    (void)r.for_model(i + 1);
    check(!r.short_text().empty(), "a reading has its line");
  }
}

}  // namespace

void one(std::string_view data) {
  auto input = json::parse(data, json::Repeated::LastWins);
  if (!input) return;
  for (std::string_view name : tools::kToolNames) {
    auto call = tools::parse(name, *input);
    if (!call) {
      check(!call.error().empty(), "a refused call says why");
      continue;
    }
    check(!tools::summary(*call).empty(), "a call has a label");
    if (name == tools::kApplyTool) apply(*call);
    if (name == tools::kMeasureTool) spots(*call);
  }
  auto unknown = tools::parse("Crop", *input);
  check(!unknown && unknown.error().find("\"Crop\"") != std::string::npos, "an unknown tool is named");
}

}  // namespace velmo::fuzz
