#include "velmo_core/tz.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmo::embedded {
extern const unsigned char tz_lookup[];
extern const std::size_t tz_lookup_size;
}  // namespace velmo::embedded

namespace velmo_core::tz {
namespace {

struct Table {
  std::string_view tree;               // two characters per node, '#' (35) to 'Z' (90)
  std::vector<std::string_view> zones;  // leaf values index this list
};

// The embedded file: a header line, the quadtree line, then one zone name per line.
Table load() {
  std::string_view all(reinterpret_cast<const char*>(velmo::embedded::tz_lookup),
                       velmo::embedded::tz_lookup_size);
  std::vector<std::string_view> lines;
  while (!all.empty()) {
    auto nl = all.find('\n');
    lines.push_back(all.substr(0, nl));
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
  }
  if (lines.size() < 3 || lines[1].size() < 96 * 24) std::abort();  // a broken embedded table
  Table t;
  t.tree = lines[1];
  t.zones.assign(lines.begin() + 2, lines.end());
  return t;
}

const Table& table() {
  static const Table t = load();
  return t;
}

}  // namespace

std::optional<std::string_view> lookup(double latitude, double longitude) {
  if (!(latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180)) {
    return std::nullopt;
  }
  if (latitude >= 90) return std::string_view("Etc/GMT");
  const Table& t = table();
  const long count = static_cast<long>(t.zones.size());
  // Leaves are values at or above (limit - zone count); smaller values are child offsets.
  constexpr long kLimit = 3136;
  auto node = [&](long i) -> long {
    if (i < 0 || static_cast<std::size_t>(i) + 1 >= t.tree.size()) return -1;
    return 56L * static_cast<unsigned char>(t.tree[i]) +
           static_cast<unsigned char>(t.tree[i + 1]) - 1995;
  };
  // The root is a 48 x 24 grid of 7.5-degree cells, each refined by a quadtree.
  double x = 48 * (180 + longitude) / 360.00000000000006;
  double y = 24 * (90 - latitude) / 180.00000000000003;
  long col = static_cast<long>(x);
  long row = static_cast<long>(y);
  long base = -1;
  long k = node(96 * row + 2 * col);
  while (k >= 0 && k + count < kLimit) {
    base = base + k + 1;
    y = std::fmod(2 * (y - row), 2.0);
    row = static_cast<long>(y);
    x = std::fmod(2 * (x - col), 2.0);
    col = static_cast<long>(x);
    k = node(8 * base + 4 * row + 2 * col + 2304);
  }
  long index = k + count - kLimit;
  if (k < 0 || index < 0 || index >= count) return std::nullopt;
  return t.zones[static_cast<std::size_t>(index)];
}

}  // namespace velmo_core::tz
