// The tracker's event thread: on a connection of its own it watches the root window and every
// window of Lightroom's class for the X events after which the tracker must look again, sets the
// tracker's flags for them and wakes the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "velmo_ui/dock/x11/tracker.h"

namespace velmo_ui::dock::x11::tracker {

class Watcher {
 public:
  // Starts the thread ("dock"); none when the display cannot be opened. `wake` is called from the
  // thread after the flags are set.
  static std::unique_ptr<Watcher> start(const std::string& display, std::string klass,
                                        std::shared_ptr<Signals> signals,
                                        std::function<void()> wake);
  // Stops the thread and waits for it.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  Watcher() = default;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmo_ui::dock::x11::tracker
