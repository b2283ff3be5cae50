// Texts the agent adds to what the service's system prompt says: the profiles that the model may
// choose for a raw file.
#pragma once

#include <string>
#include <vector>

#include "velmo_core/profiles.h"

namespace velmo_core::agent::prompt {

// "Profiles you can choose on a raw file (by name):\n" and the compact listing of the profiles
// (photographer's groups of more than two names cut short).
std::string profile_listing(const std::vector<profiles::Profile>& profiles);

}  // namespace velmo_core::agent::prompt
