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

}  // namespace

ImageStats compute(const RgbImage& image) {
  static const LumaTables luma;
  static const Reciprocals recip;
  std::array<std::uint64_t, 256> hr{}, hg{}, hb{}, hl{};
  // Channel and luminance histograms give the clipping, the means and the percentiles; only the
  // saturation is summed per pixel, in per-row partial sums.
  double saturation = 0;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  const std::size_t row = image.width;
  for (std::size_t start = 0; start < n; start += row) {
    const std::size_t end = std::min(n, start + row);
    double s[4] = {0, 0, 0, 0};
    std::size_t i = start;
    for (; i < end; ++i) {
      const std::uint8_t r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
      ++hr[r];
      ++hg[g];
      ++hb[b];
      const std::uint32_t l = luma.r[r] + luma.g[g] + luma.b[b];
      ++hl[std::min<std::uint32_t>((l + 5000) / 10000, 255)];
      const std::uint8_t mx = std::max(r, std::max(g, b));
      const std::uint8_t mn = std::min(r, std::min(g, b));
      s[i & 3] += (mx - mn) * recip.inv[mx];
    }
    saturation += (s[0] + s[1]) + (s[2] + s[3]);
  }

  ImageStats st;
  st.width = image.width;
  st.height = image.height;
  const double count = static_cast<double>(std::max<std::size_t>(n, 1));
  std::array<const std::array<std::uint64_t, 256>*, 3> hist = {&hr, &hg, &hb};
  for (int c = 0; c < 3; ++c) {
    const auto& h = *hist[c];
    std::uint64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += static_cast<std::uint64_t>(v) * h[v];
    st.channel_means[c] = static_cast<double>(sum) / count;
    st.shadows[c] = static_cast<double>(h[0] + h[1]) / count;
    st.highlights[c] = static_cast<double>(h[254] + h[255]) / count;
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
