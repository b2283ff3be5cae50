/*
 * Decodes JPEG renders and reduces images to square blocks of kBlock pixels a side. It compares
 * two renders of the same size block by block. blocks() gives each block's 8-bit mean and
 * linear-light mean. compare() sums both renders one block row at a time with row_sums, counts a
 * block as changed when a channel mean moves by kThreshold or more, and collects into a ChangeMap
 * the changed share, the mean changes, a percentile box around the changed blocks and statistics
 * for each third of a 3×3 grid. summary() turns that map into one paragraph of text.
 */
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

constexpr double kWhole = kBlock * kBlock;  // pixels in a whole block

// Holds srgb_to_linear for every 8-bit code, so each channel of each pixel costs one table read.
// Each function that uses it builds its own static copy on first use.
struct Linear {
  std::array<double, 256> v;
  Linear() {
    for (int i = 0; i < 256; ++i) v[i] = measure::srgb_to_linear(static_cast<std::uint8_t>(i));
  }
};

// A number with its sign always written, "+0" for zero.
std::string signed_fixed(double v, int decimals) {
  // The "+" flag forces a sign, so 0 at 0 decimals prints "+0", while -0.4 rounds to "-0".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
  return buf;
}

std::string size_text(const RgbImage& i) {
  std::string s = "(";
  s += std::to_string(i.width);
  s += ", ";
  s += std::to_string(i.height);
  s += ")";
  return s;
}

// The 8-bit channel sums of every block in block row `by`, three per block. The rows of the
// block row are first added up per byte column (at most 8 x 255, so 16 bits hold it), then
// the columns per block.
void row_sums(const RgbImage& image, std::uint32_t by, std::vector<std::uint16_t>& column,
              std::vector<std::uint32_t>& sums) {
  const std::uint32_t cols = (image.width + kBlock - 1) / kBlock;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  sums.assign(static_cast<std::size_t>(cols) * 3, 0);
  // column is reused across calls and reset to one counter per byte of a row. The bytes are
  // interleaved R, G, B, so counter j holds channel j % 3 of pixel j / 3.
  column.assign(stride, 0);
  const std::uint32_t y0 = by * kBlock, y1 = std::min(image.height, y0 + kBlock);
  std::uint16_t* col = column.data();
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* p = image.at(0, y);
    for (std::size_t j = 0; j < stride; ++j) col[j] = static_cast<std::uint16_t>(col[j] + p[j]);
  }
  const std::uint32_t full = image.width / kBlock;
  const std::uint16_t* c = col;
  std::uint32_t* out = sums.data();
  // Each whole block covers 3 * kBlock counters, and c steps over that many for each block.
  for (std::uint32_t bx = 0; bx < full; ++bx, c += 3 * kBlock, out += 3) {
    std::uint32_t r = 0, g = 0, b = 0;
    for (std::uint32_t k = 0; k < 3 * kBlock; k += 3) {
      r += c[k];
      g += c[k + 1];
      b += c[k + 2];
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
  // Columns left over after the last whole block all go into one partial block, which out already
  // points at. sums was zeroed above, so adding to it works. With a width of 2 * kBlock + 4, the
  // last four columns fill block 2.
  for (std::uint32_t x = full * kBlock; x < image.width; ++x, c += 3) {
    out[0] += c[0];
    out[1] += c[1];
    out[2] += c[2];
  }
}

// The pixel count of block (bx, by), at least 1.
double block_pixels(const RgbImage& image, std::uint32_t bx, std::uint32_t by) {
  // Edge blocks are clipped to the image. With a width of 2 * kBlock + 4, block 2 has w = 4.
  const std::uint32_t w = std::min(image.width, (bx + 1) * kBlock) - bx * kBlock;
  const std::uint32_t h = std::min(image.height, (by + 1) * kBlock) - by * kBlock;
  return std::max(1.0, static_cast<double>(w) * h);
}

// The mean linear-light R, G, B of block (bx, by).
std::array<double, 3> linear_mean(const RgbImage& image, std::uint32_t bx, std::uint32_t by) {
  static const Linear lin;
  const std::uint32_t x0 = bx * kBlock, x1 = std::min(image.width, x0 + kBlock);
  const std::uint32_t y0 = by * kBlock, y1 = std::min(image.height, y0 + kBlock);
  double r = 0, g = 0, b = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* p = image.at(x0, y);
    for (std::uint32_t x = x0; x < x1; ++x, p += 3) {
      r += lin.v[p[0]];
      g += lin.v[p[1]];
      b += lin.v[p[2]];
    }
  }
  // Dividing by the clipped pixel count keeps edge-block means correct.
  const double n = block_pixels(image, bx, by);
  return {r / n, g / n, b / n};
}


