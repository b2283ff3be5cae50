// A page launcher written by a test that runs until the test lets it end, and then exits with the
// status the test chose: as xdg-open does when it keeps a browser in its foreground, or gives up
// some seconds later for want of a browser. It waits for a line on a pipe that the test holds
// open, so it cannot end before the test lets it, however busy the machine; and the line, once
// written, waits in the pipe for a launcher that is slow to start.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace velmo::testing {

class HeldLauncher {
 public:
  explicit HeldLauncher(int exit_status) : dir_("velmo-launcher") {
    const std::string pipe = dir_ / "hold";
    if (::mkfifo(pipe.c_str(), 0600) != 0) std::abort();
    held_ = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // keeps the pipe; no child inherits it
    if (held_ < 0) std::abort();
    path_ = dir_ / "launcher";
    const std::string pid = dir_ / "pid";
    std::ofstream(path_) << "#!/bin/sh\nexec 3< \"" << pipe << "\"\necho $$ > \"" << pid << ".new\"\nmv \""
                         << pid << ".new\" \"" << pid << "\"\nread -r line <&3\nexit " << exit_status
                         << "\n";
    ::chmod(path_.c_str(), 0755);
  }
  ~HeldLauncher() {
    release();
    ::unlink((dir_ / "hold").c_str());  // a launcher that starts after this fails to find it
    ::close(held_);
  }
  HeldLauncher(const HeldLauncher&) = delete;
  HeldLauncher& operator=(const HeldLauncher&) = delete;

  // The program to run.
  const std::string& path() const { return path_; }
  // Its process id once it has started; 0 before.
  pid_t pid() const {
    std::ifstream in(dir_ / "pid");
    long pid = 0;
    return (in >> pid) ? pid_t(pid) : 0;
  }
  // Lets it end, whether it has started yet or not.
  void release() {
    if (released_) return;
    released_ = ::write(held_, "go\n", 3) == 3;
  }

 private:
  TempDir dir_;
  std::string path_;
  int held_ = -1;
  bool released_ = false;
};

}  // namespace velmo::testing
