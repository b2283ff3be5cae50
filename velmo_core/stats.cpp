#include "velmo_core/stats.h"

#include <algorithm>
#include <cstdio>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/numbers.h"
#include "velmo_core/colour.h"

namespace velmo_core::stats {
namespace {

// Luminance in units of 1/10000 level: exact for 8-bit channels, so rounding to the histogram
// bin is exact too.
struct LumaTables {
  std::array<std::uint32_t, 256> r, g, b;
  LumaTables() {
    for (std::uint32_t v = 0; v < 256; ++v) {
      r[v] = 2126 * v;
      g[v] = 7152 * v;
      b[v] = 722 * v;
    }
  }
};

// 1 / v, and 0 for 0 (a black pixel has no saturation).
struct Reciprocals {
  std::array<double, 256> inv;
  Reciprocals() {
    inv[0] = 0;
    for (int v = 1; v < 256; ++v) inv[v] = 1.0 / v;
  }
};

// Per channel: the sum of the levels, and how many pixels sit below 2 and above 253. Runs over
// the bytes in blocks of 48 (16 pixels), in lanes the compiler turns into vector code: byte j of a
// block belongs to channel j % 3.
struct ChannelTotals {
  std::array<std::uint64_t, 3> sum{}, low{}, high{};
};

ChannelTotals channel_totals(const std::uint8_t* p, std::size_t bytes) {
  ChannelTotals t;
  constexpr std::size_t kLanes = 48;
  constexpr std::size_t kFlush = 255;  // blocks before a 16-bit lane could overflow
  std::size_t i = 0;
  while (bytes - i >= kLanes) {
    std::uint16_t sum[kLanes] = {}, low[kLanes] = {}, high[kLanes] = {};
    for (std::size_t block = 0; block < kFlush && bytes - i >= kLanes; ++block, i += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        const std::uint8_t v = p[i + j];
        sum[j] = static_cast<std::uint16_t>(sum[j] + v);
        low[j] = static_cast<std::uint16_t>(low[j] + (v < 2));
        high[j] = static_cast<std::uint16_t>(high[j] + (v > 253));
      }
    }
    for (std::size_t j = 0; j < kLanes; ++j) {
      t.sum[j % 3] += sum[j];
      t.low[j % 3] += low[j];
      t.high[j % 3] += high[j];
    }
  }
  for (; i < bytes; ++i) {
    const std::uint8_t v = p[i];
    t.sum[i % 3] += v;
    t.low[i % 3] += v < 2;
    t.high[i % 3] += v > 253;
  }
  return t;
}

// The histogram bin of a pixel whose luminance lies exactly halfway between two levels.
std::uint32_t tie_bin(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return static_cast<std::uint32_t>(velmo::numbers::round_half_away(l));
}

using Histograms = std::array<std::array<std::uint32_t, 256>, 2>;

// The luminance histogram bin of one pixel and its saturation, added to the partial sum of its
// position in the image modulo 4. Plain int comparisons become conditional moves; std::max on bytes
// compiled to branches that mispredict on textured images.
inline void scalar_pixel(const LumaTables& luma, const Reciprocals& recip, const std::uint8_t* p,
                         std::size_t i, Histograms& hist, double* s) {
  const std::uint8_t r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
  const std::uint32_t l = luma.r[r] + luma.g[g] + luma.b[b];
  std::uint32_t bin = (l + 5000) / 10000;
  // At an exact half level the bin follows the luminance as computed in doubles, which can fall
  // just below the half (0.2126 and the others are not exact in binary).
  if (bin * 10000 == l + 5000) [[unlikely]] bin = tie_bin(r, g, b);
  ++hist[i & 1][std::min<std::uint32_t>(bin, 255)];
  const int R = r, G = g, B = b;
  int mx = R > G ? R : G;
  mx = mx > B ? mx : B;
  int mn = R < G ? R : G;
  mn = mn < B ? mn : B;
  s[i & 3] += (mx - mn) * recip.inv[mx];
}

#if defined(__x86_64__)
// Adds the saturations of four pixels, given their max and max - min in the low four bytes, to
// the accumulator: lane k takes pixel k. A separate multiply and add (the target has no fused
// multiply-add), as in the scalar loop.
__attribute__((target("avx2"))) inline void add_saturation(__m128i mx, __m128i d, __m256d& acc) {
  const __m256d dk = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(d));
  // 1.0 / max, the same correctly rounded quotient as the table's (quicker than gathering from
  // it); a black pixel has d = 0 either way.
  const __m256d mxk = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_max_epu8(mx, _mm_set1_epi8(1))));
  const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), mxk);
  acc = _mm256_add_pd(acc, _mm256_mul_pd(dk, inv));
}

