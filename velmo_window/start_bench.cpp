// How long the program takes from its start to its first frame on the screen, on a virtual X
// display: the child is started with a fresh home folder and the clock stops when its window
// shows the panels' grey. The same for the least program that shows such a window, as the
// floor that the display and its OpenGL driver set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/lightroom/desktop.h"
#include "testing/temp_dir.h"
#include "velmo_window/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmo_window::testing::Child;
using velmo_window::testing::XProbe;

using velmo_window::testing::kPanelGrey;

void first_frame(benchmark::State& state, const std::string& program) {
  std::string error;
  auto desktop = velmo::testing::Desktop::start(1600, 1000, state.range(0) != 0, &error);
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
    velmo::testing::TempDir home("velmo-bench");
    auto env = velmo_window::testing::clean_environment(home.path());
    env["DISPLAY"] = desktop->display();
    env["VELMO_SERVER"] = "http://127.0.0.1:9";  // no service: refused at once
    const auto start = Clock::now();
    auto child = Child::start({program}, env);
    unsigned long window = 0;
    bool drawn = false;
    while (!drawn && Clock::now() - start < 20s) {
      if (window == 0) window = probe->find("Velmo");
      if (window != 0 && probe->viewable(window)) drawn = probe->pixel(window, 20, 20) == kPanelGrey;
      if (!drawn) std::this_thread::sleep_for(200us);
    }
    const auto elapsed = Clock::now() - start;
    if (!drawn) {
      state.SkipWithError("no first frame within 20 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    probe->close_request(window);
    if (!child->wait(10s)) {
      state.SkipWithError("the window did not close");
      break;
    }
  }
}

// Argument 0: a bare X server; 1: with a window manager.
void StartToFirstFrame(benchmark::State& state) { first_frame(state, velmo_window::testing::program()); }
void BaselineWindow(benchmark::State& state) { first_frame(state, VELMO_WINDOW_BASELINE); }

BENCHMARK(StartToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BaselineWindow)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
