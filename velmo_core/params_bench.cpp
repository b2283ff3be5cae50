// Resolving names the model writes: one lookup, and the suggestions for an unknown name.
#include <benchmark/benchmark.h>

#include "velmo_core/params.h"

namespace {

void BM_FindAlias(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::params::find("  White Balance Temperature "));
}
BENCHMARK(BM_FindAlias);

void BM_FindLastEntry(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::params::find("Blue Primary Saturation"));
}
BENCHMARK(BM_FindLastEntry);

void BM_Suggestions(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::params::suggestions("clarity boost"));
}
BENCHMARK(BM_Suggestions);

}  // namespace

BENCHMARK_MAIN();
