// The built program docked to the Lightroom stand-in on a virtual desktop with openbox, talking to
// the fake plug-in and the fake service: it docks beside the stand-in's window, sleeps while
// nothing happens, follows the stand-in when it moves and resizes, hides while it is minimized,
// waits with the Lightroom-closed notice when the stand-in quits and docks again when it returns;
// dock.log tells the story. Over the stand-in's narrow panel the chat keeps its least width and
// stays in reach: its tab, its Window dialog and its width handle; over a Lightroom window with no
// panel windows a stored width wider than half of it still shows the chat. The states are kept as
// screenshots beside the test.
//
// Index of this file:
// [SECTION] Limits and helpers
// [SECTION] The fixture
// [SECTION] Following Lightroom's window
// [SECTION] At twice the density

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/lightroom/desktop.h"
#include "testing/lightroom/frames.h"
#include "testing/temp_dir.h"
#include "testing/ui/png.h"
#include "testing/ui/harness.h"
#include "velmo_ui/dock/settings.h"
#include "velmo_ui/dock/x11/xlib.h"
#include "velmo_ui/state/chat.h"
#include "velmo_ui/view/draw.h"
#include "velmo_window/test_support.h"

namespace velmo_window {
namespace {

namespace fs = std::filesystem;
namespace xlib = velmo_ui::dock::x11::xlib;
using namespace std::chrono_literals;
using testing::Child;
using testing::XProbe;
using velmo_ui::dock::DockView;
using velmo_ui::dock::controller::DockStatus;
using velmo_ui::dock::geometry::Rect;
using velmo_ui::dock::settings::Side;
using Clock = std::chrono::steady_clock;

//-----------------------------------------------------------------------------------------------
// [SECTION] Limits and helpers
//-----------------------------------------------------------------------------------------------

// The sanitizers' build bakes its fonts slowly, the more so on a busy machine.
constexpr auto kDockShowLimit = 180s;
// How long a change on the desktop may take to reach the chat window. The program places the
// window in the turn of its loop that sees the change; the limit only keeps a broken dock from
// hanging the test, as a busy machine may take many seconds over a change.
constexpr auto kFollowLimit = 120s;
using velmo_window::testing::kPanelGrey;
constexpr double kDockedWidth = 340;  // dock.json's default width
constexpr double kLeastWidth = 320;   // the chat's least width
// Where the window's panels are looked at: clear of the 16-point strip on a docked edge.
constexpr int kLookAt = 24;
// The device token of a signed-in photographer, known to the fake web host.
const std::string kToken = "velm_" + std::string(43, 'd');

std::string hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// dock.log's lines without their times.
std::vector<std::string> texts_of(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

// Whether `want` appears in `lines` in this order, other lines between them allowed.
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  std::size_t i = 0;
  for (const auto& line : lines) {
    if (i < want.size() && line == want[i]) ++i;
  }
  return i == want.size();
}

// Where the window draws the widget of that name at that size, docked as `dock` says: the view of
// the chat as the program has it (the fake plug-in's photo, Lightroom connected, signed in), laid
// out headlessly, as a person finds a button by looking.
std::optional<ImVec2> where(ImVec2 size, const DockView& dock, const std::string& name) {
  velmo_ui::state::ChatState state;
  state.photo =
      velmo_core::photo::PhotoInfo::from_json(velmo::testing::FakePlugin::default_photo()).value();
  state.bridge = velmo_ui::state::BridgeState{velmo_ui::state::BridgeState::Connected{}};
  state.account = velmo_ui::state::Account{velmo_ui::state::Account::SignedIn{"ana@example.com", "Studio"}};
  state.dock = dock;
  velmo::testing::ui::Harness harness(size);
  velmo_ui::view::Textures textures(std::make_shared<velmo::testing::ui::NumberedTextures>());
  velmo_ui::view::FrameMemory memory;
  for (int i = 0; i < 4; ++i) harness.bare_frame([&] { velmo_ui::view::draw(state, textures, memory); });
  const auto* w = harness.find(name);
  if (w == nullptr) return std::nullopt;
  return ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The fixture
//-----------------------------------------------------------------------------------------------

class Docking : public ::testing::Test {
 protected:
  void SetUp() override { start_desktop(1600, 1000, 96); }

  // A desktop of that many pixels with openbox, at that many dots per inch (96: a point is a
  // pixel), the fakes and the support folder.
  void start_desktop(int width, int height, int dpi) {
    std::string error;
    desktop_ = velmo::testing::Desktop::start(width, height, true, &error);
    ASSERT_TRUE(desktop_) << error;
    scale_ = dpi / 96.0;
    if (dpi != 96) {
      ASSERT_TRUE(desktop_->set_dpi(dpi));
    }
    probe_ = XProbe::open(desktop_->display());
    ASSERT_TRUE(probe_);
    x_ = xlib::Connection::open(desktop_->display(), true);
    ASSERT_TRUE(x_);
    velmo_protocol::MeResponse me;
    me.principal = "user_7";
    me.email = "ana@example.com";
    me.device = velmo_protocol::MeDevice{"dev_9", "Studio", nlohmann::json::object()};
    me.plan = "pro";
    me.balance_micro_credits = 2'500'000;
    web_.add_account(kToken, me);
    fs::create_directories(support_);
    plugin_ = std::make_unique<velmo::testing::FakePlugin>(support_ + "/bridge.json");
  }

  void TearDown() override {
    program_.reset();
    standin_.reset();
  }

  void start_standin() {
    standin_ = desktop_->spawn({LIGHTROOM_STANDIN});
    ASSERT_TRUE(standin_);
    const auto line = standin_->read_line(kFollowLimit);
    ASSERT_TRUE(line) << "the stand-in did not come up";
    const auto windows = velmo::testing::standin_ready(*line);
    ASSERT_TRUE(windows) << *line;
    main_ = windows->main;
    panel_ = windows->panel;
  }

  void start_program() {
    auto env = testing::clean_environment(home_.path());
    env["DISPLAY"] = desktop_->display();
    env["VELMO_WEB"] = service_.url();
    env["VELMO_TOKEN"] = kToken;
    env["VELMO_DOCK_LOG"] = "";
    // The software OpenGL driver keeps a few bytes once text is drawn: leaks are not looked for
    // in a program that draws.
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    program_ = Child::start({testing::program(), "--server", service_.url()}, env);
    ASSERT_TRUE(program_);
    chat_ = probe_->wait_shown("Velmo", kDockShowLimit);
    program_->collect();
    ASSERT_NE(chat_, 0u) << program_->err();
  }

  // Looks at the desktop until `done` holds; the time it took, or none after the limit.
  std::optional<double> until(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = kFollowLimit) {
    const auto start = Clock::now();
    for (;;) {
      if (done()) return ms_since(start);
      if (Clock::now() - start >= limit) return std::nullopt;
      if (program_) program_->collect();
      std::this_thread::sleep_for(1ms);
    }
  }

  // A window with the manager's frame around it, as the X server has it now.
  std::optional<Rect> outer(unsigned long id) {
    const auto g = xlib::geometry(x_->get(), id);
    if (!g) return std::nullopt;
    return xlib::outer(g->client, xlib::frame_extents(x_->get(), id).value_or(xlib::Extents{}));
  }
  bool viewable(unsigned long id) {
    const auto g = xlib::geometry(x_->get(), id);
    return g && g->viewable;
  }
  bool framed(unsigned long id) {
    const auto e = xlib::frame_extents(x_->get(), id);
    return e && e->top > 0;
  }

  // Docked beside the stand-in: against its right edge, as high as its panel, the dock's width
  // (in points), shown, with no frame of its own.
  bool chat_beside() {
    const auto main = outer(main_);
    const auto panel = outer(panel_);
    const auto chat = outer(chat_);
    return main && panel && chat && viewable(chat_) && !framed(chat_) &&
           *chat == Rect{main->x + main->w, panel->y, kDockedWidth * scale_, panel->h};
  }

  std::string log() {
    std::ifstream in(support_ + "/dock.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged_after(std::size_t lines, const std::string& text) {
    const auto all = texts_of(log());
    return std::find(all.begin() + std::ptrdiff_t(std::min(lines, all.size())), all.end(), text) !=
           all.end();
  }
  std::size_t log_lines() { return texts_of(log()).size(); }

  // The whole desktop into a file beside the test, as it is now.
  void screenshot_as_is(const std::string& name) {
    fs::create_directories(VELMO_TEST_ARTEFACTS);
    const std::string path = std::string(VELMO_TEST_ARTEFACTS) + "/" + name;
    EXPECT_EQ(desktop_->run({"import", "-window", "root", path}), 0) << path;
    std::printf("screenshot: %s\n", path.c_str());
  }
  // The same, once the chat window shows its panels from top to bottom at its present size
  // (the places looked at are points: the header's left margin beside the photo's thumbnail,
  // the bottom panel under its Mark points row).
  void screenshot(const std::string& name) {
    until([&] {
      const auto g = xlib::geometry(x_->get(), chat_);
      return g && probe_->pixel(chat_, int(4 * scale_), int(20 * scale_)) == kPanelGrey &&
             probe_->pixel(chat_, int(kLookAt * scale_), int(g->client.h - 10 * scale_)) == kPanelGrey;
    });
    screenshot_as_is(name);
  }

  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop_->run(argv);
  }

  // The frames the chat window has shown since it was first counted.
  long frames() {
    if (!frames_) frames_ = velmo::testing::FrameCounter::watch(desktop_->display(), chat_);
    return frames_ ? frames_->count() : 0;
  }
  // Does one thing with the pointer (an xdotool command) and waits until the window has drawn
  // it: every frame that takes input is followed by one more, so of the next two frames counted
  // at least one was drawn after the input arrived, whatever frame was under way as it was sent.
  bool pointer(const std::vector<std::string>& args) {
    const long before = frames();
    return xdotool(args) == 0 && until([&] { return frames() >= before + 2; }).has_value();
  }
  // A click at a point of the chat window, each step seen by a frame of its own (the toolkit
  // misses a press and a release that arrive for the same frame). The pointer comes from off the
  // window, so that moving it there is an event of its own.
  bool click(ImVec2 at) {
    return xdotool({"mousemove", "5", "5"}) == 0 &&
           pointer({"mousemove", "--window", hex(chat_), std::to_string(int(at.x)),
                    std::to_string(int(at.y))}) &&
           pointer({"mousedown", "1"}) && pointer({"mouseup", "1"});
  }
  // How many times the fake plug-in was asked for the selected photo.
  long polls() {
    const auto m = plugin_->methods();
    return long(std::count(m.begin(), m.end(), std::string("photo.current")));
  }

  velmo::testing::TempDir home_{"velmo-home"};
  const std::string support_ = home_ / "Library/Application Support/Velmo";
  velmo::testing::FakeService service_;
  velmo::testing::FakeWeb web_{service_};
  std::unique_ptr<velmo::testing::FakePlugin> plugin_;
  std::unique_ptr<velmo::testing::Desktop> desktop_;
  std::unique_ptr<XProbe> probe_;
  std::unique_ptr<xlib::Connection> x_;
  std::unique_ptr<velmo::testing::Process> standin_;
  std::unique_ptr<Child> program_;
  std::unique_ptr<velmo::testing::FrameCounter> frames_;
  unsigned long main_ = 0;
  unsigned long panel_ = 0;
  unsigned long chat_ = 0;
  double scale_ = 1;  // pixels per point
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Following Lightroom's window
//-----------------------------------------------------------------------------------------------

TEST_F(Docking, TheWindowFollowsLightroomsWindowAndWaitsWhileLightroomIsClosed) {
  const std::string docked = "Docked { side: Right, inside: false } None";
  // A free frame of no size far off the screen, as a hand-edited dock.json may hold it.
  {
    std::ofstream(support_ + "/dock.json")
        << R"({"freeFrame": {"x": 5000.0, "y": -4000.0, "w": 0.0, "h": 0.0}})" << "\n";
  }
  start_standin();
  start_program();
  auto why = [&] {
    program_->collect();
    return "dock.log:\n" + log() + "standard error:\n" + program_->err();
  };

  // Docked beside the stand-in's window at the height of its panel.
  ASSERT_TRUE(until([&] { return chat_beside() && logged_after(0, docked); }, kDockShowLimit))
      << why();
  screenshot("velmo-window-docked.png");

  // Idle: the dock looks at Lightroom's window on X's reports and every 2 s, the poll asks for
  // the selected photo every 2 s, and the window draws only what the polls bring.
  ASSERT_TRUE(frames_ = velmo::testing::FrameCounter::watch(desktop_->display(), chat_));
  const long settled = polls() + 2;
  ASSERT_TRUE(until([&] { return polls() >= settled; }, kDockShowLimit)) << why();
  const long drawn = frames();
  ASSERT_TRUE(until([&] {
    frames();  // the counter takes in the server's reports as they come
    return polls() >= settled + 3;
  }, kDockShowLimit)) << why();
  EXPECT_LE(frames() - drawn, 2 * 3) << "frames drawn over three polls while idle";

  // Moved, a few times over, and resized: the window follows each change.
  std::string took_ms;
  const std::pair<int, int> moves[] = {{300, 150}, {320, 160}, {60, 40}};
  for (const auto& [x, y] : moves) {
    const auto before = outer(main_);
    ASSERT_EQ(xdotool({"windowmove", "--sync", hex(main_), std::to_string(x), std::to_string(y)}),
              0);
    const auto took = until([&] { return outer(main_) != before && chat_beside(); });
    ASSERT_TRUE(took) << "did not follow a move to " << x << ", " << y << "\n" << why();
    took_ms += std::to_string(int(*took)) + " ms, ";
  }
  ASSERT_EQ(xdotool({"windowsize", "--sync", hex(main_), "700", "560"}), 0);
  const auto resized = until([&] {
    const auto g = xlib::geometry(x_->get(), main_);
    return g && g->client.w == 700 && g->client.h == 560 && chat_beside();
  });
  ASSERT_TRUE(resized) << why();
  std::printf("followed moves in %sa resize in %d ms\n", took_ms.c_str(), int(*resized));

  // Minimized: out of sight; brought back: beside it again.
  std::size_t mark = log_lines();
  ASSERT_EQ(xdotool({"windowminimize", "--sync", hex(main_)}), 0);
  ASSERT_TRUE(until([&] { return !viewable(chat_) && logged_after(mark, "Hidden None"); }))
      << why();
  mark = log_lines();
  ASSERT_EQ(xdotool({"windowactivate", "--sync", hex(main_)}), 0);
  ASSERT_TRUE(until([&] { return chat_beside() && logged_after(mark, docked); })) << why();

  // Lightroom quits: waiting, with the notice, back in its own frame where the free window was
  // before it docked.
  mark = log_lines();
  standin_->stop();
  // What keeps the chat from being back where the free window was: nothing once it is.
  auto not_back = [&]() -> std::string {
    using velmo_ui::dock::geometry::log_text;
    if (!logged_after(mark, "WaitingForLightroom Some(LightroomClosed)")) return "not logged waiting";
    if (!viewable(chat_)) return "the chat is not shown";
    if (!framed(chat_)) return "the chat has no frame of the manager's";
    const auto free = velmo_ui::dock::settings::DockSettings::load(support_).free_frame;
    const auto chat = outer(chat_);
    if (!free) return "dock.json holds no free frame";
    if (!chat) return "the chat's frame cannot be read";
    if (velmo_ui::dock::geometry::differs(*chat, *free))
      return "the chat stands at " + log_text(*chat) + ", the free frame stored is " + log_text(*free);
    if (free->w <= kDockedWidth) return "the free frame stored is the docked width: " + log_text(*free);
    return "";
  };
  std::string left;
  ASSERT_TRUE(until([&] { return (left = not_back()).empty(); })) << left << "\n" << why();
  screenshot("velmo-window-lightroom-closed.png");

  // It comes back: docked again.
  mark = log_lines();
  start_standin();
  ASSERT_TRUE(until([&] { return chat_beside() && logged_after(mark, docked); })) << why();

  probe_->close_request(chat_);
  const auto end = program_->wait(kFollowLimit);
  ASSERT_TRUE(end) << "the window did not close";
  EXPECT_EQ(end->status, 0) << end->err;
  EXPECT_EQ(end->err.find("X error"), std::string::npos) << end->err;
  EXPECT_NE(end->err.find("dock: " + docked + "\n"), std::string::npos) << end->err;

  // Every line of the log: seconds with three decimals, a space, the text.
  const std::string text = log();
  std::istringstream in(text);
  std::string line;
  const std::regex form(R"(\d+\.\d{3} \S.*)");
  while (std::getline(in, line)) EXPECT_TRUE(std::regex_match(line, form)) << line;
  const auto lines = texts_of(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "started");
  EXPECT_TRUE(in_order(lines, {"started", docked, "stacking Hidden", "Hidden None", docked,
                               "stacking Normal", "WaitingForLightroom Some(LightroomClosed)",
                               docked}))
      << text;
}

TEST_F(Docking, OverANarrowPanelTheChatKeepsItsLeastWidthAndStaysInReach) {
  const std::string over_right = "Docked { side: Right, inside: true } None";
  {
    std::ofstream(support_ + "/dock.json") << R"({"mode": "overlay"})" << "\n";
  }
  start_standin();
  start_program();
  auto why = [&] {
    program_->collect();
    std::string frames;
    for (const auto& [name, id] : {std::pair{"Lightroom", main_}, {"panel", panel_}, {"chat", chat_}}) {
      const auto r = outer(id);
      frames += std::string(name) + " " + (r ? velmo_ui::dock::geometry::log_text(*r) : "none") + "\n";
    }
    return frames + "dock.log:\n" + log() + "standard error:\n" + program_->err();
  };
  // Over the stand-in's panel, 240 wide: the chat's least width against the panel's outer edge,
  // as high as the panel. On the left, where there is no panel, against Lightroom's left edge.
  auto over = [&](Side side, double width) {
    const auto main = outer(main_);
    const auto panel = outer(panel_);
    const auto chat = outer(chat_);
    if (!main || !panel || !chat || !viewable(chat_)) return false;
    const double x = side == Side::Right ? panel->x + panel->w - width : main->x;
    return *chat == Rect{x, panel->y, width, panel->h};
  };
  ASSERT_TRUE(until([&] { return over(Side::Right, kLeastWidth) && logged_after(0, over_right); },
                    kDockShowLimit))
      << why();
  screenshot("velmo-window-over-panels.png");
  const auto panel_h = outer(panel_)->h;
  const ImVec2 size{float(kLeastWidth), float(panel_h)};
  DockView dock;
  dock.present = true;
  dock.settings.mode = velmo_ui::dock::settings::DockMode::Overlay;
  dock.status = DockStatus::docked(Side::Right, true);
  dock.window_frame = outer(chat_);

  // The strip's tab collapses it to a tab on Lightroom's edge; a click on that tab brings the chat
  // back.
  ASSERT_TRUE(click(ImVec2(float(kLeastWidth) - 8, 40)));
  ASSERT_TRUE(until([&] {
    const auto chat = outer(chat_);
    return chat && chat->w == 16 && chat->h == 64;
  })) << why();
  screenshot_as_is("velmo-window-over-panels-tab.png");
  ASSERT_TRUE(click(ImVec2(8, 32)));
  ASSERT_TRUE(until([&] { return over(Side::Right, kLeastWidth); })) << why();

  // Its Window button opens the dialog, whose Side row puts it over Lightroom's left edge, where
  // the stand-in has no panel: there it takes the width setting.
  const auto button = where(size, dock, "Window");
  ASSERT_TRUE(button);
  ASSERT_TRUE(click(*button));
  dock.dialog_open = true;
  const auto left = where(size, dock, "Left");
  ASSERT_TRUE(left);
  // The dialog's backdrop darkens the bottom panel.
  auto bottom_panel = [&] { return probe_->pixel(chat_, kLookAt, int(outer(chat_)->h) - 10); };
  ASSERT_TRUE(until([&] { return bottom_panel() != kPanelGrey; })) << "no dialog";
  screenshot_as_is("velmo-window-over-panels-dialog.png");
  ASSERT_TRUE(click(*left));
  ASSERT_TRUE(until([&] { return over(Side::Left, kDockedWidth); })) << why();
  dock.status = DockStatus::docked(Side::Left, true);
  dock.window_frame = outer(chat_);
  const auto close = where(ImVec2(float(kDockedWidth), float(panel_h)), dock, "Close");
  ASSERT_TRUE(close);
  ASSERT_TRUE(click(*close));
  ASSERT_TRUE(until([&] { return bottom_panel() == kPanelGrey; })) << "the dialog stayed";

  // The width handle on its free edge (by the header: along the transcript the edge is its scroll
  // bar's), dragged far past half of Lightroom's window: the window stops at half, still shown,
  // and that width is saved.
  const auto chat = *outer(chat_);
  const auto main = *outer(main_);
  const double half = std::floor(main.w / 2);
  const int y = int(chat.y + 12);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(int(chat.x + chat.w) - 3), std::to_string(y)}));
  ASSERT_TRUE(pointer({"mousedown", "1"}));
  ASSERT_TRUE(pointer({"mousemove", std::to_string(int(main.x + main.w) - 20), std::to_string(y)}));
  const bool held_at_half = until([&] { return over(Side::Left, half); }).has_value();
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(held_at_half) << why();
  ASSERT_TRUE(until([&] {
    return velmo_ui::dock::settings::DockSettings::load(support_).width == half;
  })) << why();
  EXPECT_TRUE(over(Side::Left, half));
  screenshot("velmo-window-over-panels-wide.png");

