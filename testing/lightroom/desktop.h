// A desktop for tests that need real windows: Xvfb on a free display number, with the openbox
// window manager when asked, and the programs the tests start on it (the Lightroom stand-in,
// xdotool, import). Everything started is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

// A program started on the desktop; stopped (SIGTERM, then SIGKILL) when dropped.
class Process {
 public:
  Process(pid_t pid, int out_fd) : pid_(pid), out_(out_fd) {}
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Ends it and waits for it; nothing when it has ended.
  void stop();
  // The next line of its standard output, within the time given; none at the end or on time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds within);

 private:
  pid_t pid_;
  int out_;
  std::string buffered_;
};

// The stand-in Lightroom's two windows, read from the line it prints once they show:
// "ready MAIN PANEL", X window ids in hexadecimal. None for any other line.
struct StandinWindows {
  unsigned long main = 0;
  unsigned long panel = 0;
};
std::optional<StandinWindows> standin_ready(const std::string& line);

class Desktop {
 public:
  // Xvfb with one screen of that size (keeping its root's properties when its last client
  // leaves), and openbox once it follows EWMH when `manager` is set.
  // None, with the reason in `error`, when either cannot be started within a few seconds.
  static std::unique_ptr<Desktop> start(int width, int height, bool manager, std::string* error);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // Starts a program with DISPLAY set to this desktop, its standard output readable.
  std::unique_ptr<Process> spawn(const std::vector<std::string>& argv) const;
  // Runs a program to its end (killed after `limit`, which only ends one that hangs: a busy
  // machine may take many seconds over a screenshot); its exit status, or -1.
  int run(const std::vector<std::string>& argv,
          std::chrono::milliseconds limit = std::chrono::seconds(120)) const;
  // Sets the desktop's Xft.dpi, as `echo 'Xft.dpi: 192' | xrdb -merge` does on a fresh server:
  // programs started afterwards take their scale from it (dpi / 96). False when the display
  // cannot be reached.
  bool set_dpi(int dpi) const;

 private:
  Desktop() = default;
  std::string display_;
  std::unique_ptr<Process> xvfb_;
  std::unique_ptr<Process> manager_;
};

}  // namespace velmo::testing
