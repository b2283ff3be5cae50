// The fake service as scripts/run runs it (the fake-service program), for a window run by hand:
// the road model answers agent calls as a priced model, and each answer's cost is taken from the
// credits of the account that asked; account checks without a token are refused, so that the
// window offers Sign in; every device sign-in is granted at its second poll, however often the
// window signs out and in again; each account's month ends with the current calendar month; the
// signed-in devices are kept in a file, so that a window that signed in before is still signed
// in after a restart; and the update manifest names this build's own version, so no update is
// offered.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"

namespace velmo::testing {

// The model the run's answers come from: one with a price, so that turns cost credits.
inline constexpr const char* kRunModel = "claude-sonnet-5-5";

// Sets the service and its web host up so; `accounts_file` empty: the devices are not kept. The
// month ends follow `clock`'s date. The clock and the web host must outlive the service.
void serve_for_run(FakeService& service, FakeWeb& web, const std::string& accounts_file,
                   const velmo::Clock& clock = velmo::system_clock());

// What an answer stream costs in micro-credits: the price of its model and usage (one dollar is
// 100 credits); 0 for a model without a price.
std::int64_t answer_cost(const std::string& stream);

}  // namespace velmo::testing
