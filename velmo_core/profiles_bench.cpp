// The one-time profile scan over a folder shaped like an installation (a few hundred presets
// carrying large table attributes), name lookups in the list, and one batch validated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "velmo_core/edit.h"
#include "velmo_core/profiles.h"

namespace {

namespace fs = std::filesystem;
using namespace velmo_core;

// 300 presets of about 200 KB each, in 10 groups.
const fs::path& fixture() {
  // The folder is built once per process, on the first call. Its name includes the process id so
  // that two runs at once do not share it. Preset i goes into group folder i % 10. The
  // 200000-character table attribute makes each file about 200 KB, so reading and scanning long
  // attribute values make up most of the scan's cost.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("profiles-bench-" + std::to_string(::getpid()));
    for (int i = 0; i < 300; ++i) {
      std::string group = "Group " + std::to_string(i % 10);
      fs::create_directories(d / group);
      std::ofstream out(d / group / ("Look " + std::to_string(i) + ".xmp"));
      out << "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about=\"\" crs:PresetType=\"Look\" crs:UUID=\"U"
          << i << "\" crs:SupportsAmount=\"True\" crs:Table_1=\"" << std::string(200000, 'A')
          << "\">\n<crs:Name><rdf:Alt><rdf:li xml:lang=\"x-default\">Look " << i
          << "</rdf:li></rdf:Alt></crs:Name><crs:Group><rdf:Alt><rdf:li xml:lang=\"x-default\">"
          << group << "</rdf:li></rdf:Alt></crs:Group>\n<crs:ToneCurvePV2012><rdf:Seq>"
             "<rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>"
             "</rdf:Description></rdf:RDF></x:xmpmeta>\n";
    }
    // The lambda captures nothing, so it rebuilds the same path from the process id rather than
    // using d.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("profiles-bench-" + std::to_string(::getpid()))); });
    return d;
  }();
  return dir;
}

void BM_Scan300(benchmark::State& state) {
  const fs::path& dir = fixture();
  for (auto _ : state) {
    // Each iteration walks the folder again and parses all 300 files.
    auto list = profiles::scan({{dir, profiles::Source::Photographer}});
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_Scan300)->Unit(benchmark::kMillisecond);

void BM_FindMiss(benchmark::State& state) {
  // The scan runs once, outside the timed loop, so only the lookup is measured. The name matches
  // none of the "Look i" names, so find takes the miss path and builds its message.
  auto list = profiles::scan({{fixture(), profiles::Source::Photographer}});
  for (auto _ : state) benchmark::DoNotOptimize(profiles::find(list, "warm look 9999"));
}
BENCHMARK(BM_FindMiss)->Unit(benchmark::kMicrosecond);

void BM_Listing(benchmark::State& state) {
  auto list = profiles::scan({{fixture(), profiles::Source::Photographer}});
  // A threshold of 2 cuts every 30-profile photographer group to its first names.
  for (auto _ : state) benchmark::DoNotOptimize(profiles::listing(list, 2));
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMicrosecond);

void BM_ValidateBatch(benchmark::State& state) {
  auto model = *photo::PhotoModel::from_dump(*photo::defaults::RAW);
  // The request is built once, outside the loop, so only validation is timed against the default
  // raw model.
  edit::EditRequest request{{{"Exposure", 0.35}, {"Contrast", 12}, {"Highlights", -40},
                             {"Shadows", 30}, {"Temp", 5200}, {"Vibrance", 15},
                             {"Upright", 1}, {"Black and White", 1}},
                            {{"master", {{0, 0}, {64, 50}, {192, 210}, {255, 255}}}},
                            std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(edit::validate_with(model, request, {}));
}
BENCHMARK(BM_ValidateBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
