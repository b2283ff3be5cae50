#include "velmo_core/regions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/numbers.h"
#include "velmo_core/colour.h"
#include "velmo_core/measure.h"

namespace velmo_core::regions {
namespace {

using velmo::numbers::fixed;

struct Linear {
  std::array<double, 256> v;
  Linear() {
    for (int i = 0; i < 256; ++i) v[i] = measure::srgb_to_linear(static_cast<std::uint8_t>(i));
  }
};

// A number with its sign always written, "+0" for zero.
std::string signed_fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
  return buf;
}

std::string size_text(const RgbImage& i) {
  return "(" + std::to_string(i.width) + ", " + std::to_string(i.height) + ")";
}

}  // namespace

velmo::Result<RgbImage, std::string> decode(std::string_view jpeg) {
  auto image = colour::decode(jpeg);
  if (!image) return velmo::Err("cannot decode a render: " + image.error());
  return std::move(*image);
}

velmo::Result<ChangeMap, std::string> compare(std::string_view before, std::string_view after) {
  auto a = decode(before);
  if (!a) return velmo::Err(a.error());
  auto b = decode(after);
  if (!b) return velmo::Err(b.error());
  return compare(*a, *b);
}

Grid blocks(const RgbImage& image) {
  static const Linear lin;
  Grid g;
  g.cols = (image.width + kBlock - 1) / kBlock;
  g.rows = (image.height + kBlock - 1) / kBlock;
  g.blocks.resize(static_cast<std::size_t>(g.cols) * g.rows);
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(g.cols) * 3);
  std::vector<double> linear(static_cast<std::size_t>(g.cols) * 3);
  for (std::uint32_t by = 0; by < g.rows; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(linear.begin(), linear.end(), 0.0);
    const std::uint32_t y0 = by * kBlock, y1 = std::min(image.height, y0 + kBlock);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* p = image.at(0, y);
      for (std::uint32_t bx = 0; bx < g.cols; ++bx) {
        const std::uint32_t x0 = bx * kBlock, x1 = std::min(image.width, x0 + kBlock);
        std::uint32_t r = 0, gr = 0, b = 0;
        double lr = 0, lg = 0, lb = 0;
        for (std::uint32_t x = x0; x < x1; ++x, p += 3) {
          r += p[0];
          gr += p[1];
          b += p[2];
          lr += lin.v[p[0]];
          lg += lin.v[p[1]];
          lb += lin.v[p[2]];
        }
        sums[3 * bx] += r;
        sums[3 * bx + 1] += gr;
        sums[3 * bx + 2] += b;
        linear[3 * bx] += lr;
        linear[3 * bx + 1] += lg;
        linear[3 * bx + 2] += lb;
      }
    }
    for (std::uint32_t bx = 0; bx < g.cols; ++bx) {
      const std::uint32_t w = std::min(image.width, (bx + 1) * kBlock) - bx * kBlock;
      const double n = std::max<double>(1.0, static_cast<double>(w) * (y1 - y0));
      Block& out = g.blocks[static_cast<std::size_t>(by) * g.cols + bx];
      for (int c = 0; c < 3; ++c) {
        out.mean[c] = sums[3 * bx + c] / n;
        out.linear[c] = linear[3 * bx + c] / n;
      }
    }
  }
  return g;
}

