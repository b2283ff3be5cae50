// The fake service as scripts/run runs it (the fake-service program), for a window run by hand:
// the road model answers agent calls; account checks without a token are refused, so that the
// window offers Sign in; a device sign-in is granted at its second poll; the signed-in devices are
// kept in a file, so that a window that signed in before is still signed in after a restart; and
// the update manifest names this build's own version, so no update is offered.
#pragma once

#include <string>

#include "testing/fake_service.h"
#include "testing/fake_web.h"

namespace velmo::testing {

// Sets the service and its web host up so; `accounts_file` empty: the devices are not kept.
void serve_for_run(FakeService& service, FakeWeb& web, const std::string& accounts_file);

}  // namespace velmo::testing
