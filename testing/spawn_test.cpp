// The tests' child runner: what a program wrote, and how it ended, reach the failure message of a
// test that checks it.
#include "testing/spawn.h"

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

TEST(Run, GivesTheStatusWhatTheProgramWroteAndTheSignalThatEndedIt) {
  const Environment env{{"PATH", "/usr/bin:/bin"}};
  const struct {
    const char* script;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo said; echo why >&2; exit 3", 3, "said\n", "why\n"},
      {"echo why >&2; kill -9 $$", -1, "", "why\n[ended by signal 9: Killed]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome o = run({"/bin/sh", "-c", c.script}, env);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
}  // namespace velmo::testing
