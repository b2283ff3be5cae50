// An unbounded multi-producer, single-consumer channel. send() fails once the receiver is gone;
// recv() reports the end once every sender is gone and the queue is empty. A wait with a
// deadline runs on a Clock, so that tests can run it on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/cancel.h"
#include "base/clock.h"

namespace velmo {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    int senders = 1;
    bool receiver = true;
    // Set whenever a value arrives or the last sender goes: what a clock's wait watches. It is
    // set and cleared under the mutex, together with the change it announces, so a receiver
    // that clears it before a wait has already seen every value it announced. Its listeners
    // (the waiting clock's wake-up) run under the mutex: they must not touch the channel.
    Cancel arrived;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(const Sender& o) : s_(o.s_) {
      std::lock_guard<std::mutex> lock(s_->mutex);
      ++s_->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!s_) return;
      {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (--s_->senders == 0) s_->arrived.cancel();
      }
      s_->cv.notify_all();
    }
    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
      {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (!s_->receiver) return false;
        s_->queue.push_back(std::move(value));
        s_->arrived.cancel();
      }
      s_->cv.notify_one();
      return true;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->receiver = false;
      s_->queue.clear();
    }
    // Blocks for the next value; nothing once all senders are gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock<std::mutex> lock(s_->mutex);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop();
    }
    // The same, waiting on the clock at most until the deadline; nothing then, too.
    std::optional<T> recv_until(Clock::Instant deadline, Clock& clock) {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(s_->mutex);
          if (!s_->queue.empty() || s_->senders == 0) return pop();
          // Cleared under the lock: a value sent after this point sets it again.
          s_->arrived.reset();
        }
        if (clock.sleep_until(deadline, s_->arrived)) {
          std::lock_guard<std::mutex> lock(s_->mutex);
          return pop();
        }
      }
    }
    std::optional<T> try_recv() {
      std::lock_guard<std::mutex> lock(s_->mutex);
      return pop();
    }
    bool senders_gone() const {
      std::lock_guard<std::mutex> lock(s_->mutex);
      return s_->senders == 0;
    }

   private:
    std::optional<T> pop() {
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace velmo
