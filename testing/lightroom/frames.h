// Counts the frames another program's window shows, as the X server sees them: every picture put
// into the window (one buffer swap of a frame) is reported by the server's damage extension.
#pragma once

#include <memory>
#include <string>

namespace velmo::testing {

class FrameCounter {
 public:
  // Watches the window on the display, on a connection of its own; none when the display cannot
  // be opened or has no damage extension.
  static std::unique_ptr<FrameCounter> watch(const std::string& display, unsigned long window);
  ~FrameCounter();
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  // Takes in the reports that have arrived; the frames counted since the window was watched.
  long count();

 private:
  explicit FrameCounter(void* display) : display_(display) {}
  void* display_;
  int event_ = 0;
  long frames_ = 0;
};

}  // namespace velmo::testing
