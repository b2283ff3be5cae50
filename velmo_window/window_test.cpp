// The window for real, on a virtual X display: the built program opens it, a second start finds
// it open, a close request ends it; its first position; and the loop's repaints on request.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/lightroom/desktop.h"
#include "testing/temp_dir.h"
#include "velmo_ui/dock/settings.h"
#include "velmo_window/native.h"
#include "velmo_window/test_support.h"

namespace velmo_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::XProbe;

using velmo_window::testing::kPanelGrey;
// The sanitizers' build bakes its fonts slowly, the more so on a busy machine; the limit only
// ends a wait for a window or an end that never comes.
constexpr auto kShowLimit = 120s;

class Window : public ::testing::Test {
 protected:
  void start_desktop(bool manager, int width = 1600, int height = 1000) {
    std::string error;
    desktop_ = velmo::testing::Desktop::start(width, height, manager, &error);
    ASSERT_TRUE(desktop_) << error;
    probe_ = XProbe::open(desktop_->display());
    ASSERT_TRUE(probe_);
  }

  std::unique_ptr<Child> start_program(const std::vector<std::string>& args = {}) {
    auto env = testing::clean_environment(home_.path());
    env["DISPLAY"] = desktop_->display();
    // The software OpenGL driver keeps a few bytes once text is drawn (as in the screenshot
    // tests): leaks are not looked for in a program that draws.
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    // No update check: its first one comes 10 s after the start and says on standard error that
    // the manifest cannot be reached, which a window kept open that long on a busy machine would
    // add to what it prints.
    env["VELMO_UPDATE_CHECK"] = "off";
    // No service: a port on this computer that nothing listens on, so that the window's account
    // check is refused at once and nothing of a test reaches the built-in server.
    env["VELMO_SERVER"] = "http://127.0.0.1:9";
    std::vector<std::string> argv{testing::program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child::start(argv, env);
  }

  // Waits for the program's window and its first frame.
  unsigned long wait_drawn() {
    const unsigned long w = probe_->wait_shown("Velmo", kShowLimit);
    if (w == 0) return 0;
    const auto until = std::chrono::steady_clock::now() + kShowLimit;
    while (probe_->pixel(w, 20, 20) != kPanelGrey) {
      if (std::chrono::steady_clock::now() >= until) return 0;
      std::this_thread::sleep_for(5ms);
    }
    return w;
  }

  // Runs the window's loop in this process, on the desktop, with a window of 400 × 300.
  velmo::Result<void, std::string> run_here(const native::Creator& creator) {
    ::setenv("DISPLAY", desktop_->display().c_str(), 1);
    native::Options o;
    o.app_name = "Velmo";
    o.title = "Velmo";
    o.width = 400;
    o.height = 300;
    return native::run(o, creator);
  }

  void store_free_frame(double x, double y) {
    velmo_ui::dock::settings::DockSettings s;
    s.mode = velmo_ui::dock::settings::DockMode::Free;
    s.free_frame = velmo_ui::dock::geometry::Rect{x, y, 400, 500};
    ASSERT_TRUE(s.save(home_ / "Library/Application Support/Velmo"));
  }

  velmo::testing::TempDir home_{"velmo-home"};
  std::unique_ptr<velmo::testing::Desktop> desktop_;
  std::unique_ptr<XProbe> probe_;
};

TEST_F(Window, OpensOnceAndEndsWhenAskedToClose) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(true));
  auto first = start_program();
  ASSERT_TRUE(first);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << first->err();
  // The chat's three panels: the header, the transcript and the bottom panel.
  EXPECT_EQ(probe_->pixel(w, 4, 20), kPanelGrey);
  EXPECT_EQ(probe_->pixel(w, 4, 380), 0x2D2D2Du);
  EXPECT_EQ(probe_->pixel(w, 4, 750), kPanelGrey);
  const auto g = probe_->geometry(w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->w, 560);
  EXPECT_EQ(g->h, 760);
  EXPECT_EQ(probe_->min_size(w), std::make_pair(320, 300));
  EXPECT_EQ(probe_->wm_class(w), "Velmo/Velmo");

  // A second start on the same support folder ends at once; the first keeps running.
  auto second = start_program({"--model", "m"});
  auto ended = second->wait(kShowLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(ended->err, "velmo-window: Velmo is already open\n");
  EXPECT_FALSE(first->wait(0ms));

  probe_->close_request(w);
  auto closed = first->wait(kShowLimit);
  ASSERT_TRUE(closed) << "the window did not close";
  EXPECT_EQ(closed->status, 0) << closed->err;
  EXPECT_EQ(std::count(closed->err.begin(), closed->err.end(), '\n'), 1) << closed->err;
  EXPECT_EQ(closed->err.rfind("velmo-window: server ", 0), 0u) << closed->err;

  // Once it has gone the next start takes the lock and opens its window.
  auto third = start_program();
  const unsigned long again = wait_drawn();
  ASSERT_NE(again, 0u) << third->err();
  probe_->close_request(again);
  auto third_end = third->wait(kShowLimit);
  ASSERT_TRUE(third_end);
  EXPECT_EQ(third_end->status, 0) << third_end->err;
}

