// A virtual X display for tests that need a real window: Xvfb started on a free display number
// (it picks one and says when it is ready) and stopped by its process id.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/result.h"
#include "testing/spawn.h"

namespace velmo::testing::ui {

class Xvfb {
 public:
  // The Xvfb program on the PATH, or empty when it is not installed.
  static std::string program();
  // Starts a screen of that size with 24-bit colour; the error says why it could not.
  static velmo::Result<std::unique_ptr<Xvfb>, std::string> start(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The value of DISPLAY for it, such as ":99".
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  Xvfb(pid_t pid, int out, std::string display) : pid_(pid), out_(out), display_(std::move(display)) {}
  pid_t pid_;
  int out_;  // the reading end of its standard output, kept open while it runs
  std::string display_;
};

// Runs a program with its arguments, this process's environment and the extra entries
// (NAME=value) in place of its own, and waits for its end: how it ended and what it wrote (a
// failure message gives its error output).
velmo::testing::Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& extra_env);

}  // namespace velmo::testing::ui
