// A small deterministic model for the fake service's agent route, so that a whole turn can be
// run and watched without a real model: a few rules over the photographer's last message, each
// answered with streamed text and the matching tool call, and a closing sentence once the tool's
// result comes back. It is a test peer, not a product feature.
//
//   "brighter" / "lighter"     apply_develop_settings: Exposure +0.5
//   "darker"                   apply_develop_settings: Exposure -0.5
//   "warmer"                   apply_develop_settings: Temperature 5600
//   "crop" with "3:2"          crop: applied at 3:2
//   "measure" / "sky"          measure: one spot on the sky
//   anything else              a sentence saying what it can do
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_service.h"

namespace velmo::testing {

// The stream that answers one agent call whose request body is `body` (the service's request:
// {"messages": [...], ...}). A body that is not JSON gets the fallback sentence.
std::string road_answer(const std::string& body);

// Routes the service's agent calls to road_answer.
void serve_road_model(FakeService& service);

}  // namespace velmo::testing