velmo::Result<ChangeMap, std::string> compare(const RgbImage& before, const RgbImage& after) {
  if (before.width != after.width || before.height != after.height) {
    return velmo::Err("the renders differ in size (" + size_text(before) + " and " +
                      size_text(after) + "), so they cannot be compared");
  }
  const Grid a = blocks(before), b = blocks(after);
  ChangeMap m;
  std::array<std::size_t, 9> cell_blocks{}, cell_changed{};
  std::array<double, 9> cell_luma{};
  std::vector<std::uint32_t> cols_changed, rows_changed;
  std::array<double, 3> lin_before{}, lin_after{};
  std::array<double, 4> sums{};
  std::size_t changed = 0;
  double total_abs = 0;
  for (std::uint32_t row = 0; row < a.rows; ++row) {
    for (std::uint32_t col = 0; col < a.cols; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * a.cols + col;
      const std::size_t cell = (row * 3 / a.rows) * 3 + col * 3 / a.cols;
      ++cell_blocks[cell];
      const Block &x = a.blocks[i], &y = b.blocks[i];
      const double dr = y.mean[0] - x.mean[0], dg = y.mean[1] - x.mean[1],
                   db = y.mean[2] - x.mean[2];
      total_abs += std::fabs(dr) + std::fabs(dg) + std::fabs(db);
      if (std::fabs(dr) < kThreshold && std::fabs(dg) < kThreshold && std::fabs(db) < kThreshold) {
        continue;
      }
      cols_changed.push_back(col);
      rows_changed.push_back(row);
      for (int c = 0; c < 3; ++c) {
        lin_before[c] += x.linear[c];
        lin_after[c] += y.linear[c];
      }
      const double dl = 0.2126 * dr + 0.7152 * dg + 0.0722 * db;
      ++cell_changed[cell];
      cell_luma[cell] += dl;
      sums[0] += dr;
      sums[1] += dg;
      sums[2] += db;
      sums[3] += dl;
      ++changed;
    }
  }
  const std::size_t count = std::max<std::size_t>(a.blocks.size(), 1);
  m.share = static_cast<double>(changed) / count;
  m.mean_abs_change = total_abs / (static_cast<double>(a.blocks.size()) * 3);
  if (a.blocks.empty()) m.mean_abs_change = 0;
  if (changed > 0) {
    const double n = static_cast<double>(changed);
    for (int k = 0; k < 4; ++k) m.mean_change[k] = sums[k] / n;
    std::array<double, 3> lb{}, la{};
    for (int c = 0; c < 3; ++c) {
      lb[c] = lin_before[c] / n;
      la[c] = lin_after[c] / n;
    }
    m.linear_before = lb;
    m.linear_after = la;
    std::sort(cols_changed.begin(), cols_changed.end());
    std::sort(rows_changed.begin(), rows_changed.end());
    const auto i1 = static_cast<std::size_t>(std::round((n - 1) * 0.01));
    const auto i99 = static_cast<std::size_t>(std::round((n - 1) * 0.99));
    const double cols = a.cols, rows = a.rows;
    m.extent = Box{cols_changed[i1] / cols, rows_changed[i1] / rows,
                   std::min((cols_changed[i99] + 1) / cols, 1.0),
                   std::min((rows_changed[i99] + 1) / rows, 1.0)};
  }
  for (int k = 0; k < 9; ++k) {
    m.thirds[k].share =
        static_cast<double>(cell_changed[k]) / std::max<std::size_t>(cell_blocks[k], 1);
    m.thirds[k].luminance_change = cell_changed[k] ? cell_luma[k] / cell_changed[k] : 0.0;
  }
  return m;
}

std::string ChangeMap::summary() const {
  if (share < 0.002) {
    return "Where the picture changed: nowhere visible (" + fixed(share * 100, 2) +
           " % of the frame moved by 4 levels or more, in 8 px blocks).";
  }
  std::string s = "Where the picture changed (areas that moved by 4 levels or more): " +
                  fixed(share * 100, 0) + " % of the frame";
  if (extent) {
    s += ", within x " + fixed(extent->left, 2) + "–" + fixed(extent->right, 2) + ", y " +
         fixed(extent->top, 2) + "–" + fixed(extent->bottom, 2) + " of the render";
  }
  s += "; mean change there: luminance " + signed_fixed(mean_change[3], 0) + ", R " +
       signed_fixed(mean_change[0], 0) + " G " + signed_fixed(mean_change[1], 0) + " B " +
       signed_fixed(mean_change[2], 0) +
       " levels. By thirds, top row first (share changed, luminance change): ";
  for (int row = 0; row < 3; ++row) {
    if (row > 0) s += " / ";
    for (int col = 0; col < 3; ++col) {
      if (col > 0) s += ", ";
      const Third& t = thirds[row * 3 + col];
      if (t.share < 0.005) {
        s += "0 %";
      } else {
        s += fixed(t.share * 100, 0) + " % " + signed_fixed(t.luminance_change, 0);
      }
    }
  }
  s += ".";
  if (linear_before && linear_after) {
    const auto& b = *linear_before;
    const auto& a = *linear_after;
    s += " Average colour of the changed area (Lab D50, sRGB, Lightroom's RGB %): before " +
         measure::figures(b[0], b[1], b[2]).text() + "; after " +
         measure::figures(a[0], a[1], a[2]).text() + ".";
  }
  return s;
}

}  // namespace velmo_core::regions
