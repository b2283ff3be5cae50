#include "velmo_ui/dock/x11/wakeups.h"

#include <algorithm>

namespace velmo_ui::dock::x11 {

void Wakeups::start_fast(Instant first, Duration interval) {
  if (!fast_) fast_ = Timer{first, interval};
}

std::optional<Wakeups::Instant> Wakeups::deadline() const {
  std::optional<Instant> d;
  for (const auto* t : {&slow_, &fast_}) {
    if (*t && (!d || (*t)->next < *d)) d = (*t)->next;
  }
  return d;
}

bool Wakeups::fire(std::optional<Timer>& t, Instant now) {
  if (!t || now < t->next) return false;
  const auto missed = (now - t->next) / t->interval;
  t->next += t->interval * (missed + 1);
  return true;
}

bool Wakeups::run(Instant now) {
  if (running_) return false;
  bool due = pending_.exchange(false);
  // Both timers move on, even when one of them already makes the call due.
  due = fire(slow_, now) || due;
  due = fire(fast_, now) || due;
  if (!due || !listener_) return false;
  running_ = true;
  auto listener = listener_;  // the listener may replace itself
  listener();
  running_ = false;
  return true;
}

void Wakeups::stop() {
  listener_ = nullptr;
  slow_.reset();
  fast_.reset();
}

}  // namespace velmo_ui::dock::x11
