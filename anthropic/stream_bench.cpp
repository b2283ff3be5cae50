// Parse and accumulate a recorded answer from memory (~330 KB, 2,400 events: thinking, text and
// 400 tool-input fragments): the message stream from the first chunk to the finished message.
// Reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "anthropic/stream.h"
#include "anthropic/recordings_test_support.h"

namespace {

using anthropic::stream::MemoryBody;
using anthropic::stream::MessageStream;

const std::string& recording() {
  // The recording is read once, on first use, and shared by every run; an empty read ends the
  // process with status 1, since timing an empty body would report nothing.
  static const std::string body = [] {
    std::string b = anthropic::testing::read_recording("answer-330k.sse");
    if (b.empty()) {
      std::fprintf(stderr, "cannot read %s\n",
                   anthropic::testing::recording_path("answer-330k.sse").c_str());
      std::exit(1);
    }
    return b;
  }();
  return body;
}

void BM_ParseAndAccumulate(benchmark::State& state) {
  const std::string& body = recording();
  // The argument is the chunk size in bytes: 1 << 30 exceeds the recording, so that run passes it
  // whole, while 16384 and 1024 split it into many chunks.
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0, blocks = 0;
  for (auto _ : state) {
    // Building the chunks and the stream inside the timed loop means the copies of the body are
    // counted along with parsing.
    auto memory = std::make_unique<MemoryBody>();
    for (std::size_t i = 0; i < body.size(); i += chunk)
      memory->push(MemoryBody::chunk(body.substr(i, chunk)));
    MessageStream stream(std::move(memory), std::string("req_bench"), std::chrono::seconds(100));
    events = 0;
    for (;;) {
      auto next = stream.next_event();
      if (!next || !*next) break;
      ++events;
    }
    auto message = stream.finish();
    if (!message) {
      state.SkipWithError(message.error().to_string().c_str());
      break;
    }
    blocks = message->content.size();
    benchmark::DoNotOptimize(message);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["blocks"] = static_cast<double>(blocks);
  // Bytes are the recording's size per iteration, so every chunk size reports its rate in the same
  // unit.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseAndAccumulate)->Arg(1 << 30)->Arg(16384)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
