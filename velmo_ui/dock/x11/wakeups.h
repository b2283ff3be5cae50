// The tracker's timers and the wake-ups of its event thread, for a main loop that has no timers
// of its own: the loop waits for events until `deadline()` and then calls `run`, which calls the
// tracker's listener once when a timer fell due or an event arrived.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "base/clock.h"

namespace velmo_ui::dock::x11 {

class Wakeups {
 public:
  using Instant = velmo::Clock::Instant;
  using Duration = velmo::Clock::Duration;

  // Keeps the callback, replacing any earlier one.
  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }
  // The repeating timer: first at `first`, then every `interval`.
  void start_timer(Instant first, Duration interval) { slow_ = Timer{first, interval}; }
  // The fast timer, the same way; while it runs, starting it again changes nothing.
  void start_fast(Instant first, Duration interval);
  void stop_fast() { fast_.reset(); }
  bool fast_running() const { return fast_.has_value(); }
  // An event arrived: the next `run` calls the listener. Safe from any thread.
  void post() { pending_.store(true); }
  // The nearest instant at which a timer falls due; none without timers.
  std::optional<Instant> deadline() const;
  // Calls the listener once when a timer is due at `now` or an event was posted, and moves the
  // due timers on past `now` (missed firings are skipped). Whether the listener was called; a
  // call from inside the listener does nothing.
  bool run(Instant now);
  // The tracker has gone: no timers, no listener.
  void stop();

 private:
  struct Timer {
    Instant next;
    Duration interval;
  };
  static bool fire(std::optional<Timer>& t, Instant now);

  std::function<void()> listener_;
  std::optional<Timer> slow_;
  std::optional<Timer> fast_;
  std::atomic<bool> pending_{false};
  bool running_ = false;
};

}  // namespace velmo_ui::dock::x11
