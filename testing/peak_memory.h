// The most memory a piece of work holds at once. `PeakMemory` counts the heap bytes of every
// allocation and release of the process, libraries included, in every build: in a build with
// AddressSanitizer through its allocator hooks, and otherwise through malloc and its kin, which
// the library velmo_testing_peak replaces in the programs that link it with counting ones that
// hand each call on to the C library's own. `peak_resident` runs the work in a child process and
// takes its peak resident size (for benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo::testing {

// Counts from its construction until `peak()`: the most bytes allocated and not yet freed at
// any moment, less what was freed of earlier allocations. One at a time.
class PeakMemory {
 public:
  PeakMemory();
  ~PeakMemory();
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  // The most bytes held at once so far.
  std::int64_t peak() const;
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
