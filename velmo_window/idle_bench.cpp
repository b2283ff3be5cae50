// What the program costs while nothing happens: docked to the Lightroom stand-in on a virtual
// desktop with openbox (beside its window, and over its panels), signed in, with the fake
// plug-in's photo open, the frames its window shows, the processor time it uses and the X
// requests it sends in 10 idle seconds. The benchmark's time is the processor time; the frames
// and the requests (per second) are counters.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/lightroom/desktop.h"
#include "testing/lightroom/frames.h"
#include "testing/lightroom/x_requests.h"
#include "testing/temp_dir.h"
#include "velmo_window/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmo_window::testing::Child;
using velmo_window::testing::XProbe;

constexpr auto kIdle = 10s;
const std::string kToken = "velm_" + std::string(43, 'd');

// The processor time the process has used, user and system, in seconds; none once it has gone.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Whether dock.log says the window docked over the panels (`inside`) or beside them.
bool docked(const std::string& support, bool inside) {
  std::ifstream in(support + "/dock.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(std::string("Docked { side: Right, inside: ") + (inside ? "true" : "false") +
                      " } None") != std::string::npos;
}

// Idle, docked in the mode given as dock.json's `mode`: "sidecar" beside Lightroom's window,
// "overlay" over its panels.
void IdleDocked(benchmark::State& state, const std::string& mode) {
  const bool inside = mode == "overlay";
  std::string error;
  auto desktop = velmo::testing::Desktop::start(1600, 1000, true, &error);
  if (!desktop) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The program reaches the desktop through a relay that counts its requests.
  auto relay = velmo::testing::XRequestCounter::relay(desktop->display(), &error);
  if (!relay) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto probe = XProbe::open(desktop->display());
  auto standin = desktop->spawn({LIGHTROOM_STANDIN});
  if (!probe || !standin || !standin->read_line(10s)) {
    state.SkipWithError("the stand-in did not come up");
    return;
  }
  velmo::testing::FakeService service;
  velmo::testing::FakeWeb web(service);
  velmo_protocol::MeResponse me;
  me.principal = "user_7";
  me.email = "ana@example.com";
  me.plan = "pro";
  me.balance_micro_credits = 2'500'000;
  web.add_account(kToken, me);

  double frames = 0;
  double cpu = 0;
  double requests = 0;
  for (auto _ : state) {
    velmo::testing::TempDir home("velmo-idle");
    const std::string support = home / "Library/Application Support/Velmo";
    fs::create_directories(support);
    std::ofstream(support + "/dock.json") << "{\"mode\": \"" << mode << "\"}\n";
    velmo::testing::FakePlugin plugin(support + "/bridge.json");
    auto env = velmo_window::testing::clean_environment(home.path());
    env["DISPLAY"] = relay->display();
    env["VELMO_WEB"] = service.url();
    env["VELMO_TOKEN"] = kToken;
    env["VELMO_UPDATE_CHECK"] = "off";  // its one check would fall into the idle seconds
    auto child = Child::start({velmo_window::testing::program(), "--server", service.url()}, env);
    const unsigned long window = probe->wait_shown("Velmo", 60s);
    const auto until = Clock::now() + 60s;
    while (window != 0 && !docked(support, inside) && Clock::now() < until) {
      child->collect();
      std::this_thread::sleep_for(20ms);
    }
    if (window == 0 || !docked(support, inside)) {
      state.SkipWithError("the window did not dock");
      break;
    }
    // Settled: the chat opened, the account checked, the first polls answered.
    for (auto settle = Clock::now() + 5s; Clock::now() < settle;) {
      child->collect();
      std::this_thread::sleep_for(50ms);
    }
    auto counter = velmo::testing::FrameCounter::watch(desktop->display(), window);
    const auto before = cpu_seconds(child->pid());
    const long first = counter ? counter->count() : 0;
    const long sent = relay->requests();
    for (auto end = Clock::now() + kIdle; Clock::now() < end;) {
      child->collect();
      if (counter) counter->count();
      std::this_thread::sleep_for(20ms);
    }
    const auto after = cpu_seconds(child->pid());
    requests += double(relay->requests() - sent);
    if (!counter || !before || !after) {
      state.SkipWithError("the frames or the processor time could not be read");
      break;
    }
    frames += double(counter->count() - first);
    cpu += *after - *before;
    state.SetIterationTime(*after - *before);
    probe->close_request(window);
    child->wait(10s);
  }
  state.counters["frames_per_10s"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["cpu_s_per_10s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["x_requests_per_s"] = benchmark::Counter(
      requests / std::chrono::duration<double>(kIdle).count(), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(IdleDocked, BesideLightroom, std::string("sidecar"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(IdleDocked, OverThePanels, std::string("overlay"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
