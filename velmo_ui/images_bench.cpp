// Decoding a 2048x1365 render to a 480-pixel thumbnail and to the viewer's 1568 pixels, and a
// PNG of the same size with transparency to a thumbnail. Then pictures made to cost far more to
// decode than their size says, as thumbnails (the counter refused: 1 when the picture was
// refused). Then the peak memory of a thumbnail of images whose size passes the decoding limit or
// comes near it (the counter peak_MiB: the peak resident size of a process that decodes once,
// above that of one that does nothing).
#include <benchmark/benchmark.h>

#include <cstring>

#include <png.h>

#include "testing/peak_bench.h"
#include "testing/test_images.h"
#include "velmo_ui/images.h"

namespace {

namespace img = velmo::testing::images;

const std::string& render() {
  static const std::string bytes = img::jpeg(img::picture(2048, 1365));
  return bytes;
}

// The render's picture as a PNG whose alpha falls from opaque at the top to clear at the bottom.
const std::string& overlay() {
  static const std::string bytes = [] {
    const velmo_core::RgbImage rgb = img::picture(2048, 1365);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(std::size_t(rgb.width) * rgb.height * 4);
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
      for (std::uint32_t x = 0; x < rgb.width; ++x) {
        const std::uint8_t* p = rgb.at(x, y);
        rgba.insert(rgba.end(), {p[0], p[1], p[2], std::uint8_t(255 - y * 255 / rgb.height)});
      }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = rgb.width;
    image.height = rgb.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return bytes;
}

void run(benchmark::State& state, const std::string& bytes, std::uint32_t longest) {
  for (auto _ : state) {
    auto image = velmo_ui::images::decode(bytes, longest);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void BM_JpegThumbnail(benchmark::State& state) { run(state, render(), 480); }
void BM_JpegViewer(benchmark::State& state) { run(state, render(), 1568); }
void BM_JpegFullSize(benchmark::State& state) { run(state, render(), 4096); }
void BM_PngWithAlphaThumbnail(benchmark::State& state) { run(state, overlay(), 480); }
BENCHMARK(BM_JpegThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegViewer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegFullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWithAlphaThumbnail)->Unit(benchmark::kMillisecond);

// A thumbnail of a costly picture, refused or not.
void costly(benchmark::State& state, const std::string& bytes) {
  bool refused = false;
  for (auto _ : state) {
    auto image = velmo_ui::images::decode(bytes, 480);
    refused = !image;
    benchmark::DoNotOptimize(image);
  }
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["file_KiB"] = double(bytes.size()) / 1024.0;
}

// A progressive JPEG of 2048 x 2048 flat pixels in 10,000 scans: 185 KB.
void BM_JpegOf10000Scans(benchmark::State& state) {
  static const std::string bytes = img::many_scans_jpeg(img::flat(2048, 2048, 90, 140, 200), 10000);
  costly(state, bytes);
}
BENCHMARK(BM_JpegOf10000Scans)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A PNG of 64 x 64 pixels whose image data inflates to 4 GiB: 4.2 MB.
void BM_PngInflatingTo4GiB(benchmark::State& state) {
  static const std::string bytes = img::inflating_png(64, 64, std::uint64_t(4) << 30);
  costly(state, bytes);
}
BENCHMARK(BM_PngInflatingTo4GiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 11500 x 11500 grey pixels whose alpha runs across each row: a few hundred kilobytes.
const std::string& large_grey_alpha() {
  static const std::string bytes = [] {
    constexpr std::uint32_t side = 11500;
    std::vector<std::uint8_t> samples(std::size_t(side) * side * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      samples[i] = 128;
      samples[i + 1] = std::uint8_t((i / 2) % side * 255 / side);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_GA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, samples.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return bytes;
}

void peak(benchmark::State& state, const std::string& bytes) {
  velmo::testing::measure_peak(state, [&] { return bool(velmo_ui::images::decode(bytes, 480)); }, bytes.size());
}

void BM_PeakGreyAlphaPng11500(benchmark::State& state) { peak(state, large_grey_alpha()); }
void BM_PeakDeclaringJpeg13000(benchmark::State& state) {
  peak(state, img::declaring_jpeg(13000, 13000, state.range(0) != 0));
}
void BM_PeakRender2048(benchmark::State& state) { peak(state, render()); }
BENCHMARK(BM_PeakGreyAlphaPng11500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakDeclaringJpeg13000)->Arg(0)->Arg(1)->ArgName("progressive")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakRender2048)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
