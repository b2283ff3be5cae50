// A small deterministic model for the fake service's agent route, so that a whole turn can be
// run and watched without a real model: a few rules over the photographer's last message, each
// answered with streamed text and the matching tool call, and a closing text once the tool's
// result comes back (or what went wrong, when the tool failed). Values are worked out from the
// photo's state that the agent sends with the message, so that asking twice changes the photo
// twice. It is a test peer, not a product feature.
//
//   "measure"                          measure: one spot on the sky
//   "what would you" / "suggest"       measure: sky, tree and meadow, then what it would change
//   "black and white" / "monochrome"   apply_develop_settings: Black and White, Contrast +15
//   "crop" / "straighten" / "level"    crop: level the horizon and crop a little tighter (or to 3:2)
//   "sky"                              local_adjustment: a sky mask, darker, bluer, more saturated
//   "subject" / "stand out"            local_adjustment: a subject mask, lighter, with more contrast
//   "brighter" / "darker" / "warmer" / "cooler" (any of them together)
//                                      apply_develop_settings: Exposure +-0.5, Temp +-500 K
//   anything else                      a sentence saying what it can do
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_service.h"

namespace velmo::testing {

// The stream that answers one agent call whose request body is `body` (the service's request:
// {"messages": [...], ...}), as the model `model`. A body that is not JSON gets the sentence
// saying what it can do.
std::string road_answer(const std::string& body, const std::string& model = "claude-test");

// Routes the service's agent calls to road_answer.
void serve_road_model(FakeService& service);

}  // namespace velmo::testing
