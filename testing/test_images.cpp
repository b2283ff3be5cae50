#include "testing/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

namespace velmo::testing::images {
namespace {

std::string save(cmsHPROFILE p) {
  cmsUInt32Number len = 0;
  cmsSaveProfileToMem(p, nullptr, &len);
  std::string out(len, '\0');
  cmsSaveProfileToMem(p, out.data(), &len);
  cmsCloseProfile(p);
  return out;
}

void describe(cmsHPROFILE p, const std::vector<std::pair<std::string, std::string>>& records) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, static_cast<cmsUInt32Number>(records.size()));
  for (const auto& [lang, text] : records) {
    std::string country = lang == "en" ? "US" : lang == "de" ? "DE" : "FR";
    cmsMLUsetASCII(mlu, lang.c_str(), country.c_str(), text.c_str());
  }
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// A JPEG of width x height pixels of `components` samples each in the colour space `in`, row y read
// from `row`, the compressor's settings made by `settings` after its defaults, and the profile
// embedded when given.
std::string write_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE in,
                       const std::function<const JSAMPLE*(std::uint32_t y)>& row,
                       const std::function<void(jpeg_compress_struct&)>& settings,
                       const std::optional<std::string>& icc) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = in;
  jpeg_set_defaults(&cinfo);
  settings(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (icc)
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc->data()),
                           static_cast<unsigned int>(icc->size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<JSAMPLE*>(row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Sets the compressor's progression and coding.
void lay_out(jpeg_compress_struct& cinfo, Frame frame, Coding coding) {
  if (frame == Frame::progressive) jpeg_simple_progression(&cinfo);
  cinfo.optimize_coding = coding == Coding::optimised_huffman;
  cinfo.arith_code = coding == Coding::arithmetic;
}

std::string write_jpeg(const velmo_core::RgbImage& image, const std::optional<std::string>& icc,
                       int quality, Frame frame, Coding coding) {
  return write_jpeg(
      image.width, image.height, 3, JCS_RGB, [&](std::uint32_t y) { return image.at(0, y); },
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        lay_out(cinfo, frame, coding);
      },
      icc);
}

unsigned char byte_at(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// The length of the segment whose marker is at i, counting its own two bytes.
std::size_t segment_length(const std::string& bytes, std::size_t i) {
  return std::size_t(byte_at(bytes, i + 2)) << 8 | byte_at(bytes, i + 3);
}

// Where a scan of a JPEG written by libjpeg lies: from the end of the scan before it (the table
// segments it needs come between), or for the first scan from its header; its header; and the end
// of its data, the first FF after the header that is no stuffed byte (FF 00) and no restart marker.
struct ScanSpan {
  std::size_t begin;
  std::size_t header;
  std::size_t data;
  std::size_t end;
};

// The scans of the JPEG, found by skipping each segment by its length, and each scan's data up to
// the marker that ends it, up to the end-of-image marker.
std::vector<ScanSpan> scans_of(const std::string& bytes) {
  std::vector<ScanSpan> scans;
  std::size_t i = 2;
  while (i + 3 < bytes.size() && byte_at(bytes, i + 1) != 0xD9) {
    if (byte_at(bytes, i + 1) != 0xDA) {
      i += 2 + segment_length(bytes, i);
      continue;
    }
    ScanSpan scan;
    scan.begin = scans.empty() ? i : scans.back().end;
    scan.header = i;
    scan.data = i + 2 + segment_length(bytes, i);
    i = scan.data;
    auto restart = [&](unsigned char m) { return m >= 0xD0 && m <= 0xD7; };
    while (i + 1 < bytes.size() &&
           !(byte_at(bytes, i) == 0xFF && byte_at(bytes, i + 1) != 0 && !restart(byte_at(bytes, i + 1))))
      ++i;
    scan.end = i;
    scans.push_back(scan);
  }
  if (scans.empty()) throw std::logic_error("no scan");
  return scans;
}

}  // namespace

velmo_core::RgbImage picture(std::uint32_t width, std::uint32_t height) {
  velmo_core::RgbImage img(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = img.at(x, y);
      double fx = width > 1 ? double(x) / (width - 1) : 0, fy = height > 1 ? double(y) / (height - 1) : 0;
      p[0] = static_cast<std::uint8_t>(std::lround(255 * fx));
      p[1] = static_cast<std::uint8_t>(std::lround(255 * fy));
      p[2] = static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * std::sin(6.0 * (fx + fy))));
      if (fx > 0.7 && fy > 0.7) { p[0] = 250; p[1] = 20; p[2] = 30; }  // a saturated red patch
    }
  return img;
}

