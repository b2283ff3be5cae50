/*
 * Checks the compact profile listing for a photographer's group longer than two names and for an
 * empty profile list.
 */
#include "velmo_core/agent/prompt.h"

#include <gtest/gtest.h>

namespace velmo_core::agent::prompt {
namespace {

// Builds a test profile whose uuid is "group/name", so each profile in a test list gets a distinct
// uuid.
profiles::Profile profile(std::string name, std::string group, profiles::Source source) {
  profiles::Profile p;
  p.name = std::move(name);
  p.group = std::move(group);
  p.uuid = p.group + "/" + p.name;
  p.source = source;
  return p;
}

TEST(Prompt, ProfileListingCutsThePhotographersGroupsAfterTwoNames) {
  const std::vector<profiles::Profile> list{profile("Adobe Color", "Profiles", profiles::Source::Adobe),
                                            profile("Film 1", "Films", profiles::Source::Photographer),
                                            profile("Film 2", "Films", profiles::Source::Photographer),
                                            profile("Film 3", "Films", profiles::Source::Photographer)};
  // The three photographer profiles in "Films" exceed the cut of two, so the listing shows the
  // group's count (3), the first two names and an ellipsis, while the Adobe group is left whole.
  EXPECT_EQ(profile_listing(list),
            "Profiles you can choose on a raw file (by name):\n"
            "Adobe's: Profiles: Adobe Color.\n"
            "The photographer's: Films (3): Film 1, Film 2, \u2026.");
  // An empty list still gets the header line, followed by the no-profiles sentence.
  EXPECT_EQ(profile_listing({}),
            "Profiles you can choose on a raw file (by name):\nNo profiles were found on this computer.");
}

}  // namespace
}  // namespace velmo_core::agent::prompt
