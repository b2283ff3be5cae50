// The event-stream parser over a recorded answer (~300 KB, ~2,400 events of text, thinking and
// tool-input deltas), whole and in network-sized chunks. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "anthropic/sse.h"
#include "anthropic/recordings_test_support.h"

namespace {

const std::string& recording() {
  static const std::string body = [] {
    std::string b = anthropic::testing::read_recording("answer-300k.sse");
    if (b.empty()) {
      std::fprintf(stderr, "cannot read %s\n",
                   anthropic::testing::recording_path("answer-300k.sse").c_str());
      std::exit(1);
    }
    return b;
  }();
  return body;
}

void BM_SseParser(benchmark::State& state) {
  const std::string& body = recording();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::vector<anthropic::sse::SseEvent> events;
  events.reserve(4096);
  std::size_t count = 0;
  for (auto _ : state) {
    anthropic::sse::SseParser parser;
    events.clear();
    for (std::size_t i = 0; i < body.size(); i += chunk)
      if (!parser.push(std::string_view(body).substr(i, chunk), events)) std::abort();
    count = events.size();
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["events"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// The whole body at once, and chunks as a TLS connection tends to hand them out.
BENCHMARK(BM_SseParser)->Arg(1 << 30)->Arg(16384)->Arg(1024)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
