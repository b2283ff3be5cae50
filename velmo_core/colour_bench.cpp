// usable_preview of a 2048x1365 wide-gamut preview (decode, convert to sRGB, resize, encode)
// beside the same steps written directly against libjpeg-turbo and lcms2; then the peak memory
// of usable_preview for previews whose size passes the decoding limit (the counter peak_MiB: the
// peak resident size of a process that takes the preview once, above that of one that does
// nothing); then the time and peak memory of refusing, as the image viewer decodes them, JPEGs
// that cannot be a picture: a CMYK one whose profile is costly to prepare, and ones whose scan or
// restart interval holds less data than its blocks need while the file as a whole holds enough;
// then the time and peak memory of answering (showing or refusing), as the viewer decodes them, as
// a plain decode and as to_srgb, JPEGs whose profile declares far more than it holds, and one
// whose profile holds a large table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

#include "testing/peak_bench.h"
#include "testing/test_images.h"
#include "velmo_core/live_bridge.h"
#include "velmo_core/colour.h"

namespace {

namespace img = velmo::testing::images;

const std::string& preview() {
  static const std::string bytes = img::jpeg(img::picture(2048, 1365), img::wide_gamut_profile());
  return bytes;
}

void BM_UsablePreview(benchmark::State& state) {
  const std::string& bytes = preview();
  for (auto _ : state) {
    auto r = velmo_core::bridge::usable_preview(bytes, 1024);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UsablePreview)->Unit(benchmark::kMillisecond);

// The bare steps: read the profile and pixels, one lcms2 transform, the same resize, encode.
void BM_BareSteps(benchmark::State& state) {
  const std::string& bytes = preview();
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    jpeg_read_icc_profile(&d, &icc, &icc_len);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    velmo_core::RgbImage image(d.output_width, d.output_height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = image.at(0, d.output_scanline);
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    cmsHPROFILE in = cmsOpenProfileFromMem(icc, icc_len);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(t, image.pixels.data(), image.pixels.data(), image.width * image.height);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    std::free(icc);

    velmo_core::RgbImage small = velmo_core::colour::resize_triangle(image, 1024, 683);

    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = small.width;
    c.image_height = small.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = small.at(0, c.next_scanline);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(out_len);
    std::free(out);
  }
}
BENCHMARK(BM_BareSteps)->Unit(benchmark::kMillisecond);

void peak(benchmark::State& state, const std::string& bytes) {
  velmo::testing::measure_peak(state, [&] { return bool(velmo_core::bridge::usable_preview(bytes, 1024)); }, bytes.size());
}

void BM_PeakPreviewDeclaring13000(benchmark::State& state) {
  peak(state, img::declaring_jpeg(13000, 13000, state.range(0) != 0));
}
void BM_PeakPreview2048(benchmark::State& state) { peak(state, preview()); }
BENCHMARK(BM_PeakPreviewDeclaring13000)->Arg(0)->Arg(1)->ArgName("progressive")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeakPreview2048)->Unit(benchmark::kMillisecond)->Iterations(1);

// The JPEG with one byte of the data of its scan at this place left out, at its start.
std::string less_a_byte(const std::string& jpeg, int scan) {
  return img::with_scan_data(jpeg, scan, img::scan_data(jpeg, scan).substr(1));
}

// JPEGs that cannot be a picture, by their argument: 0, a CMYK one of 16 x 16 pixels declaring
// 9000 x 9000, whose profile's floating-point pipeline of 1,000 curve sets and matrices takes the
// colour engine seconds to prepare; 1, a sequential one of 13264 x 13264, chroma halved both ways, in
// a scan of each component, its blue chroma's a byte short of two bits a block; 2, a progressive grey
// one of 16184 x 16184 whose DC scan holds half its blocks, then a scan of junk under a restart
// interval; 3, a baseline one of 13264 x 13264 under a restart interval of 65535 MCUs, its first
// holding half its data, then junk.
const std::string& hostile(std::int64_t which) {
  using img::Coding;
  using img::Frame;
  static const std::string files[] = {
      img::redeclared(
          img::cmyk_jpeg(16, 16, {255, 127, 191, 223}, false, true, img::chained_profile(true, 1000, "Chain")), 9000,
          9000),
      less_a_byte(img::flat_grey_jpeg(13264, 13264, Frame::sequential, Coding::optimised_huffman, 0,
                                      img::Components::scan_each),
                  1),
      [] {
        const std::string j = img::flat_grey_jpeg(16184, 16184, Frame::progressive, Coding::optimised_huffman);
        const std::string dc = img::scan_data(j, 0);
        const std::string halved = img::with_scan_data(j, 0, dc.substr(0, dc.size() / 2));
        std::string junk = std::string("\xFF\xDD\x00\x04\x00\x01", 6) +
                           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
        for (int n = 0; n < 4096; ++n) junk += std::string(512, '\x55') + char(0xFF) + char(0xD0 + n % 8);
        return halved.substr(0, halved.size() - 2) + junk + "\xFF\xD9";
      }(),
      [] {
        std::string j = img::flat_grey_jpeg(13264, 13264, Frame::sequential, Coding::optimised_huffman, 0,
                                            img::Components::colour);
        j.insert(j.find("\xFF\xDA"), std::string("\xFF\xDD\x00\x04\xFF\xFF", 6));
        const std::size_t interval = std::size_t(65535) * 6 * 2 / 8;  // two bits for each of its blocks
        std::string data(interval / 2, '\0');
        for (int n = 0; n < 10; ++n)
          data += std::string{char(0xFF), char(0xD0 + n % 8)} + std::string(interval, '\x55');
        return img::with_scan_data(j, 0, data);
      }(),
  };
  return files[which];
}

// Decoded as the image viewer decodes: at the least reduced scale that gives 1568 pixels on the
// long side. True when refused.
bool refused_in_viewer(const std::string& bytes) {
  velmo_core::colour::DecodeBudget budget;
  budget.at_least = [](velmo_core::colour::Size whole) {
    const double scale = std::min(1.0, 1568.0 / double(std::max(whole.width, whole.height)));
    return velmo_core::colour::Size{std::max(1u, static_cast<std::uint32_t>(whole.width * scale)),
                                    std::max(1u, static_cast<std::uint32_t>(whole.height * scale))};
  };
  return !velmo_core::colour::decode(bytes, budget).has_value();
}

void BM_RefuseInViewer(benchmark::State& state) {
  const std::string& bytes = hostile(state.range(0));
  for (auto _ : state) {
    if (!refused_in_viewer(bytes)) state.SkipWithError("decoded");
  }
}
void BM_PeakRefuseInViewer(benchmark::State& state) {
  const std::string& bytes = hostile(state.range(0));
  velmo::testing::measure_peak(state, [&] { return refused_in_viewer(bytes); }, bytes.size());
}
BENCHMARK(BM_RefuseInViewer)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PeakRefuseInViewer)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMillisecond)->Iterations(1);