// The mean linear-light R, G, B of block (bx, by) in two images of equal size, each summed in
// the same order as linear_mean, the two images side by side.
void linear_means(const RgbImage& first, const RgbImage& second, std::uint32_t bx,
                  std::uint32_t by, std::array<double, 3>& a, std::array<double, 3>& b) {
  static const Linear lin;
  // The bounds come from the first image alone, so the caller must pass images of equal size, as
  // compare does.
  const std::uint32_t x0 = bx * kBlock, x1 = std::min(first.width, x0 + kBlock);
  const std::uint32_t y0 = by * kBlock, y1 = std::min(first.height, y0 + kBlock);
  double r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* p = first.at(x0, y);
    const std::uint8_t* q = second.at(x0, y);
    for (std::uint32_t x = x0; x < x1; ++x, p += 3, q += 3) {
      r1 += lin.v[p[0]];
      g1 += lin.v[p[1]];
      b1 += lin.v[p[2]];
      r2 += lin.v[q[0]];
      g2 += lin.v[q[1]];
      b2 += lin.v[q[2]];
    }
  }
  const double n = block_pixels(first, bx, by);
  a = {r1 / n, g1 / n, b1 / n};
  b = {r2 / n, g2 / n, b2 / n};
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
  Grid g;
  g.cols = (image.width + kBlock - 1) / kBlock;
  g.rows = (image.height + kBlock - 1) / kBlock;
  // Blocks are stored row-major, with block (bx, by) at by * cols + bx.
  g.blocks.resize(static_cast<std::size_t>(g.cols) * g.rows);
  std::vector<std::uint16_t> column;
  std::vector<std::uint32_t> sums;
  for (std::uint32_t by = 0; by < g.rows; ++by) {
    row_sums(image, by, column, sums);
    for (std::uint32_t bx = 0; bx < g.cols; ++bx) {
      Block& out = g.blocks[static_cast<std::size_t>(by) * g.cols + bx];
      const double n = block_pixels(image, bx, by);
      for (int c = 0; c < 3; ++c) out.mean[c] = sums[3 * bx + c] / n;
      out.linear = linear_mean(image, bx, by);
    }
  }
  return g;
}

