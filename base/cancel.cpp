#include "base/cancel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo {

struct CancelState {
  std::atomic<bool> flag{false};
  bool inert = false;  // the handle of never(): it cannot be set
  std::mutex mutex;
  std::condition_variable cv;          // waiters of cancelled() and of the system clock
  std::condition_variable calls_done;  // a listener's call has ended
  std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> listeners;
  // The listener calls under way: the listener's id and the thread that runs the call.
  std::vector<std::pair<std::uint64_t, std::thread::id>> running;
  std::uint64_t next_id = 1;

  // A call of the listener under way on a thread other than this one.
  bool called_elsewhere(std::uint64_t id) const {
    const auto me = std::this_thread::get_id();
    return std::any_of(running.begin(), running.end(),
                       [&](const auto& r) { return r.first == id && r.second != me; });
  }
};

Cancel::Cancel() : state_(std::make_shared<CancelState>()) {}

const Cancel& Cancel::never() {
  static const Cancel handle = [] {
    Cancel c;
    c.state_->inert = true;
    return c;
  }();
  return handle;
}

void Cancel::cancel() const {
  if (state_->inert) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->flag.store(true, std::memory_order_release);
  state_->cv.notify_all();
  // The listeners registered now, in order. Each is looked up again before its call, so one
  // dropped meanwhile (by an earlier listener, or by another thread) is skipped.
  std::vector<std::uint64_t> ids;
  ids.reserve(state_->listeners.size());
  for (const auto& entry : state_->listeners) ids.push_back(entry.first);
  const auto me = std::this_thread::get_id();
  for (std::uint64_t id : ids) {
    auto it = state_->listeners.find(id);
    if (it == state_->listeners.end()) continue;
    auto f = it->second;
    state_->running.emplace_back(id, me);
    lock.unlock();
    (*f)();
    lock.lock();
    auto mine = std::find(state_->running.begin(), state_->running.end(), std::make_pair(id, me));
    state_->running.erase(mine);
    state_->calls_done.notify_all();
  }
}

void Cancel::reset() const {
  if (state_->inert) return;
  state_->flag.store(false, std::memory_order_release);
}

bool Cancel::is_cancelled() const { return state_->flag.load(std::memory_order_acquire); }

bool Cancel::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [&] { return is_cancelled(); });
}

void Cancel::cancelled() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->cv.wait(lock, [&] { return is_cancelled(); });
}

Cancel::Listener Cancel::on_cancel(std::function<void()> f) const {
  Listener l;
  if (state_->inert) return l;  // never called
  auto shared = std::make_shared<const std::function<void()>>(std::move(f));
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    l.state_ = state_;
    l.id_ = state_->next_id++;
    state_->listeners.emplace(l.id_, shared);
  }
  if (is_cancelled()) (*shared)();
  return l;
}

std::size_t Cancel::listeners() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->listeners.size();
}

void Cancel::Listener::release() {
  if (state_ && id_ != 0) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->listeners.erase(id_);
    // A call that already began on another thread ends before the listener is gone. A call on
    // this thread (the listener dropping itself) ends by itself.
    state_->calls_done.wait(lock, [&] { return !state_->called_elsewhere(id_); });
  }
  state_.reset();
  id_ = 0;
}

Cancel::Listener::Listener(Listener&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Cancel::Listener& Cancel::Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Cancel::Listener::~Listener() { release(); }

}  // namespace velmo
