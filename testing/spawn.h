// Starting a program as a child of a test: the one posix_spawn of the tests, for the desktop's
// programs and for the built program run with an environment of the test's making.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmo::testing {

// Where the child's standard error goes.
enum class ErrorOutput { inherit, silence, collect };

// A started child and the reading ends of its pipes (-1 where there is none); pid -1 when it
// could not be started.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts argv[0] (searched on PATH when it names no folder) with exactly the environment `env`
// ("NAME=value" entries), standard input from /dev/null, standard output into a pipe, standard
// error as `err` says, in the working folder given (this process's own when empty).
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              ErrorOutput err, const std::string& folder = {});

}  // namespace velmo::testing