  probe_->close_request(chat_);
  const auto end = program_->wait(kFollowLimit);
  ASSERT_TRUE(end) << "the window did not close";
  EXPECT_EQ(end->status, 0) << end->err;
  EXPECT_EQ(end->err.find("X error"), std::string::npos) << end->err;
}

// A Lightroom window that draws its panels inside itself has no panel windows to dock over: the
// chat takes the stored width, at most half of Lightroom's window and never less than its least
// width, against Lightroom's edge below its top bars. A stored width wider than half never hides
// it.
TEST_F(Docking, WithoutPanelWindowsAWideStoredWidthStillShowsTheChat) {
  const std::string over_right = "Docked { side: Right, inside: true } None";
  {
    std::ofstream(support_ + "/dock.json") << R"({"mode": "overlay", "width": 560})" << "\n";
  }
  standin_ = desktop_->spawn({LIGHTROOM_STANDIN, "--no-panel", "100", "80", "1000", "700"});
  ASSERT_TRUE(standin_);
  const auto line = standin_->read_line(kFollowLimit);
  ASSERT_TRUE(line) << "the stand-in did not come up";
  const auto windows = velmo::testing::standin_ready(*line);
  ASSERT_TRUE(windows) << *line;
  ASSERT_EQ(windows->panel, 0u);
  main_ = windows->main;
  start_program();
  auto why = [&] {
    program_->collect();
    std::string frames;
    for (const auto& [name, id] : {std::pair{"Lightroom", main_}, {"chat", chat_}}) {
      const auto r = outer(id);
      frames += std::string(name) + " " + (r ? velmo_ui::dock::geometry::log_text(*r) : "none") + "\n";
    }
    return frames + "dock.log:\n" + log() + "standard error:\n" + program_->err();
  };
  // Against Lightroom's right edge, from 92 points below its top to 121 above its bottom.
  auto over = [&](double width) {
    const auto main = outer(main_);
    const auto chat = outer(chat_);
    return main && chat && viewable(chat_) &&
           *chat == Rect{main->x + main->w - width, main->y + 92, width, main->h - 92 - 121};
  };
  // Half of a window about 1000 wide, short of the 560 stored.
  const double half = std::floor(outer(main_)->w / 2);
  ASSERT_LT(half, 560);
  ASSERT_TRUE(until([&] { return over(half) && logged_after(0, over_right); }, kDockShowLimit))
      << why();
  screenshot("velmo-window-no-panels.png");

  // Narrower than twice the least width: the chat at its least width.
  ASSERT_EQ(xdotool({"windowsize", "--sync", hex(main_), "600", "700"}), 0);
  ASSERT_TRUE(until([&] { return over(kLeastWidth); })) << why();
  EXPECT_EQ(log().find("stacking Hidden"), std::string::npos) << why();

  probe_->close_request(chat_);
  const auto end = program_->wait(kFollowLimit);
  ASSERT_TRUE(end) << "the window did not close";
  EXPECT_EQ(end->status, 0) << end->err;
  // Written half a second after each change and as the window closes: read once it has closed,
  // dock.json holds the last settings, and the width stored is still the one asked for, though
  // less was shown.
  EXPECT_EQ(velmo_ui::dock::settings::DockSettings::load(support_).width, 560);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] At twice the density
//-----------------------------------------------------------------------------------------------

// The desktop at 192 dpi: a point is two pixels. The window opens at 560 × 760 points, the
// toolkit's clicks land where its buttons are drawn in points, and it docks beside the stand-in
// (which sizes itself in points too) as it does on a plain desktop.
class DockingAtTwice : public Docking {
 protected:
  void SetUp() override { start_desktop(3200, 2000, 192); }
};

TEST_F(DockingAtTwice, TheWindowAndTheDockMeasureInPoints) {
  start_program();
  auto why = [&] {
    program_->collect();
    return "dock.log:\n" + log() + "standard error:\n" + program_->err();
  };
  // Its panels from top to bottom: the header's, and the composer's below the Mark points row.
  ASSERT_TRUE(until([&] {
    return probe_->pixel(chat_, 8, 40) == kPanelGrey &&
           probe_->pixel(chat_, 560, 1500) == kPanelGrey;
  }, kDockShowLimit)) << why();
  const auto g = probe_->geometry(chat_);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->w, 1120);
  EXPECT_EQ(g->h, 1520);
  EXPECT_EQ(probe_->min_size(chat_), std::make_pair(640, 600));
  if (auto picture = probe_->capture(chat_)) {
    fs::create_directories(VELMO_TEST_ARTEFACTS);
    velmo::testing::ui::write_png(std::string(VELMO_TEST_ARTEFACTS) + "/velmo-window-192dpi.png",
                                  *picture);
  }

