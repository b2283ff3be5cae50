// The resident memory of the program with a long chat reopened, against the same program with an
// empty chat, in one run on a virtual X display: the built program over the fake plug-in's photo,
// once with no chat yet (the welcome), once resuming a chat of 1,000 rows holding 100 images
// (3:2 renders, kept as 480-pixel thumbnails), which opens at its end. The figure is the
// difference of the two, after each window has settled.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/lightroom/desktop.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/agent/log.h"
#include "velmo_core/agent/texts.h"
#include "velmo_window/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace log = velmo_core::agent::log;
namespace types = anthropic::types;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmo_window::testing::Child;
using velmo_window::testing::XProbe;

constexpr std::size_t kRows = 1000;
constexpr std::size_t kEvery = 10;  // one image in every ten rows

// The resident memory of a process, in MiB; none once it has gone.
std::optional<double> resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Writes the chat into the data folder: the photographer's messages, the answers, notices and
// every tenth row an image stored in the session's folder.
bool write_long_chat(const std::string& data_dir) {
  const auto photo =
      velmo_core::photo::PhotoInfo::from_json(velmo::testing::FakePlugin::default_photo());
  if (!photo) return false;
  auto made = log::SessionLog::create(data_dir, photo->photo_id);
  if (!made) return false;
  log::SessionLog& chat = *made;
  if (!chat.start("", std::nullopt, *photo)) return false;
  namespace img = velmo::testing::images;
  auto text = [](std::string words) {
    types::TextBlock block;
    block.text = std::move(words);
    return types::ContentBlock{std::move(block)};
  };
  for (std::size_t i = 0; i < kRows; ++i) {
    std::optional<log::Entry> entry;
    if (i % kEvery == kEvery - 1) {
      auto block = chat.add_image(img::jpeg(img::picture(1200, 800)), 1200, 800, "");
      if (!block) return false;
      entry = log::Entry{log::Entry::Shown{"After the change", log::as_image_ref(*block)->file}};
    } else if (i % 3 == 0) {
      entry = log::Entry{log::Entry::Message{
          types::Role::User, true,
          {text(std::string(velmo_core::agent::texts::kPhotographerSays) + "Message " + std::to_string(i) +
                ": a little warmer and lift the shadows, please.")}}};
    } else if (i % 3 == 1) {
      entry = log::Entry{log::Entry::Message{
          types::Role::Assistant, false,
          {text("I warmed the photo a little and opened up the shadows so the foreground keeps its "
                "detail. Answer number " + std::to_string(i) + ".")}}};
    } else {
      entry = log::Entry{log::Entry::Shown{"Lightroom changed the photo by hand: Exposure.", std::nullopt}};
    }
    if (!chat.append(std::move(*entry))) return false;
  }
  return true;
}

// Starts the program over the home folder, waits for its window to show the photo (in the
// header or the chat) and for its memory to settle; that memory, or none (with the reason).
std::optional<double> settled_memory(velmo::testing::Desktop& desktop, XProbe& probe,
                                     const std::string& home, std::string* error) {
  const std::string support = home + "/Library/Application Support/Velmo";
  velmo::testing::FakePlugin plugin(support + "/bridge.json");
  namespace img = velmo::testing::images;
  plugin.set_preview(img::jpeg(img::picture(1024, 683)));
  auto env = velmo_window::testing::clean_environment(home);
  env["DISPLAY"] = desktop.display();
  env["VELMO_UPDATE_CHECK"] = "off";
  env["VELMO_SERVER"] = "http://127.0.0.1:9";  // no service: refused at once
  auto child = Child::start({velmo_window::testing::program(), "--data-dir", support + "/agent"}, env);
  const auto start = Clock::now();
  unsigned long window = 0;
  bool photo_shown = false;
  while (!photo_shown && Clock::now() - start < 60s) {
    child->collect();
    if (window == 0) window = probe.find("Velmo");
    if (window != 0 && probe.viewable(window)) {
      if (auto p = probe.capture(window)) {
        int coloured = 0;
        for (std::size_t i = 0; i + 3 < p->rgba.size(); i += 4) {
          const auto* c = &p->rgba[i];
          coloured += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 40;
        }
        photo_shown = coloured > 1000;
      }
    }
    if (!photo_shown) std::this_thread::sleep_for(50ms);
  }
  if (!photo_shown) {
    *error = "the photo never showed: " + child->err();
    return std::nullopt;
  }
  // Settled: no change of more than 0.1 MiB over two seconds.
  std::optional<double> last = resident_mib(child->pid());
  for (int quiet = 0; quiet < 4 && Clock::now() - start < 120s;) {
    std::this_thread::sleep_for(500ms);
    child->collect();
    const std::optional<double> now = resident_mib(child->pid());
    if (!now || !last) break;
    quiet = std::abs(*now - *last) <= 0.1 ? quiet + 1 : 0;
    last = now;
  }
  probe.close_request(window);
  child->wait(30s);
  if (!last) *error = "the program ended early: " + child->err();
  return last;
}

void ReopenedChatMemory(benchmark::State& state) {
  std::string error;
  auto desktop = velmo::testing::Desktop::start(1600, 1000, false, &error);
  if (!desktop) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto probe = XProbe::open(desktop->display());
  if (!probe) {
    state.SkipWithError("the display cannot be opened");
    return;
  }
  for (auto _ : state) {
    velmo::testing::TempDir empty_home("velmo-bench-empty");
    velmo::testing::TempDir long_home("velmo-bench-long");
    const std::string data_dir = long_home / "Library/Application Support/Velmo/agent";
    fs::create_directories(data_dir);
    fs::create_directories(empty_home / "Library/Application Support/Velmo/agent");
    if (!write_long_chat(data_dir)) {
      state.SkipWithError("the chat could not be written");
      break;
    }
    const auto empty = settled_memory(*desktop, *probe, empty_home.path(), &error);
    const auto chat = empty ? settled_memory(*desktop, *probe, long_home.path(), &error) : std::nullopt;
    if (!empty || !chat) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.counters["empty_chat_MiB"] = *empty;
    state.counters["long_chat_MiB"] = *chat;
    state.counters["difference_MiB"] = *chat - *empty;
  }
}
BENCHMARK(ReopenedChatMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
