// The peak-memory counters of a benchmark: `peak_MiB`, the peak resident size of a child process
// that does the work once, above that of one that does nothing; `heap_MiB`, the most heap the
// work holds at once; `file_KiB`, the size of the input.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "testing/peak_memory.h"

namespace velmo::testing {

// `work` returns false when it refused the input, which fails the benchmark.
inline void measure_peak(benchmark::State& state, const std::function<bool()>& work,
                         std::size_t input_bytes) {
  std::int64_t resident = 0;
  std::int64_t heap = 0;
  for (auto _ : state) {
    resident = peak_resident([&] {
      if (!work()) ::_exit(2);
    });
    if (resident < 0) state.SkipWithError("refused");
    PeakMemory memory;
    work();
    heap = memory.peak();
  }
  state.counters["peak_MiB"] = double(resident) / double(1 << 20);
  state.counters["heap_MiB"] = double(heap) / double(1 << 20);
  state.counters["file_KiB"] = double(input_bytes) / 1024.0;
}

}  // namespace velmo::testing
