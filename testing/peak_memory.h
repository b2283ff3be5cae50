// The most memory a piece of work holds at once. `PeakMemory` counts heap bytes from every malloc
// and free of the process (libraries included) through AddressSanitizer's allocator hooks;
// without AddressSanitizer nothing is counted and `available()` is false, and tests skip what
// they would measure. `peak_resident` runs the work in a child process and takes its peak
// resident size, in any build (for benchmarks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_PEAK_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_PEAK_MEMORY 1
#endif
#endif

#ifdef VELMO_PEAK_MEMORY
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace velmo::testing {

// Counts from its construction until `peak()`: the most bytes allocated and not yet freed at
// any moment, less what was freed of earlier allocations. One at a time.
class PeakMemory {
 public:
  static bool available() {
#ifdef VELMO_PEAK_MEMORY
    return true;
#else
    return false;
#endif
  }

  PeakMemory() {
#ifdef VELMO_PEAK_MEMORY
    static const bool installed = (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), true);
    (void)installed;
#endif
    live() = 0;
    most() = 0;
    counting() = true;
  }
  ~PeakMemory() { counting() = false; }
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  // The most bytes held at once so far.
  std::int64_t peak() const { return most(); }

 private:
  static std::atomic<std::int64_t>& live() {
    static std::atomic<std::int64_t> bytes{0};
    return bytes;
  }
  static std::atomic<std::int64_t>& most() {
    static std::atomic<std::int64_t> bytes{0};
    return bytes;
  }
  static std::atomic<bool>& counting() {
    static std::atomic<bool> on{false};
    return on;
  }
#ifdef VELMO_PEAK_MEMORY
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!counting()) return;
    const std::int64_t now = live() += static_cast<std::int64_t>(size);
    std::int64_t seen = most();
    while (now > seen && !most().compare_exchange_weak(seen, now)) {
    }
  }
  static void on_free(const volatile void* p) {
    if (!counting() || p == nullptr) return;
    live() -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
  }
#endif
};

namespace detail {
inline std::int64_t child_peak_resident(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (work) work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::int64_t(usage.ru_maxrss) * 1024;
}
}  // namespace detail

// The peak resident size of a child process that runs `work`, above that of one that runs
// nothing, in bytes; -1 when the child failed.
inline std::int64_t peak_resident(const std::function<void()>& work) {
  const std::int64_t idle = detail::child_peak_resident(nullptr);
  const std::int64_t busy = detail::child_peak_resident(work);
  if (idle < 0 || busy < 0) return -1;
  return busy - idle;
}

}  // namespace velmo::testing