TEST_F(Window, OpensWhereTheFreeWindowWasLastUnlessThatIsOffEveryDisplay) {
  // Without a window manager the window stands where it is put.
  ASSERT_NO_FATAL_FAILURE(start_desktop(false));
  struct Case {
    double x, y;
    int at_x, at_y;
  };
  const Case cases[] = {
      {200, 150, 200, 150},
      {5000, 5000, 0, 0},  // off the display: the window goes where it would without one
      {-700, 100, 0, 0},
  };
  for (const auto& c : cases) {
    store_free_frame(c.x, c.y);
    auto program = start_program();
    const unsigned long w = wait_drawn();
    ASSERT_NE(w, 0u) << program->err();
    const auto g = probe_->geometry(w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, c.at_x) << c.x;
    EXPECT_EQ(g->y, c.at_y) << c.y;
    EXPECT_EQ(g->w, 560);
    EXPECT_EQ(g->h, 760);
    probe_->close_request(w);
    auto end = program->wait(kShowLimit);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0) << end->err;
  }
}

TEST_F(Window, AtTwiceTheDensityItsSizeAndStoredFrameAreInPoints) {
  start_desktop(false, 3200, 2000);  // 1600 × 1000 points
  ASSERT_TRUE(desktop_->set_dpi(192));
  struct Case {
    double x, y;
    int at_x, at_y;
  };
  const Case cases[] = {
      {200, 150, 400, 300},
      // Where a session at 96 dpi left it on this screen: off the desktop in points.
      {2400, 150, 0, 0},
  };
  for (const auto& c : cases) {
    store_free_frame(c.x, c.y);
    auto program = start_program();
    const unsigned long w = wait_drawn();
    ASSERT_NE(w, 0u) << program->err();
    const auto g = probe_->geometry(w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, c.at_x) << c.x;
    EXPECT_EQ(g->y, c.at_y) << c.y;
    EXPECT_EQ(g->w, 1120);
    EXPECT_EQ(g->h, 1520);
    EXPECT_EQ(probe_->min_size(w), std::make_pair(640, 600));
    probe_->close_request(w);
    auto end = program->wait(30s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0) << end->err;
  }
}

constexpr int kRepaints = 20;

// What the application below saw, kept past its end.
struct Seen {
  int frames = 0;
  bool missed = false;
  bool exited = false;
};

TEST_F(Window, WithAWindowManagerItsFrameStandsWhereTheFreeWindowWas) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(true));
  store_free_frame(200, 150);
  auto program = start_program();
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  EXPECT_EQ(probe_->frame_origin(w), std::make_pair(200, 150));
  probe_->close_request(w);
  auto end = program->wait(kShowLimit);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 0) << end->err;
}

// Counts frames. A thread of its own asks for a repaint, waits for the frame it brings, and asks
// again; nothing else asks for frames on a bare display.
class Counting : public native::Application {
 public:
  // `unstick` ends the loop from outside when a repaint went unanswered.
  Counting(native::Repaint repaint, Seen& seen, std::function<void()> unstick)
      : repaint_(std::move(repaint)), seen_(seen), unstick_(std::move(unstick)) {}
  ~Counting() override {
    if (sender_.joinable()) sender_.join();
    seen_.frames = frames_;
    seen_.missed = missed_;
  }
  void update(native::Frame& frame) override {
    ++frames_;
    if (frames_ == 1) sender_ = std::thread([this] { send(); });
    if (done_) frame.close();
  }
  void on_exit() override { seen_.exited = true; }

