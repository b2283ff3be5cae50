// The analysis of one fresh render: the change map against the render before it, the render's
// statistics and six spot readings (with and without their close-ups), against one pass that
// only sums the render's pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "velmo_core/measure.h"
#include "velmo_core/regions.h"
#include "velmo_core/rgb.h"
#include "velmo_core/stats.h"

namespace {

using velmo_core::RgbImage;

// A 1568 x 1045 render with gradients and texture, and the same render after an edit that
// brightens its upper half.
struct Renders {
  RgbImage before{1568, 1045}, after{1568, 1045};
  Renders() {
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < before.height; ++y) {
      for (std::uint32_t x = 0; x < before.width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t* p = before.at(x, y);
        p[0] = static_cast<std::uint8_t>((x * 255 / before.width + (seed >> 28)) & 0xff);
        p[1] = static_cast<std::uint8_t>((y * 255 / before.height + (seed >> 24 & 15)) & 0xff);
        p[2] = static_cast<std::uint8_t>(((x + y) / 12 + (seed >> 20 & 15)) & 0xff);
        std::uint8_t* q = after.at(x, y);
        for (int c = 0; c < 3; ++c) {
          q[c] = y < before.height / 2 ? static_cast<std::uint8_t>(std::min(255, p[c] + 12)) : p[c];
        }
      }
    }
  }
};

const Renders& renders() {
  static const Renders r;
  return r;
}

const std::vector<velmo_core::measure::Spot> kSpots = {
    {"sky", 0.3, 0.1, 0},      {"skin", 0.5, 0.45, 0},  {"shadow", 0.8, 0.9, 0.02},
    {"grass", 0.2, 0.8, 0},    {"wall", 0.65, 0.3, 0.05}, {"corner", 1, 1, 0},
};

void BM_Analysis(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) {
    auto map = velmo_core::regions::compare(r.before, r.after);
    auto stats = velmo_core::stats::compute(r.after);
    auto readings = velmo_core::measure::measure(r.after, kSpots);
    benchmark::DoNotOptimize(map);
    benchmark::DoNotOptimize(stats);
    benchmark::DoNotOptimize(readings);
  }
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);

// The figure: change map, statistics and six spot readings, without the close-ups.
void BM_AnalysisReadings(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) {
    auto map = velmo_core::regions::compare(r.before, r.after);
    auto stats = velmo_core::stats::compute(r.after);
    benchmark::DoNotOptimize(map);
    benchmark::DoNotOptimize(stats);
    for (std::size_t i = 0; i < kSpots.size(); ++i) {
      benchmark::DoNotOptimize(velmo_core::measure::read(r.after, kSpots[i], i + 1));
    }
  }
}
BENCHMARK(BM_AnalysisReadings)->Unit(benchmark::kMillisecond);

// The parts on their own.
void BM_ChangeMap(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::regions::compare(r.before, r.after));
}
BENCHMARK(BM_ChangeMap)->Unit(benchmark::kMillisecond);

void BM_Statistics(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::stats::compute(r.after));
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

void BM_SixSpots(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) benchmark::DoNotOptimize(velmo_core::measure::measure(r.after, kSpots));
}
BENCHMARK(BM_SixSpots)->Unit(benchmark::kMillisecond);

// The readings without their close-ups.
void BM_SixReadings(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kSpots.size(); ++i) {
      benchmark::DoNotOptimize(velmo_core::measure::read(r.after, kSpots[i], i + 1));
    }
  }
}
BENCHMARK(BM_SixReadings)->Unit(benchmark::kMillisecond);

// The yardstick: one pass that sums the render's pixels.
void BM_SumPixels(benchmark::State& state) {
  const Renders& r = renders();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint8_t v : r.after.pixels) sum += v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SumPixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