  // The header's Window button, found where the view draws it in points, clicked at twice its
  // place in pixels: the dock's dialog opens over a dimmed window; its Close button, found the
  // same way, closes it.
  auto dimmed = [&] {
    const auto p = probe_->pixel(chat_, 8, 40);
    return p && *p != kPanelGrey && (*p & 0xFF) < 0x33;
  };
  auto in_pixels = [&](ImVec2 at) { return ImVec2(at.x * float(scale_), at.y * float(scale_)); };
  DockView free;
  free.present = true;
  const auto button = where(ImVec2(560, 760), free, "Window");
  ASSERT_TRUE(button);
  ASSERT_TRUE(click(in_pixels(*button)));
  ASSERT_TRUE(until(dimmed)) << "the click at the Window button opened nothing\n" << why();
  free.dialog_open = true;
  const auto close = where(ImVec2(560, 760), free, "Close");
  ASSERT_TRUE(close);
  ASSERT_TRUE(click(in_pixels(*close)));
  ASSERT_TRUE(until([&] { return probe_->pixel(chat_, 8, 40) == kPanelGrey; }))
      << "the dialog stayed\n" << why();

  // Beside the stand-in, as on a plain desktop in points: 340 points wide.
  start_standin();
  ASSERT_TRUE(until([&] {
    return chat_beside() && logged_after(0, "Docked { side: Right, inside: false } None");
  }, kDockShowLimit)) << why();
  screenshot("velmo-window-docked-192dpi.png");

  probe_->close_request(chat_);
  const auto end = program_->wait(kFollowLimit);
  ASSERT_TRUE(end) << "the window did not close";
  EXPECT_EQ(end->status, 0) << end->err;
  EXPECT_EQ(end->err.find("X error"), std::string::npos) << end->err;
}

}  // namespace
}  // namespace velmo_window
