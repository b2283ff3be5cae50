/*
 * Sets up the fake service for a hand-run window: serve_for_run scripts the web host and routes
 * agent calls to the road model, and answer_cost prices each streamed answer so the route can
 * charge the caller for it.
 */
#include "testing/run_service.h"

#include <nlohmann/json.hpp>

#include "anthropic/pricing.h"
#include "base/version.h"
#include "testing/road_model.h"

namespace velmo::testing {

// Reads the model name from message_start and token counts from message_start's usage, then from
// any message_delta usage. A later count replaces an earlier one only for the keys it carries.
// Lines that do not parse as objects are skipped, since parse is called with exceptions off.
std::int64_t answer_cost(const std::string& stream) {
  using nlohmann::json;
  std::string model;
  anthropic::types::Usage usage;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t end = stream.find('\n', at);
    if (end == std::string::npos) end = stream.size();
    const std::string_view line(stream.data() + at, end - at);
    at = end + 1;
    if (line.rfind("data: ", 0) != 0) continue;
    const json data = json::parse(line.substr(6), nullptr, false);
    if (!data.is_object()) continue;
    const json* counts = nullptr;
    if (data.value("type", "") == "message_start" && data.contains("message") && data["message"].is_object()) {
      model = data["message"].value("model", "");
      if (data["message"].contains("usage")) counts = &data["message"]["usage"];
    } else if (data.value("type", "") == "message_delta" && data.contains("usage")) {
      counts = &data["usage"];
    }
    if (!counts || !counts->is_object()) continue;
    usage.input_tokens = counts->value("input_tokens", usage.input_tokens);
    usage.output_tokens = counts->value("output_tokens", usage.output_tokens);
  }
  const auto micro_dollars = anthropic::pricing::cost(model, usage);
  // Pricing returns micro-dollars; one dollar is 100 credits, so multiplying by 100 gives
  // micro-credits (3 micro-dollars cost 300 micro-credits).
  return micro_dollars ? static_cast<std::int64_t>(*micro_dollars) * 100 : 0;
}

void serve_for_run(FakeService& service, FakeWeb& web, const std::string& accounts_file,
                   const velmo::Clock& clock) {
  using Step = FakeWeb::Step;
  using Outcome = FakeWeb::Outcome;
  // Every code's polls run Pending then Granted, so each sign-in is granted at its second poll.
  web.script_polls_of_every_code({Step(Outcome::Pending), Step(Outcome::Granted)});
  web.require_sign_in(true);
  web.bill_monthly(clock);
  if (!accounts_file.empty()) web.keep_accounts_in(accounts_file);
  FakeWeb::Manifest manifest;
  manifest.body = nlohmann::json{{"mac", {{"version", velmo::kVersion}}}}.dump();
  web.publish_manifest(manifest);
  // The route keeps a reference to web, which is why the web host must outlive the service.
  service.route("POST", "/v1/agent/messages", [&web](const RecordedRequest& request) {
    std::string stream = road_answer(request.body, kRunModel);
    const auto auth = request.header("authorization");
    // The whole answer is built before charging. Only an authorization header beginning "Bearer "
    // is charged, and substr(7) takes the token after that prefix.
    if (auth && auth->rfind("Bearer ", 0) == 0) web.charge(auth->substr(7), answer_cost(stream));
    return Reply::sse(std::move(stream));
  });
}

}  // namespace velmo::testing