velmo_core::RgbImage flat(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b) {
  velmo_core::RgbImage img(width, height);
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return img;
}

std::string jpeg(const velmo_core::RgbImage& image, const std::optional<std::string>& icc,
                 int quality) {
  return write_jpeg(image, icc, quality, Frame::sequential, Coding::huffman);
}

std::string progressive_jpeg(const velmo_core::RgbImage& image) {
  return write_jpeg(image, std::nullopt, 90, Frame::progressive, Coding::huffman);
}

std::string coded_jpeg(const velmo_core::RgbImage& image, Frame frame, Coding coding) {
  return write_jpeg(image, std::nullopt, 90, frame, coding);
}

std::string flat_grey_jpeg(std::uint32_t width, std::uint32_t height, Frame frame, Coding coding,
                           unsigned restart_rows, Components components) {
  if (components == Components::scan_each && frame != Frame::sequential)
    throw std::logic_error("a scan of each component is laid out here in a sequential frame only");
  // Luma and chroma at 128 are the grey at 128, and level-shifted to 0, as are its DC coefficients.
  const int channels = components == Components::grey ? 1 : 3;
  const std::vector<JSAMPLE> row(std::size_t(width) * channels, 128);
  // A scan of each: the luma, then the blue and the red chroma, every coefficient of each.
  static const jpeg_scan_info kScanEach[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  return write_jpeg(
      width, height, channels, channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr, [&](std::uint32_t) { return row.data(); },
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        lay_out(cinfo, frame, coding);
        cinfo.restart_in_rows = int(restart_rows);
        if (components == Components::scan_each) {
          cinfo.scan_info = kScanEach;
          cinfo.num_scans = 3;
        }
      },
      std::nullopt);
}

std::string cmyk_jpeg(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> stored,
                      bool ycck, bool adobe_marker, const std::optional<std::string>& icc) {
  std::vector<JSAMPLE> row(std::size_t(width) * 4);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = stored[i % 4];
  return write_jpeg(
      width, height, 4, JCS_CMYK, [&](std::uint32_t) { return row.data(); },
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 95, TRUE);
        jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);
        cinfo.write_Adobe_marker = adobe_marker || ycck;
      },
      icc);
}

std::string many_scans_jpeg(const velmo_core::RgbImage& image, int scans) {
  const std::string bytes = progressive_jpeg(image);
  const std::vector<ScanSpan> spans = scans_of(bytes);
  if (scans < int(spans.size())) throw std::logic_error("fewer scans than the encoder wrote");
  const ScanSpan& last = spans.back();
  std::string out = bytes.substr(0, last.end);
  for (int n = int(spans.size()); n < scans; ++n) out += bytes.substr(last.header, last.end - last.header);
  return out + "\xFF\xD9";
}

std::string declaring_jpeg(std::uint16_t width, std::uint16_t height, bool progressive) {
  return redeclared(
      write_jpeg(picture(16, 16), std::nullopt, 90, progressive ? Frame::progressive : Frame::sequential,
                 Coding::huffman),
      width, height);
}