// Pixels [i, end) of one row, 16 at a time, i a multiple of 4 so that lane k of the saturation
// accumulator is the partial sum s[k]; each lane adds its pixels in the same order as the scalar
// loop, so the sums are the same doubles. The channel totals are counted on the way. Returns
// where it stopped (fewer than 16 pixels left).
__attribute__((target("avx2"))) std::size_t row_avx2(const std::uint8_t* p, std::size_t i,
                                                     std::size_t end, Histograms& hist, double* s,
                                                     ChannelTotals& totals) {
  // Byte shuffles gathering channel c of 16 pixels from three 16-byte loads.
  const auto mask = [](int c, int part) {
    alignas(16) std::int8_t m[16];
    for (int k = 0; k < 16; ++k) {
      const int at = 3 * k + c - 16 * part;
      m[k] = static_cast<std::int8_t>(at >= 0 && at < 16 ? at : -1);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  };
  const __m128i m[3][3] = {{mask(0, 0), mask(0, 1), mask(0, 2)},
                           {mask(1, 0), mask(1, 1), mask(1, 2)},
                           {mask(2, 0), mask(2, 1), mask(2, 2)}};
  // (R, G) pairs times (2126, 7152), (B, 1) pairs times (722, 5000): the luminance plus half a bin.
  const __m256i rg_weights = _mm256_set1_epi32((7152 << 16) | 2126);
  const __m256i b_weights = _mm256_set1_epi32((5000 << 16) | 722);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256 bin_scale = _mm256_set1_ps(1e-4f);
  const __m256i top_bin = _mm256_set1_epi32(255);
  const __m256i bin_step = _mm256_set1_epi32(10000);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i almost_white = _mm_set1_epi8(static_cast<char>(254));
  __m256d acc = _mm256_loadu_pd(s);
  __m128i sums[3] = {zero, zero, zero};

  while (end - i >= 16) {
    // Per-byte counts of levels below 2 and above 253, flushed before they can overflow.
    __m128i low[3] = {zero, zero, zero}, high[3] = {zero, zero, zero};
    for (int block = 0; block < 255 && end - i >= 16; ++block, i += 16) {
      const std::uint8_t* q = p + 3 * i;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
      __m128i ch[3];
      for (int k = 0; k < 3; ++k) {
        ch[k] = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
            _mm_shuffle_epi8(c, m[k][2]));
        sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(ch[k], zero));
        low[k] = _mm_sub_epi8(low[k], _mm_cmpeq_epi8(_mm_min_epu8(ch[k], one), ch[k]));
        high[k] = _mm_sub_epi8(high[k], _mm_cmpeq_epi8(_mm_max_epu8(ch[k], almost_white), ch[k]));
      }

      // Luminance bins, in an order of pixels that does not matter to a histogram.
      const __m256i r16 = _mm256_cvtepu8_epi16(ch[0]);
      const __m256i g16 = _mm256_cvtepu8_epi16(ch[1]);
      const __m256i b16 = _mm256_cvtepu8_epi16(ch[2]);
      __m256i bins[2];
      int ties = 0;
      for (int h = 0; h < 2; ++h) {
        const __m256i rg = h ? _mm256_unpackhi_epi16(r16, g16) : _mm256_unpacklo_epi16(r16, g16);
        const __m256i b1 = h ? _mm256_unpackhi_epi16(b16, ones) : _mm256_unpacklo_epi16(b16, ones);
        const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(rg, rg_weights),
                                           _mm256_madd_epi16(b1, b_weights));
        // Exact: l < 2^22, and no product falls short of a whole number it should reach
        // (checked for every l).
        const __m256i bin = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(l), bin_scale));
        ties |= _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_mullo_epi32(bin, bin_step), l));
        bins[h] = _mm256_min_epi32(bin, top_bin);
      }
      const __m256i words = _mm256_packus_epi32(bins[0], bins[1]);
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words),
                                             _mm256_extracti128_si256(words, 1));
      for (std::uint64_t w : {static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes)),
                              static_cast<std::uint64_t>(_mm_extract_epi64(bytes, 1))}) {
        for (int k = 0; k < 64; k += 16) {
          ++hist[0][w >> k & 255];
          ++hist[1][w >> (k + 8) & 255];
        }
      }
      // A pixel exactly halfway between two levels (rare) moves to the bin of its double
      // luminance. The copies are summed modulo 2^32 at the end, so taking it out of copy 0
      // whichever copy it went to is harmless.
      if (ties) [[unlikely]] {
        for (std::size_t k = i; k < i + 16; ++k) {
          const std::uint8_t r = p[3 * k], g = p[3 * k + 1], bl = p[3 * k + 2];
          const std::uint32_t lk = 2126u * r + 7152u * g + 722u * bl + 5000u;
          if (lk % 10000 == 0) {
            --hist[0][lk / 10000];
            ++hist[0][tie_bin(r, g, bl)];
          }
        }
      }

      // Saturation, four pixels at a time in pixel order.
      const __m128i mx = _mm_max_epu8(_mm_max_epu8(ch[0], ch[1]), ch[2]);
      const __m128i mn = _mm_min_epu8(_mm_min_epu8(ch[0], ch[1]), ch[2]);
      const __m128i d = _mm_sub_epi8(mx, mn);
      add_saturation(mx, d, acc);
      add_saturation(_mm_srli_si128(mx, 4), _mm_srli_si128(d, 4), acc);
      add_saturation(_mm_srli_si128(mx, 8), _mm_srli_si128(d, 8), acc);
      add_saturation(_mm_srli_si128(mx, 12), _mm_srli_si128(d, 12), acc);
    }
    for (int k = 0; k < 3; ++k) {
      const __m128i lo = _mm_sad_epu8(low[k], zero), hi = _mm_sad_epu8(high[k], zero);
      totals.low[k] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo) + _mm_extract_epi64(lo, 1));
      totals.high[k] +=
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi) + _mm_extract_epi64(hi, 1));
    }
  }
  for (int k = 0; k < 3; ++k) {
    totals.sum[k] +=
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums[k]) + _mm_extract_epi64(sums[k], 1));
  }
  _mm256_storeu_pd(s, acc);
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

