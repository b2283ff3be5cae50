#include "testing/run_service.h"

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "testing/road_model.h"

namespace velmo::testing {

void serve_for_run(FakeService& service, FakeWeb& web, const std::string& accounts_file) {
  using Step = FakeWeb::Step;
  using Outcome = FakeWeb::Outcome;
  web.script_polls({Step(Outcome::Pending), Step(Outcome::Granted)});
  web.require_sign_in(true);
  if (!accounts_file.empty()) web.keep_accounts_in(accounts_file);
  FakeWeb::Manifest manifest;
  manifest.body = nlohmann::json{{"mac", {{"version", velmo::kVersion}}}}.dump();
  web.publish_manifest(manifest);
  serve_road_model(service);
}

}  // namespace velmo::testing