std::string redeclared(const std::string& jpeg, std::uint16_t width, std::uint16_t height) {
  std::string bytes = jpeg;
  // The frame header is the segment of a marker C0 to CF other than the tables' C4, C8 and CC.
  std::size_t sof = 2;
  for (;; sof += 2 + segment_length(bytes, sof)) {
    if (sof + 9 > bytes.size()) throw std::logic_error("no frame header");
    const unsigned char m = byte_at(bytes, sof + 1);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) break;
  }
  // Marker (2), length (2), precision (1), then height and width big-endian.
  bytes[sof + 5] = char(height >> 8);
  bytes[sof + 6] = char(height);
  bytes[sof + 7] = char(width >> 8);
  bytes[sof + 8] = char(width);
  return bytes;
}

std::string zero_scans_jpeg(std::uint16_t width, std::uint16_t height, bool colour,
                            const std::vector<ZeroScan>& scans) {
  auto segment = [](std::string& out, unsigned char marker, const std::string& body) {
    out += '\xFF';
    out += char(marker);
    out += char((body.size() + 2) >> 8);
    out += char(body.size() + 2);
    out += body;
  };
  std::string out = "\xFF\xD8";
  segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\1'));  // a quantisation table of ones
  const int components = colour ? 3 : 1;
  std::string frame = {8, char(height >> 8), char(height), char(width >> 8), char(width), char(components)};
  for (int c = 0; c < components; ++c) frame += {char(c + 1), char(colour && c == 0 ? 0x22 : 0x11), 0};
  segment(out, 0xC2, frame);
  // A DC table of a code of a bit for a difference of 0.
  segment(out, 0xC4, std::string(1, '\0') + '\1' + std::string(15, '\0') + '\0');
  // An AC table of the 15 end-of-band runs, the run of 2^r blocks and more as the 4-bit code r.
  std::string table(1, '\x10');
  for (int length = 1; length <= 16; ++length) table += char(length == 4 ? 15 : 0);
  for (int r = 0; r < 15; ++r) table += char(r << 4);
  segment(out, 0xC4, table);
  for (const ZeroScan& scan : scans) {
    segment(out, 0xDA, {1, char(scan.component + 1), 0, char(scan.first), char(scan.last), 0});
    if (scan.first == 0) continue;  // a DC scan holds nothing
    // A component's blocks: its samples (the luma's, or the chroma's halved) in blocks of 8 x 8.
    const std::uint32_t halve = colour && scan.component != 0 ? 2 : 1;
    auto blocks = [&](std::uint32_t side) { return ((side + halve - 1) / halve + 7) / 8; };
    std::uint64_t left = std::uint64_t(blocks(width)) * blocks(height);
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int n) {
      for (int i = n - 1; i >= 0; --i) {
        bits = bits << 1 | (value >> i & 1);
        if (++count < 8) continue;
        out += char(bits);
        if ((bits & 0xFF) == 0xFF) out += '\0';
        bits = 0;
        count = 0;
      }
    };
    while (left > 0) {
      const std::uint32_t run = std::uint32_t(std::min<std::uint64_t>(left, 32767));
      int r = 0;
      while ((run >> (r + 1)) != 0) ++r;
      put(std::uint32_t(r), 4);
      put(run - (1u << r), r);
      left -= run;
    }
    if (count > 0) put(0xFF, 8 - count);  // padded with ones
  }
  return out + "\xFF\xD9";
}

std::vector<ZeroScan> chroma_coefficient_scans() {
  std::vector<ZeroScan> scans;
  for (int component : {1, 2})
    for (int k = 1; k <= 48; ++k) scans.push_back({component, k, k});
  return scans;
}

std::string with_scans(const std::string& jpeg, const std::vector<int>& scans) {
  const std::vector<ScanSpan> spans = scans_of(jpeg);
  std::string out = jpeg.substr(0, spans.front().begin);
  for (int n : scans) {
    const ScanSpan& scan = spans.at(std::size_t(n));
    out += jpeg.substr(scan.begin, scan.end - scan.begin);
  }
  return out + jpeg.substr(spans.back().end);
}

std::string scan_data(const std::string& jpeg, int scan) {
  const ScanSpan span = scans_of(jpeg).at(std::size_t(scan));
  return jpeg.substr(span.data, span.end - span.data);
}

