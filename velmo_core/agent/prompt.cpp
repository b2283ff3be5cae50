#include "velmo_core/agent/prompt.h"

namespace velmo_core::agent::prompt {

namespace {
// Groups of the photographer's own profiles longer than this are cut to their first names.
constexpr std::size_t SHORT_RUN = 2;
}  // namespace

std::string profile_listing(const std::vector<profiles::Profile>& profiles) {
  return "Profiles you can choose on a raw file (by name):\n" + profiles::listing(profiles, SHORT_RUN);
}

}  // namespace velmo_core::agent::prompt