// The JPEG with 15 MB of APP2 markers that are no profile's (XMP, say) after its start.
std::string padded(const std::string& jpeg) {
  std::string marker = "\xFF\xE2\xFF\xFF" + std::string("http://ns.adobe.com/xap/1.0/\0", 29);
  marker.resize(2 + 0xFFFF, 'x');
  std::string markers;
  for (int n = 0; n < 15 * 16; ++n) markers += marker;
  return jpeg.substr(0, 2) + markers + jpeg.substr(2);
}

// JPEGs of a few kilobytes whose profile declares far more than it holds, by their argument: 0, a
// CMYK one (16 x 16) whose profile's A2B0 is a lutAtoB table of 97^4 points to 3 channels
// (507 MiB); 1, the same whose profile's description declares 44 million records (503 MiB)
// instead; 2, both; 3, the first after 15 MB of other markers; 4, an RGB one (64 x 48) whose A2B0
// is a lutAtoB table of 255^3 points to 15 channels (474 MiB); 5, the same declaring 9000 x 9000;
// 6, an RGB one whose A2B0 is a lut16 table of 255^3 points to 3 channels (95 MiB). Then 7, an RGB
// one whose profile holds its lut8 table of 170^3 points (14.7 MB) whole.
const std::string& profiled(std::int64_t which) {
  using img::Declares;
  static const std::array<std::string, 8> files = [] {
    const std::array<std::uint8_t, 4> ink = {0, 128, 64, 32};
    auto cmyk = [&](const std::string& profile) { return img::cmyk_jpeg(16, 16, ink, false, false, profile); };
    auto rgb = [](const std::string& profile) { return img::jpeg(img::picture(64, 48), profile); };
    const std::string cmyk_grid = img::declaring_profile(img::cmyk_profile("Declaring"), Declares::a_to_b_grid, 97);
    const std::string rgb_grid =
        img::declaring_profile(img::wide_gamut_profile("Declaring"), Declares::a_to_b_grid, 255, 15);
    return std::array<std::string, 8>{
        cmyk(cmyk_grid),
        cmyk(img::declaring_profile(img::cmyk_profile("Declaring"), Declares::description_records, 44'000'000)),
        cmyk(img::declaring_profile(cmyk_grid, Declares::description_records, 44'000'000)),
        padded(cmyk(cmyk_grid)),
        rgb(rgb_grid),
        img::redeclared(rgb(rgb_grid), 9000, 9000),
        rgb(img::declaring_profile(img::wide_gamut_profile("Declaring"), Declares::lut16_grid, 255)),
        rgb(img::table_profile(170, "Large table")),
    };
  }();
  return files[std::size_t(which)];
}

// How the JPEG is taken, by the argument `path`: 0, as the image viewer decodes (see above); 1, a
// plain decode of the whole; 2, to_srgb. Shown or refused, it is answered.
void take(std::int64_t path, const std::string& bytes) {
  if (path == 0)
    benchmark::DoNotOptimize(refused_in_viewer(bytes));
  else if (path == 1)
    benchmark::DoNotOptimize(velmo_core::colour::decode(bytes));
  else
    benchmark::DoNotOptimize(velmo_core::colour::to_srgb(bytes));
}

void BM_ProfileDeclaring(benchmark::State& state) {
  const std::string& bytes = profiled(state.range(1));
  for (auto _ : state) take(state.range(0), bytes);
}
void BM_PeakProfileDeclaring(benchmark::State& state) {
  const std::string& bytes = profiled(state.range(1));
  velmo::testing::measure_peak(state, [&] { take(state.range(0), bytes); return true; }, bytes.size());
}
BENCHMARK(BM_ProfileDeclaring)
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 7, 1)})
    ->ArgNames({"path", "file"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PeakProfileDeclaring)
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 7, 1)})
    ->ArgNames({"path", "file"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