std::string with_scan_data(const std::string& jpeg, int scan, const std::string& data) {
  const ScanSpan span = scans_of(jpeg).at(std::size_t(scan));
  return jpeg.substr(0, span.data) + data + jpeg.substr(span.end);
}

std::string cut_in_scan(const std::string& jpeg, std::optional<std::size_t> kept) {
  const ScanSpan first = scans_of(jpeg).front();
  std::string cut = jpeg.substr(0, first.data + kept.value_or((first.end - first.data) / 3));
  // Not half of a stuffed byte (FF 00), which the marker after would read as fill.
  while (cut.size() > first.data && byte_at(cut, cut.size() - 1) == 0xFF) cut.pop_back();
  return cut + "\xFF\xD9";
}

namespace {

void append_big_endian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

void append_chunk(std::string& out, const char* type, const std::string& data) {
  append_big_endian(out, std::uint32_t(data.size()));
  const std::string typed = type + data;
  out += typed;
  append_big_endian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// `count` zero bytes as deflate blocks that end on a byte and refer to nothing before them (a
// full flush), so that copies of them may follow one another; not the last block.
std::string deflated_zeros(std::size_t count) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<Bytef> zeros(count), out(deflateBound(&z, uLong(count)) + 64);
  z.next_in = zeros.data();
  z.avail_in = uInt(count);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FULL_FLUSH);
  std::string blocks(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
  deflateEnd(&z);
  return blocks;
}

}  // namespace

std::string inflating_png(std::uint32_t width, std::uint32_t height, std::uint64_t inflated) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A zlib header (deflate, 32 KiB window), the zeros, an empty last block, and the Adler-32 sum
  // of the zeros: its first half 1, its second the count of bytes, each modulo 65521.
  std::string stream = "\x78\xDA";
  const std::string mebibyte = deflated_zeros(kMiB);
  for (std::uint64_t n = inflated / kMiB; n > 0; --n) stream += mebibyte;
  if (inflated % kMiB != 0) stream += deflated_zeros(std::size_t(inflated % kMiB));
  stream += std::string("\x03\x00", 2);
  append_big_endian(stream, std::uint32_t((inflated % 65521) << 16 | 1));

  std::string header;
  append_big_endian(header, width);
  append_big_endian(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filters, no interlace
  std::string out = "\x89PNG\r\n\x1A\n";
  append_chunk(out, "IHDR", header);
  append_chunk(out, "IDAT", stream);
  append_chunk(out, "IEND", "");
  return out;
}

std::string srgb_profile(const std::string& description) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  describe(p, {{"en", description}});
  return save(p);
}

std::string srgb_profile_localised(const std::vector<std::pair<std::string, std::string>>& records) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  describe(p, records);
  return save(p);
}

std::string srgb_profile_raw_description(const std::string& text) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  std::wstring wide(text.begin(), text.end());
  cmsMLUsetWide(mlu, "en", "US", wide.c_str());
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  return save(p);
}

std::string table_profile(int points, const std::string& description) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigLabData);
  describe(p, {{"en", description}});
  // Its channels and points, padding, a matrix that does nothing, straight input curves of 256
  // entries, the grid, straight output curves.
  std::string lut8 = "mft1" + std::string(4, '\0') + char(3) + char(3) + char(points) + '\0';
  for (int k = 0; k < 9; ++k) lut8 += k % 4 == 0 ? std::string("\0\1\0\0", 4) : std::string(4, '\0');
  std::string straight(256, '\0');
  for (int v = 0; v < 256; ++v) straight[std::size_t(v)] = char(v);
  for (int c = 0; c < 3; ++c) lut8 += straight;
  for (int r = 0; r < points; ++r)
    for (int g = 0; g < points; ++g)
      for (int b = 0; b < points; ++b) lut8 += {char((r + g + b) * 255 / (3 * (points - 1))), char(128), char(128)};
  for (int c = 0; c < 3; ++c) lut8 += straight;
  cmsWriteRawTag(p, cmsSigAToB0Tag, lut8.data(), static_cast<cmsUInt32Number>(lut8.size()));
  return save(p);
}