ImageStats compute(const RgbImage& image) {
  static const LumaTables luma;
  static const Reciprocals recip;
  // Two copies of the luminance histogram, for even and odd pixels: neighbours often fall in
  // the same bin, and one copy would make each increment wait for the one before.
  Histograms halves{};
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  // The luminance histogram gives the percentiles; the saturation is summed per pixel, in
  // per-row partial sums by position modulo 4.
  double saturation = 0;
  const std::size_t row = image.width;
  ChannelTotals totals;
#if defined(__x86_64__)
  if (has_avx2()) {
    // The vector body counts the channel totals of its pixels; the row heads and tails add theirs.
    const auto scalar = [&](std::size_t from, std::size_t to, double* s) {
      for (std::size_t i = from; i < to; ++i) {
        scalar_pixel(luma, recip, p, i, halves, s);
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t v = p[3 * i + c];
          totals.sum[c] += v;
          totals.low[c] += v < 2;
          totals.high[c] += v > 253;
        }
      }
    };
    for (std::size_t start = 0; start < n; start += row) {
      const std::size_t end = std::min(n, start + row);
      double s[4] = {0, 0, 0, 0};
      const std::size_t body = std::min(end, (start + 3) & ~std::size_t{3});
      scalar(start, body, s);
      scalar(row_avx2(p, body, end, halves, s, totals), end, s);
      saturation += (s[0] + s[1]) + (s[2] + s[3]);
    }
  } else
