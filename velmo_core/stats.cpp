#include "velmo_core/stats.h"

#include <algorithm>
#include <cstdio>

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

}  // namespace

ImageStats compute(const RgbImage& image) {
  static const LumaTables luma;
  static const Reciprocals recip;
  // Two copies of the luminance histogram, for even and odd pixels: neighbours often fall in
  // the same bin, and one copy would make each increment wait for the one before.
  std::array<std::array<std::uint32_t, 256>, 2> halves{};
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  const ChannelTotals totals = channel_totals(p, n * 3);

  // The luminance histogram gives the percentiles; the saturation is summed per pixel, in
  // per-row partial sums.
  double saturation = 0;
  const std::size_t row = image.width;
  for (std::size_t start = 0; start < n; start += row) {
    const std::size_t end = std::min(n, start + row);
    double s[4] = {0, 0, 0, 0};
    std::size_t i = start;
    for (; i < end; ++i) {
      const std::uint8_t r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
      const std::uint32_t l = luma.r[r] + luma.g[g] + luma.b[b];
      std::uint32_t bin = (l + 5000) / 10000;
      // At an exact half level the bin follows the luminance as computed in doubles, which
      // can fall just below the half (0.2126 and the others are not exact in binary).
      if (bin * 10000 == l + 5000) [[unlikely]] bin = tie_bin(r, g, b);
      ++halves[i & 1][std::min<std::uint32_t>(bin, 255)];
      // Plain int comparisons become conditional moves; std::max on bytes compiled to branches
      // that mispredict on textured images.
      const int R = r, G = g, B = b;
      int mx = R > G ? R : G;
      mx = mx > B ? mx : B;
      int mn = R < G ? R : G;
      mn = mn < B ? mn : B;
      s[i & 3] += (mx - mn) * recip.inv[mx];
    }
    saturation += (s[0] + s[1]) + (s[2] + s[3]);
  }

  std::array<std::uint64_t, 256> hl{};
  for (int v = 0; v < 256; ++v) hl[v] = std::uint64_t(halves[0][v]) + halves[1][v];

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