std::string wide_gamut_profile(const std::string& description) {
  cmsCIExyY white = {0.3457, 0.3585, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  describe(p, {{"en", description}});
  return save(p);
}

namespace {

// Fills the profile's grid: the ink amounts in, Lab out, both in the engine's 16-bit encoding.
int swapped_formula(const cmsUInt16Number in[], cmsUInt16Number out[], void* to_lab) {
  auto ink = [&](int i) { return in[i] / 65535.0; };
  const double k = 1 - ink(3);
  const double rgb[3] = {(1 - ink(2)) * k, (1 - ink(1)) * k, (1 - ink(0)) * k};  // red and blue exchanged
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(to_lab), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

}  // namespace

std::string cmyk_profile(const std::string& description) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(grid, swapped_formula, to_lab, 0);
  // The form of the tag: curves (here flat), the grid, curves.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, grid);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  cmsDeleteTransform(to_lab);
  describe(p, {{"en", description}});
  return save(p);
}

std::string chained_profile(bool cmyk, int pairs, const std::string& description,
                            const std::optional<std::string>& beside) {
  cmsHPROFILE p = nullptr;
  if (beside) {
    p = cmsOpenProfileFromMem(beside->data(), static_cast<cmsUInt32Number>(beside->size()));
  } else {
    p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmyk ? cmsSigOutputClass : cmsSigDisplayClass);
    cmsSetColorSpace(p, cmyk ? cmsSigCmykData : cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  }
  if (p == nullptr) throw std::logic_error("not a profile");
  const cmsUInt32Number channels = cmyk ? 4 : 3;
  // The float pipeline's curves are segments: one of y = x, over all of them.
  cmsCurveSegment straight{};
  straight.x0 = -1e22f;
  straight.x1 = 1e22f;
  straight.Type = 6;  // y = (a x + b)^g + c
  straight.Params[0] = 1;
  straight.Params[1] = 1;
  cmsToneCurve* curve = cmsBuildSegmentedToneCurve(nullptr, 1, &straight);
  std::vector<cmsToneCurve*> curves(channels, curve);
  std::vector<double> identity(std::size_t(channels) * channels, 0.0);
  for (cmsUInt32Number k = 0; k < channels; ++k) identity[k * channels + k] = 1;
  cmsPipeline* chain = cmsPipelineAlloc(nullptr, channels, 3);
  for (int n = 0; n < pairs; ++n) {
    cmsPipelineInsertStage(chain, cmsAT_END, cmsStageAllocToneCurves(nullptr, channels, curves.data()));
    cmsPipelineInsertStage(chain, cmsAT_END,
                           cmsStageAllocMatrix(nullptr, channels, channels, identity.data(), nullptr));
  }
  // To XYZ: each of the first three channels a third of one of X, Y, Z.
  std::vector<double> to_xyz(3 * std::size_t(channels), 0.0);
  for (cmsUInt32Number k = 0; k < 3; ++k) to_xyz[k * channels + k] = 1.0 / 3;
  cmsPipelineInsertStage(chain, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, channels, to_xyz.data(), nullptr));
  const bool written = cmsWriteTag(p, cmsSigDToB0Tag, chain);
  cmsPipelineFree(chain);
  cmsFreeToneCurve(curve);
  if (!written) throw std::logic_error("the pipeline was not written");
  describe(p, {{"en", description}});
  return save(p);
}

