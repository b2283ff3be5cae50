#include "base/cancel.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace velmo {

struct CancelState {
  std::atomic<bool> flag{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t next_id = 1;
};

Cancel::Cancel() : state_(std::make_shared<CancelState>()) {}

void Cancel::cancel() const {
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->flag.store(true, std::memory_order_seq_cst);
    for (auto& [id, f] : state_->listeners) to_call.push_back(f);
  }
  state_->cv.notify_all();
  for (auto& f : to_call) f();
}

void Cancel::reset() const { state_->flag.store(false, std::memory_order_seq_cst); }

bool Cancel::is_cancelled() const { return state_->flag.load(std::memory_order_seq_cst); }

bool Cancel::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->flag.load(); });
}

bool Cancel::wait_for(std::chrono::steady_clock::duration d) const {
  return wait_until(std::chrono::steady_clock::now() + d);
}

void Cancel::cancelled() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->flag.load(); });
}

Cancel::Listener Cancel::on_cancel(std::function<void()> f) const {
  Listener l;
  bool already;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    l.state_ = state_;
    l.id_ = state_->next_id++;
    state_->listeners.emplace(l.id_, f);
    already = state_->flag.load();
  }
  if (already) f();
  return l;
}

Cancel::Listener::Listener(Listener&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

Cancel::Listener& Cancel::Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    this->~Listener();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Cancel::Listener::~Listener() {
  if (state_ && id_) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->listeners.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace velmo
