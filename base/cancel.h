// The shared cancel handle: a flag that any copy can set, and wake-ups for whoever waits on it.
// Also the one form in which an operation raced against the handle says that the handle won:
// velmo::Cancelled on the error side of its Result, alone or beside the operation's own error
// (OrCancelled). Handles are passed as `const Cancel&`; Cancel::never() stands for "no handle".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmo {

// What an operation raced against a cancel handle gives when the handle won.
struct Cancelled {
  bool is_cancelled() const { return true; }
  bool operator==(const Cancelled&) const = default;
};

// The failure of an operation raced against a cancel handle: its own error E, or Cancelled.
template <class E>
class OrCancelled {
 public:
  OrCancelled(E error) : error_(std::move(error)) {}
  OrCancelled(Cancelled) {}

  bool is_cancelled() const { return !error_.has_value(); }
  // The operation's own error; not when cancelled.
  const E& error() const& { return *error_; }
  E& error() & { return *error_; }
  E&& error() && { return std::move(*error_); }

  bool operator==(const OrCancelled&) const = default;

 private:
  std::optional<E> error_;
};

class Clock;
class SystemClock;
struct CancelState;

class Cancel {
 public:
  // A fresh handle, not set. Copies share the flag.
  Cancel();
  // A handle that is never set, for callers that have none: cancel() on it does nothing.
  static const Cancel& never();

  // Sets the flag, then wakes every waiter and calls every listener.
  void cancel() const;
  // Clears the flag; wakes nobody.
  void reset() const;
  bool is_cancelled() const;

  // Blocks until the flag is set (at once when it already is). A timed wait is the clock's
  // (Clock::sleep_until), so that it runs on virtual time in tests.
  void cancelled() const;

  // A listener runs on the cancelling thread each time cancel() is called while it is
  // registered (at once, too, if the flag is already set). Keep it short: it typically pokes
  // another wait. Dropping a listener makes sure it is never called afterwards: a call that has
  // not begun is skipped, and one under way on another thread is waited for, so the listener
  // must not be dropped while holding a lock that its function takes.
  class Listener {
   public:
    Listener() = default;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

   private:
    friend class Cancel;
    void release();
    std::shared_ptr<CancelState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Listener on_cancel(std::function<void()> f) const;
  // How many listeners are registered now: for a test to act once a wait has begun.
  std::size_t listeners() const;

  bool same_as(const Cancel& other) const { return state_ == other.state_; }

 private:
  friend class SystemClock;
  // Blocks until the flag is set or the deadline passes on the system's monotonic clock; true
  // when set. Only the system clock waits on real time.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  std::shared_ptr<CancelState> state_;
};

}  // namespace velmo