namespace {

std::string big_endian(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t read_big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

}  // namespace

std::string declaring_profile(const std::string& profile, Declares what, std::uint32_t count, std::uint8_t outputs) {
  // A profile is a header of 128 bytes (its size first, its colour space at 16), the count of its
  // tags, an entry for each (its signature, the offset and size of its data), then their data.
  constexpr std::size_t kHeader = 128, kEntry = 12;
  const char inputs = profile.compare(16, 4, "CMYK") == 0 ? 4 : 3;
  std::string signature, tag;
  switch (what) {
    case Declares::a_to_b_grid: {
      // Its channels, then the offsets of its parts (B curves, matrix, M curves, grid, A curves),
      // the grid's alone; the grid's points along each of up to 16 channels, the bytes of an entry
      // and padding; then no entries.
      signature = "A2B0";
      tag = "mAB " + big_endian(0) + inputs + char(outputs) + std::string(2, '\0') + big_endian(0) + big_endian(0) +
            big_endian(0) + big_endian(32) + big_endian(0);
      std::string points(16, '\0');
      for (int c = 0; c < inputs; ++c) points[std::size_t(c)] = char(count);
      tag += points + '\2' + std::string(3, '\0');
      break;
    }
    case Declares::lut16_grid: {
      // Its channels, the grid's points along each, padding, a matrix that does nothing, the entries
      // of its input and output curves (two each), the input curves (each straight); then no grid.
      signature = "A2B0";
      tag = "mft2" + big_endian(0) + inputs + char(outputs) + char(count) + '\0';
      for (int k = 0; k < 9; ++k) tag += big_endian(k % 4 == 0 ? 0x10000 : 0);
      tag += std::string("\0\2\0\2", 4);
      for (int c = 0; c < inputs; ++c) tag += std::string("\0\0\xFF\xFF", 4);
      break;
    }
    case Declares::description_records:
      // The count of its records and the size of one; then no records.
      signature = "desc";
      tag = "mluc" + big_endian(0) + big_endian(count) + big_endian(12);
      break;
  }
  const std::uint32_t tags = read_big_endian(profile, kHeader);
  std::size_t entry = 0;
  while (entry < tags && profile.compare(kHeader + 4 + entry * kEntry, 4, signature) != 0) ++entry;
  const bool added = entry == tags;
  const std::size_t table_end = kHeader + 4 + tags * kEntry;
  // The entries, each offset moved past the one added; the data as it was, then the tag's.
  std::string entries = profile.substr(kHeader + 4, tags * kEntry);
  if (added) {
    for (std::size_t e = 0; e < tags; ++e)
      entries.replace(e * kEntry + 4, 4, big_endian(read_big_endian(entries, e * kEntry + 4) + kEntry));
    entries += signature + std::string(8, '\0');
  }
  std::string data = profile.substr(table_end);
  const std::size_t data_at = table_end + (added ? kEntry : 0);
  data.resize((data.size() + 3) / 4 * 4, '\0');
  entries.replace(entry * kEntry + 4, 8, big_endian(std::uint32_t(data_at + data.size())) +
                                             big_endian(std::uint32_t(tag.size())));
  std::string out =
      profile.substr(0, kHeader) + big_endian(std::uint32_t(tags + (added ? 1 : 0))) + entries + data + tag;
  out.replace(0, 4, big_endian(std::uint32_t(out.size())));
  out.replace(84, 16, std::string(16, '\0'));  // its identifier, a digest of the bytes as they were
  return out;
}

std::string nudged_srgb_profile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* srgb = cmsBuildParametricToneCurve(nullptr, 4, params);
  std::vector<cmsUInt16Number> table(256);
  for (int k = 0; k < 256; ++k) {
    int at = k == 36 ? 38 : k;
    double v = cmsEvalToneCurveFloat(srgb, static_cast<cmsFloat32Number>(at / 255.0));
    table[k] = static_cast<cmsUInt16Number>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
  }
  cmsToneCurve* red = cmsBuildTabulatedToneCurve16(nullptr, 256, table.data());
  cmsWriteTag(p, cmsSigRedTRCTag, red);
  cmsFreeToneCurve(red);
  cmsFreeToneCurve(srgb);
  describe(p, {{"en", "Nudged sRGB"}});
  return save(p);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmo::testing::images
