// Drawing crop overlays into renders of a few megapixels: each drawing alone, and the whole
// overlay with its JPEG decode and encode.
#include <benchmark/benchmark.h>

#include "velmo_core/crop.h"

namespace {

using velmo_core::RgbImage;
using namespace velmo_core::crop;

// Fills the pixel bytes with a repeating ramp of values so the drawings work on varied pixels
// rather than a flat colour.
RgbImage render(std::uint32_t w, std::uint32_t h) {
  RgbImage image(w, h);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return image;
}

void BM_DrawProposal(benchmark::State& state) {
  const RgbImage original = render(3000, 2000);
  for (auto _ : state) {
    // Timing is paused around the copy because draw_proposal changes the image in place; each
    // iteration needs a fresh copy, and the copy's cost stays out of the measurement.
    state.PauseTiming();
    RgbImage image = original;
    state.ResumeTiming();
    draw_proposal(image, Frame{0.1, 0.15, 0.85, 0.9, 4});
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_DrawProposal)->Unit(benchmark::kMillisecond);

void BM_DrawOutline(benchmark::State& state) {
  const RgbImage original = render(3000, 2000);
  // A crop turned 7 degrees on an upright 3000 x 2000 photo, so the outline's sides are slanted.
  const Geometry turned{0.2, 0.1, 0.8, 0.85, 7, 3000, 2000, 0};
  for (auto _ : state) {
    state.PauseTiming();
    RgbImage image = original;
    state.ResumeTiming();
    draw_outline(image, turned.crop_on_full());
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_DrawOutline)->Unit(benchmark::kMillisecond);

void BM_OverlayJpeg(benchmark::State& state) {
  // Encoded once before the loop, so each iteration times decode, drawing and encode together.
  const std::string jpeg = encode(render(3000, 2000)).value();
  for (auto _ : state) benchmark::DoNotOptimize(overlay(jpeg, Frame{0.1, 0.15, 0.85, 0.9, 4}));
}
BENCHMARK(BM_OverlayJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
