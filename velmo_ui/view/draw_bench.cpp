// One frame of the whole window over the fixture chat, headless: the toolkit's frame, the chat
// state read into the frame's inputs, the panels, rows and status drawn.
#include <benchmark/benchmark.h>

#include <memory>

#include "testing/fake_clock.h"
#include "testing/ui/window_fixture.h"
#include "testing/ui/harness.h"
#include "velmo_ui/view/draw.h"

namespace {

class NoGpu : public velmo_ui::view::TextureMaker {
 public:
  velmo_ui::view::Texture make(std::string_view, const velmo_ui::view::Pixels& p) override {
    return {reinterpret_cast<ImTextureID>(1), p.width, p.height, {}};
  }
  void free(const velmo_ui::view::Texture&) override {}
};

void BM_ChatFrame(benchmark::State& state) {
  using namespace velmo::testing::ui;
  Harness h(ImVec2(WINDOW_WIDTH, WINDOW_HEIGHT));
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  velmo_ui::view::Textures textures(std::make_shared<NoGpu>());
  velmo_ui::view::FrameMemory memory;
  auto draw = [&] { benchmark::DoNotOptimize(velmo_ui::view::draw(*chat, textures, memory, clock)); };
  for (int k = 0; k < 5; ++k) h.bare_frame(draw);  // fonts and layout settle
  for (auto _ : state) h.bare_frame(draw);
}
BENCHMARK(BM_ChatFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