#endif
  {
    totals = channel_totals(p, n * 3);
    for (std::size_t start = 0; start < n; start += row) {
      const std::size_t end = std::min(n, start + row);
      double s[4] = {0, 0, 0, 0};
      for (std::size_t i = start; i < end; ++i) scalar_pixel(luma, recip, p, i, halves, s);
      saturation += (s[0] + s[1]) + (s[2] + s[3]);
    }
  }

  std::array<std::uint64_t, 256> hl{};
  // Modulo 2^32: an image has fewer pixels than that (see the tie correction above).
  for (int v = 0; v < 256; ++v) hl[v] = static_cast<std::uint32_t>(halves[0][v] + halves[1][v]);

  ImageStats st;
  st.width = image.width;
  st.height = image.height;
  const double count = static_cast<double>(std::max<std::size_t>(n, 1));
  for (int c = 0; c < 3; ++c) {
    st.channel_means[c] = static_cast<double>(totals.sum[c]) / count;
    st.shadows[c] = static_cast<double>(totals.low[c]) / count;
    st.highlights[c] = static_cast<double>(totals.high[c]) / count;
  }
  st.mean_luminance = 0.2126 * st.channel_means[0] + 0.7152 * st.channel_means[1] +
                      0.0722 * st.channel_means[2];
  st.saturation = saturation / count;

  const int pcts[7] = {1, 5, 25, 50, 75, 95, 99};
  const std::uint64_t total = std::max<std::uint64_t>(n, 1);
  for (int k = 0; k < 7; ++k) {
    const std::uint64_t rank = (total * pcts[k] + 99) / 100;
    std::uint64_t running = 0;
    int bin = 0;
    for (; bin < 255; ++bin) {
      running += hl[bin];
      if (running >= rank) break;
    }
    st.percentiles[k] = static_cast<std::uint8_t>(bin);
  }
  return st;
}

velmo::Result<ImageStats, std::string> compute(std::string_view jpeg) {
  auto image = colour::decode(jpeg);
  if (!image) return velmo::Err("cannot decode the preview: " + image.error());
  return compute(*image);
}

std::string percent(double share) {
  const double pct = share * 100.0;
  if (pct == 0) return "0";
  if (pct > 0 && pct < 0.05) return "<0.1";
  return velmo::numbers::fixed(pct, 1);
}

std::string ImageStats::summary() const {
  using velmo::numbers::fixed;
  auto i = [](unsigned v) { return std::to_string(v); };
  std::string s = "Image statistics of this " + i(width) + "x" + i(height) +
                  " render (8-bit sRGB, 0-255): luminance p1 " + i(percentiles[0]) + " p5 " +
                  i(percentiles[1]) + " p25 " + i(percentiles[2]) + " median " +
                  i(percentiles[3]) + " p75 " + i(percentiles[4]) + " p95 " + i(percentiles[5]) +
                  " p99 " + i(percentiles[6]) + ", mean " + fixed(mean_luminance, 0) +
                  ". Clipped (% of pixels) shadows R " + percent(shadows[0]) + " G " +
                  percent(shadows[1]) + " B " + percent(shadows[2]) + ", highlights R " +
                  percent(highlights[0]) + " G " + percent(highlights[1]) + " B " +
                  percent(highlights[2]) + ". Channel means R " + fixed(channel_means[0], 0) +
                  " G " + fixed(channel_means[1], 0) + " B " + fixed(channel_means[2], 0) +
                  ". Mean saturation " + fixed(saturation * 100, 0) + "%.";
  return s;
}

}  // namespace velmo_core::stats
