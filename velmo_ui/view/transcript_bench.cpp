// One frame of a long chat's transcript (10,000 rows: messages, answers, tool lines and images)
// in a 560 by 760 window, headless: the view's CPU work from a new frame to its draw lists.
// And the resident memory of a 1,000-row chat holding 100 thumbnails, each kept both decoded
// (as the worker delivers it) and as a texture (a copy of its pixels, as a software GL driver
// keeps it in the process).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include <imgui.h>

#include "testing/ui/chat_fixture.h"
#include "testing/ui/harness.h"
#include "velmo_ui/view/textures.h"

namespace {

using velmo::testing::ui::ChatFixture;
using velmo::testing::ui::Harness;
namespace view = velmo_ui::view;

// A stand-in for the GPU that keeps each texture's pixels, as a texture's memory would be.
struct KeepingMaker : view::TextureMaker {
  std::size_t bytes = 0;
  std::vector<std::vector<std::uint8_t>> kept;
  view::Texture make(std::string_view name, const view::Pixels& p) override {
    kept.push_back(p.rgba);
    bytes += p.rgba.size();
    return {reinterpret_cast<ImTextureID>(kept.size()), p.width, p.height, std::string(name)};
  }
  void free(const view::Texture&) override {}
};

double resident_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The transcript in a scrolling area that fills the window.
void transcript_frame(Harness& h, ChatFixture& chat, view::Textures& textures,
                      view::Actions& actions, float scroll_to = -1) {
  h.frame([&] {
    ImGui::BeginChild("transcript", ImGui::GetContentRegionAvail(), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (scroll_to >= 0) ImGui::SetScrollY(scroll_to);
    view::centred_column([&] {
      chat.transcript.draw({.items = &chat.items, .errors = &chat.errors, .photo_open = true},
                           chat.context(textures), actions);
    });
    ImGui::EndChild();
  });
}

void BM_TranscriptFrame10000Rows(benchmark::State& state) {
  Harness h(ImVec2(560, 760));
  ChatFixture chat = ChatFixture::long_chat(10000, 100);
  view::Textures textures(std::make_shared<KeepingMaker>());
  view::Actions actions;
  for (int i = 0; i < 3; ++i) transcript_frame(h, chat, textures, actions);  // heights known
  for (auto _ : state) {
    actions.clear();
    transcript_frame(h, chat, textures, actions);
  }
  state.counters["rows_laid_out"] = static_cast<double>(chat.transcript.rows_drawn());
}
BENCHMARK(BM_TranscriptFrame10000Rows)->Unit(benchmark::kMicrosecond);

void BM_ChatMemory1000RowsWith100Thumbnails(benchmark::State& state) {
  for (auto _ : state) {
    Harness h(ImVec2(560, 760));
    view::Actions actions;
    {
      ChatFixture empty;
      view::Textures t(std::make_shared<KeepingMaker>());
      transcript_frame(h, empty, t, actions);  // the font atlas and the context
    }
    const double base = resident_mib();
    ChatFixture chat = ChatFixture::long_chat(1000, 100);
    const double with_images = resident_mib();
    auto maker = std::make_shared<KeepingMaker>();
    view::Textures textures(maker);
    // Scroll through the whole chat so that every thumbnail gets its texture.
    for (float y = 0; y < 100000; y += 600) transcript_frame(h, chat, textures, actions, y);
    transcript_frame(h, chat, textures, actions);
    const double all = resident_mib();
    state.counters["resident_MiB"] = all;
    state.counters["before_chat_MiB"] = base;
    state.counters["decoded_MiB"] = with_images - base;
    state.counters["textures_MiB"] = static_cast<double>(maker->bytes) / (1 << 20);
    state.counters["textures"] = static_cast<double>(maker->kept.size());
  }
}
BENCHMARK(BM_ChatMemory1000RowsWith100Thumbnails)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
