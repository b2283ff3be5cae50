// Starting a program as a child of a test: the one posix_spawn of the tests, for the desktop's
// programs and for our own programs run with an environment of the test's making, their output
// collected so that a test that fails on how one ended can say what it wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

using Environment = std::map<std::string, std::string>;

// How a run ended: the exit status (-1 when a signal ended it) and what it wrote, its error
// output ending with the signal's number and name when one ended it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A program started with its standard output and error collected.
class Child {
 public:
  // Starts argv[0] (a path) with exactly this environment and standard input from /dev/null, in
  // the working folder given (this process's own when empty).
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv, const Environment& env,
                                      const std::string& folder = {});
  ~Child();  // ends it (SIGKILL) when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for its end; none when it still runs after the limit.
  std::optional<Outcome> wait(std::chrono::milliseconds limit);
  // Waits until its standard error holds the text; false at its end or after the limit.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds limit);
  // Takes in what it has written so far without waiting (its pipes must not fill up while a
  // test looks elsewhere).
  void collect() { pump(0); }
  const std::string& err() const { return err_; }

 private:
  Child(pid_t pid, int out, int err) : pid_(pid), out_fd_(out), err_fd_(err) {}
  // Reads what the pipes hold, waiting up to `ms` for something; false when both are closed.
  bool pump(int ms);

  pid_t pid_;
  int out_fd_;
  int err_fd_;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs it to its end; an outcome with status -2 when it outlived the limit (it is then killed),
// -3 when it could not start, with what it wrote so far. The limit only ends a run that hangs:
// on a busy machine the sanitizers' build of a program may take half a minute to start.
Outcome run(const std::vector<std::string>& argv, const Environment& env,
            std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace velmo::testing
