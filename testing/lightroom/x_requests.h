// Counts the X requests a program sends: a relay on a display number of its own that passes
// every connection on to the real display unchanged and counts the requests on their way.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace velmo::testing {

class XRequestCounter {
 public:
  // A relay to `display` (":N", a local display without authorisation, as Desktop starts it);
  // none, with the reason in `error`, when no display number or socket can be had.
  static std::unique_ptr<XRequestCounter> relay(const std::string& display, std::string* error);
  // Stops relaying (its connections close) and gives the display number back.
  ~XRequestCounter();
  XRequestCounter(const XRequestCounter&) = delete;
  XRequestCounter& operator=(const XRequestCounter&) = delete;

  // ":M", the display to give the program.
  const std::string& display() const { return display_; }
  // The requests sent through the relay so far, on all its connections.
  long requests() const { return requests_.load(); }

 private:
  XRequestCounter() = default;
  void run(int listener, int target);

  std::string display_;
  std::string socket_path_;
  std::string lock_path_;
  int stop_fd_ = -1;
  std::atomic<long> requests_{0};
  std::thread thread_;
};

}  // namespace velmo::testing
