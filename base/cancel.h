// The shared cancel handle: a flag that any copy can set, and wake-ups for whoever waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmo {

class Cancel {
 public:
  // A fresh handle, not set. Copies share the flag.
  Cancel();

  // Sets the flag and wakes every waiter and every listener.
  void cancel() const;
  // Clears the flag; wakes nobody.
  void reset() const;
  bool is_cancelled() const;

  // Blocks until the flag is set or the deadline passes (real time); true when set.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;
  bool wait_for(std::chrono::steady_clock::duration d) const;
  // Blocks until the flag is set.
  void cancelled() const;

  // A listener runs on the cancelling thread each time cancel() is called while it is registered
  // (at once, too, if the flag is already set). Keep it short: it typically pokes another wait.
  class Listener {
   public:
    Listener() = default;
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

   private:
    friend class Cancel;
    std::shared_ptr<struct CancelState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Listener on_cancel(std::function<void()> f) const;

  bool same_as(const Cancel& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<struct CancelState> state_;
};

}  // namespace velmo
