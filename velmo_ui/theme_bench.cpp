// Baking the window's font set as it starts: the built-in faces and the system fallbacks (a CJK
// face among them when installed), every preloaded size, one atlas.
#include <benchmark/benchmark.h>

#include "velmo_ui/theme.h"

namespace {

void BakeFonts(benchmark::State& state) {
  for (auto _ : state) {
    velmo_ui::theme::Fonts fonts;
    benchmark::DoNotOptimize(fonts.atlas().TexPixelsAlpha8);
  }
}
BENCHMARK(BakeFonts)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