 private:
  void send() {
    for (int i = 0; i < kRepaints && !missed_; ++i) {
      const int before = frames_;
      repaint_();
      const auto until = std::chrono::steady_clock::now() + kShowLimit;
      while (frames_ == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      missed_ = frames_ == before;
    }
    done_ = true;
    repaint_();
    if (missed_) unstick_();
  }

  native::Repaint repaint_;
  Seen& seen_;
  std::function<void()> unstick_;
  std::atomic<int> frames_{0};
  std::atomic<bool> missed_{false};
  std::atomic<bool> done_{false};
  std::thread sender_;
};

TEST_F(Window, EachRepaintAskedForFromAnotherThreadBringsAFrame) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(false));
  std::optional<native::Repaint> kept;
  Seen seen;
  auto ran = run_here([&](native::CreationContext& context) {
    kept = context.repaint;
    return std::make_unique<Counting>(context.repaint, seen,
                                      [this] { probe_->close_request(probe_->find("Velmo")); });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(seen.missed) << "a repaint did not wake the loop";
  EXPECT_GE(seen.frames, kRepaints + 1);
  EXPECT_TRUE(seen.exited);
  (*kept)();  // after the window has gone: nothing happens
}

// Wakes the loop with a timer of its own every millisecond, as the dock's timers do, and asks for
// a frame only at its last wake, after which it closes the window.
constexpr int kWakes = 200;

struct Woken {
  int frames = 0;          // all frames
  int frames_before = 0;   // before the wake that asked for one
  int wakes = 0;
};

class Timed : public native::Application {
 public:
  explicit Timed(Woken& seen) : seen_(seen) {}
  void update(native::Frame& frame) override {
    ++seen_.frames;
    if (seen_.wakes >= kWakes) frame.close();
  }
  std::optional<double> wait_seconds() override { return 0.001; }
  bool wake() override {
    if (++seen_.wakes < kWakes) return false;
    seen_.frames_before = seen_.frames;
    return true;
  }

 private:
  Woken& seen_;
};

TEST_F(Window, TheApplicationsOwnWakesDrawOnlyTheFramesTheyAskFor) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(false));
  Woken seen;
  auto ran = run_here([&](native::CreationContext&) { return std::make_unique<Timed>(seen); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(seen.wakes, kWakes);
  // The first frames, and those of the window's own events as it shows (its exposure, each with
  // the one that follows a frame that took input); not one per wake.
  EXPECT_LE(seen.frames_before, 8);
  EXPECT_EQ(seen.frames, seen.frames_before + 1);
}

// What the application below saw of its window's end.
struct Doom {
  int frames = 0;
  int frames_after = 0;  // frames begun after the window was destroyed
  bool exited = false;
};

// Destroys its window from another connection at its first wake and asks for a frame there and
// then, as when the window's own events are taken before the news of its end: nothing tells the
// loop yet that the window has gone. A frame begun after the end closes the window, so that the
// loop ends whatever it does.
class Doomed : public native::Application {
 public:
  Doomed(std::function<void()> destroy, Doom& seen)
      : destroy_(std::move(destroy)), seen_(seen) {}
  void update(native::Frame& frame) override {
    ++seen_.frames;
    if (!done_) return;
    ++seen_.frames_after;
    frame.close();
  }
  std::optional<double> wait_seconds() override { return 0.001; }
  bool wake() override {
    if (!done_) destroy_();
    done_ = true;
    return true;
  }
  void on_exit() override { seen_.exited = true; }

 private:
  std::function<void()> destroy_;
  Doom& seen_;
  bool done_ = false;
};

TEST_F(Window, NoFrameBeginsOnAWindowThatAnotherProgramDestroyed) {
  ASSERT_NO_FATAL_FAILURE(start_desktop(false));
  Doom seen;
  auto ran = run_here([&](native::CreationContext&) {
    return std::make_unique<Doomed>([this] { probe_->destroy(probe_->find("Velmo")); }, seen);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_GE(seen.frames, 1);
  EXPECT_EQ(seen.frames_after, 0) << "a frame began on the window after it was destroyed";
  EXPECT_TRUE(seen.exited) << "the window's end skipped the application's exit step";
}

TEST_F(Window, WhileItRunsItAsksThePlugInForTheSelectedPhotoAndTakesItsOpenRequests) {
  const std::string support = home_ / "Library/Application Support/Velmo";
  fs::create_directories(support);
  velmo::testing::FakePlugin plugin(support + "/bridge.json");
  ASSERT_NO_FATAL_FAILURE(start_desktop(false));
  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();

  auto within = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + kShowLimit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  };
  EXPECT_TRUE(within([&] {
    const auto methods = plugin.methods();
    return std::find(methods.begin(), methods.end(), "photo.current") != methods.end();
  })) << "the selected photo was never asked for";
  std::ofstream(support + "/open-request.json") << R"({"photoId": 42, "requestedAt": 1})";
  EXPECT_TRUE(within([&] { return !fs::exists(support + "/open-request.json"); }))
      << "the open request was not taken";

  probe_->close_request(w);
  auto closed = program->wait(kShowLimit);
  ASSERT_TRUE(closed) << "the window did not close";
  EXPECT_EQ(closed->status, 0) << closed->err;
}

TEST_F(Window, LosingTheDisplayEndsItOnceWithItsLineAndTheDockSettingsSaved) {
  start_desktop(true);  // the dock runs too, with connections of its own
  const std::string support = home_ / "Library/Application Support/Velmo";
  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  // Just after the start the dock records where the free window stands, to be saved a moment
  // later; the server goes away now. The probe is closed first: nothing of the test calls a
  // connection whose server is gone.
  probe_.reset();
  ASSERT_TRUE(testing::kill_x_server());
  auto ended = program->wait(kShowLimit);
  ASSERT_TRUE(ended) << "the program outlived its display\n" << program->err();
  EXPECT_EQ(ended->status, 1) << ended->err;
  const std::string line = "velmo-window: lost the connection to the display\n";
  const std::string& err = ended->err;
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  EXPECT_EQ(err.find(line), err.size() - line.size()) << "more than once:\n" << err;
  EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
  const auto saved = velmo_ui::dock::settings::DockSettings::load(support);
  EXPECT_TRUE(saved.free_frame) << "the dock settings were not saved";
}

TEST_F(Window, DestroyedByAnotherProgramItEndsAsWhenClosed) {
  start_desktop(true);
  const std::string support = home_ / "Library/Application Support/Velmo";
  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  probe_->destroy(w);
  auto ended = program->wait(kShowLimit);
  ASSERT_TRUE(ended) << "the program outlived its window\n" << program->err().substr(0, 4000);
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_TRUE(fs::exists(support + "/dock.json")) << "the dock settings were not saved";
  // As after a close: no line on the X errors that drawing the gone window meets.
  EXPECT_EQ(ended->err.rfind("velmo-window: server ", 0), 0u) << ended->err;
  EXPECT_EQ(ended->err.find("X error"), std::string::npos) << ended->err;
}

TEST_F(Window, ItsEndWaitsOnlyAWhileForAServerThatAnotherProgramHolds) {
  // Another program destroys the window, and as the window's exit step saves the dock settings
  // the server is taken, as a busy window manager or a screen grabber may hold it: from then on it
  // answers no one else. The end needs nothing more of it: the process ends while it is held,
  // once it has waited a while for the dock's thread and connections and the toolkit to let go.
  // The program is stopped the moment its settings show, so that what it does next meets the
  // server held.
  ASSERT_NO_FATAL_FAILURE(start_desktop(true));  // the dock runs too
  const std::string settings = home_ / "Library/Application Support/Velmo/dock.json";
  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  // The dock saves where the free window stands a moment after the start; then nothing waits for
  // a save, and the next one is the exit step's.
  ASSERT_TRUE(testing::within(kShowLimit, [&] {
    program->collect();
    return fs::exists(settings);
  })) << "the dock never saved its settings\n" << program->err();
  fs::remove(settings);
  probe_->destroy(w);
  const auto until = std::chrono::steady_clock::now() + kShowLimit;
  while (!fs::exists(settings) && std::chrono::steady_clock::now() < until) {
    program->collect();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::exists(settings)) << "the end never saved the dock settings\n" << program->err();
  ::kill(program->pid(), SIGSTOP);
  probe_->hold();
  ::kill(program->pid(), SIGCONT);
  const auto ended = program->wait(kShowLimit);
  probe_->release();
  ASSERT_TRUE(ended) << "it saved its dock settings as its window went, then waited for the "
                        "server that another program held: it still ran "
                     << kShowLimit.count() << " s later\n"
                     << program->err();
  EXPECT_EQ(ended->status, 0) << ended->err;
}

}  // namespace
}  // namespace velmo_window