velmo::Result<ChangeMap, std::string> compare(const RgbImage& before, const RgbImage& after) {
  // Sizes are compared before any summing, because row_sums and linear_means read both images with
  // the same bounds.
  if (before.width != after.width || before.height != after.height) {
    return velmo::Err("the renders differ in size (" + size_text(before) + " and " +
                      size_text(after) + "), so they cannot be compared");
  }
  // Block rows are summed as they are compared; linear-light means are needed only for the
  // blocks that changed.
  const std::uint32_t cols = (before.width + kBlock - 1) / kBlock;
  const std::uint32_t rows = (before.height + kBlock - 1) / kBlock;
  const std::size_t block_count = static_cast<std::size_t>(cols) * rows;
  std::vector<std::uint16_t> column;
  std::vector<std::uint32_t> sums_a, sums_b;
  ChangeMap m;
  std::array<std::size_t, 9> cell_blocks{}, cell_changed{};
  std::array<double, 9> cell_luma{};
  // How many changed blocks each column holds, and the rows of the changed blocks in order.
  std::vector<std::size_t> cols_changed(cols, 0);
  std::vector<std::uint32_t> rows_changed;
  std::array<double, 3> lin_before{}, lin_after{};
  std::array<double, 4> sums{};
  std::size_t changed = 0;
  double total_abs = 0;
  for (std::uint32_t row = 0; row < rows; ++row) {
    row_sums(before, row, column, sums_a);
    row_sums(after, row, column, sums_b);
    for (std::uint32_t col = 0; col < cols; ++col) {
      // row * 3 / rows puts each block row in a third. With rows = 10, rows 0–3 go to 0, rows 4–6
      // to 1 and rows 7–9 to 2. Columns are split the same way, and cell 0 is the top left.
      const std::size_t cell = (row * 3 / rows) * 3 + col * 3 / cols;
      ++cell_blocks[cell];
      // A whole block has 64 pixels, and dividing by a power of two is exactly multiplying by
      // its inverse.
      const double n = block_pixels(before, col, row);
      const double inv = n == kWhole ? 1.0 / kWhole : 0.0;
      auto mean = [&](std::uint32_t sum) {
        return n == kWhole ? static_cast<double>(sum) * inv : static_cast<double>(sum) / n;
      };
      const double dr = mean(sums_b[3 * col]) - mean(sums_a[3 * col]);
      const double dg = mean(sums_b[3 * col + 1]) - mean(sums_a[3 * col + 1]);
      const double db = mean(sums_b[3 * col + 2]) - mean(sums_a[3 * col + 2]);
      // total_abs includes every block, changed or not.
      total_abs += std::fabs(dr) + std::fabs(dg) + std::fabs(db);
      // A block counts as changed when any one channel moves by kThreshold or more.
      if (std::fabs(dr) < kThreshold && std::fabs(dg) < kThreshold && std::fabs(db) < kThreshold) {
        continue;
      }
      ++cols_changed[col];
      // Rows are visited in ascending order, so rows_changed stays sorted without a sort.
      rows_changed.push_back(row);
      std::array<double, 3> x, y;
      linear_means(before, after, col, row, x, y);
      for (int c = 0; c < 3; ++c) {
        lin_before[c] += x[c];
        lin_after[c] += y[c];
      }
      // Luminance change uses the Rec. 709 weights on the 8-bit deltas.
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
  // max with 1 keeps an image with no blocks from dividing by zero.
  m.share = static_cast<double>(changed) / std::max<std::size_t>(block_count, 1);
  m.mean_abs_change = block_count ? total_abs / (static_cast<double>(block_count) * 3) : 0.0;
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
    // Indexes of the 1st and 99th percentiles among the changed blocks. With n = 200, i1 =
    // round(1.99) = 2 and i99 = round(197.01) = 197.
    const auto i1 = static_cast<std::size_t>(std::round((n - 1) * 0.01));
    const auto i99 = static_cast<std::size_t>(std::round((n - 1) * 0.99));
    // The column at index i of the changed blocks' columns in ascending order; the rows come
    // in ascending order already.
    auto col_at = [&](std::size_t i) {
      std::uint32_t c = 0;
      // seen is the number of changed blocks in columns 0 to c, and the loop stops at the first
      // column where seen > i. With counts {2, 0, 3} and i = 3: 2 ≤ 3, so move to c = 1 (still 2),
      // then c = 2 (5 > 3), which returns 2.
      for (std::size_t seen = cols_changed[0]; seen <= i; seen += cols_changed[++c]) {
      }
      return c;
    };
    const double c = cols, r = rows;
    // The box is in fractions of the block grid. Right and bottom add one block to take in the far
    // edge and are clamped to 1.
    m.extent = Box{col_at(i1) / c, rows_changed[i1] / r, std::min((col_at(i99) + 1) / c, 1.0),
                   std::min((rows_changed[i99] + 1) / r, 1.0)};
  }
  for (int k = 0; k < 9; ++k) {
    m.thirds[k].share =
        static_cast<double>(cell_changed[k]) / std::max<std::size_t>(cell_blocks[k], 1);
    // A third's luminance change averages only its changed blocks, so a third with few changes can
    // still show a large value.
    m.thirds[k].luminance_change = cell_changed[k] ? cell_luma[k] / cell_changed[k] : 0.0;
  }
  return m;
}

std::string ChangeMap::summary() const {
  // Under 0.2 % of blocks changed counts as no visible change.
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
      // A third with under 0.5 % changed is written as "0 %" with no luminance figure.
      if (t.share < 0.005) {
        s += "0 %";
      } else {
        s += fixed(t.share * 100, 0) + " % " + signed_fixed(t.luminance_change, 0);
      }
    }
  }
  s += ".";
  // The linear means are set only when at least one block changed.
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
