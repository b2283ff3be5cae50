// usable_preview of a 2048x1365 wide-gamut preview (decode, convert to sRGB, resize, encode)
// beside the same steps written directly against libjpeg-turbo and lcms2; then the peak memory
// of usable_preview for previews whose size passes the decoding limit (the counter peak_MiB: the
// peak resident size of a process that takes the preview once, above that of one that does
// nothing).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
