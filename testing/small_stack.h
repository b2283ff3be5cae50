// Runs a piece of a test on a thread with a small stack (512 KiB, a secondary thread's default on
// macOS), so that a recursion too deep for such a thread crashes the test instead of passing on
// the main thread's larger stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace velmo::testing {

inline constexpr std::size_t small_stack_bytes = 512 * 1024;

inline void on_small_stack(const std::function<void()>& work,
                           std::size_t stack_bytes = small_stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread with a small stack");
  pthread_join(thread, nullptr);
}

}  // namespace velmo::testing
