// Quick clicks on the real window, on a virtual desktop with a window manager: the built program
// against the fake plug-in and the fake service, the clicks sent by xdotool so that the button's
// press and release reach the window together, as touchpads' taps, remote desktops and fast hands
// on a busy machine deliver them. What such a click does shows without any further input.
//
// Where the buttons are is found from the view's own layout of a state like the window's, drawn
// headlessly; the thumbnails from what the window shows.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/lightroom/desktop.h"
#include "testing/road_model.h"
#include "testing/temp_dir.h"
#include "testing/ui/harness.h"
#include "testing/ui/png.h"
#include "velmo_ui/state/chat.h"
#include "velmo_ui/view/draw.h"
#include "velmo_window/test_support.h"

namespace velmo_window::quick_click {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::within;
using testing::XProbe;
using velmo::testing::ui::Picture;
using velmo_ui::state::Account;
using velmo_ui::view::WidgetInfo;

constexpr int kWidth = 560;  // the window's first size
constexpr int kHeight = 760;
// Each stage is awaited at most this long: the sanitizers' build bakes its fonts slowly, and a
// loaded machine slows everything down.
constexpr auto kLimit = 120s;
const std::string kMessage = "Make it a bit brighter, please";

// A widget as the view draws it: its place and the colours it paints.
struct Placed {
  WidgetInfo widget;
  std::set<std::string> colours;

  ImVec2 centre() const {
    return ImVec2((widget.min.x + widget.max.x) / 2, (widget.min.y + widget.max.y) / 2);
  }
  // A point inside it, off its label.
  ImVec2 inside() const { return ImVec2(widget.min.x + 4, centre().y); }
};

// The widgets the view draws over the fake plug-in's photo, signed in, with Lightroom connected
// and the dock present (as on a desktop with a window manager), by name.
std::map<std::string, Placed> layout(const std::function<void(velmo_ui::state::ChatState&)>& more = {}) {
  velmo_ui::state::ChatState s;
  s.photo = velmo_core::photo::PhotoInfo::from_json(velmo::testing::FakePlugin::default_photo()).value();
  s.bridge = velmo_ui::state::BridgeState{velmo_ui::state::BridgeState::Connected{}};
  s.account = Account{Account::SignedIn{"photographer@example.com", "d"}};
  s.dock.present = true;
  if (more) more(s);
  velmo::testing::ui::Harness harness(ImVec2(kWidth, kHeight));
  velmo_ui::view::Textures textures(std::make_shared<velmo::testing::ui::NumberedTextures>());
  velmo_ui::view::FrameMemory memory;
  for (int i = 0; i < 4; ++i) harness.bare_frame([&] { velmo_ui::view::draw(s, textures, memory); });
  std::map<std::string, Placed> out;
  for (const auto& w : harness.widgets()) out.emplace(w.name, Placed{w, harness.colours(w)});
  return out;
}

// A process's state as the kernel reports it ('T' once stopped); 0 when it cannot be read.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

bool coloured(const Picture& p, int x, int y) {
  const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 40;
}

// The middle of the first thumbnail in the transcript: the chat's own colours are greys, the
// photo's are not. The header (48 high) shows the photo too and is left out.
std::optional<ImVec2> first_thumbnail(const Picture& p) {
  int top = -1;
  int bottom = -1;
  int left = p.width;
  int right = -1;
  for (int y = 56; y < p.height; ++y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x) {
      if (!coloured(p, x, y)) continue;
      ++n;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (n > 40) {
      if (top < 0) top = y;
      bottom = y;
    } else if (top >= 0) {
      break;
    }
  }
  if (top < 0 || bottom - top < 40) return std::nullopt;
  return ImVec2(float(left + right) / 2, float(top + bottom) / 2);
}

// Holds answers back until released, at the latest as it goes.
class Hold {
 public:
  ~Hold() { release(); }
  std::shared_future<void> released() const { return released_; }
  void release() {
    if (!done_) promise_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
  bool done_ = false;
};

class QuickClick : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(support_);
    plugin_ = std::make_unique<velmo::testing::FakePlugin>(support_ + "/bridge.json");
    velmo::testing::serve_road_model(service_);
    velmo_protocol::MeResponse me;
    me.principal = "user_5";
    me.email = "photographer@example.com";
    me.plan = "pro";
    me.balance_micro_credits = 5'000'000;
    web_.add_account(token_, me);

    std::string error;
    desktop_ = velmo::testing::Desktop::start(1600, 1000, true, &error);
    ASSERT_TRUE(desktop_) << error;
    probe_ = XProbe::open(desktop_->display());
    ASSERT_TRUE(probe_);
  }

  std::unique_ptr<Child> start_program() {
    auto env = testing::clean_environment(home_.path());
    env["DISPLAY"] = desktop_->display();
    // The software OpenGL driver keeps a few bytes once text is drawn.
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    env["VELMO_WEB"] = service_.url();
    env["VELMO_UPDATE_CHECK"] = "off";
    env["VELMO_TOKEN"] = token_;
    return Child::start({testing::program(), "--server", service_.url()}, env);
  }

  unsigned long wait_drawn() {
    const unsigned long w = probe_->wait_shown("Velmo", kLimit);
    if (w == 0) return 0;
    if (!within(kLimit, [&] { return probe_->pixel(w, 20, 20) == testing::kPanelGrey; })) return 0;
    return w;
  }

  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return desktop_->run(args, kLimit) == 0;
  }
  bool move(unsigned long w, ImVec2 at) {
    return xdotool({"mousemove", "--window", std::to_string(w), std::to_string(int(at.x)),
                    std::to_string(int(at.y))});
  }
  // Input that reaches the window all at once, as on a busy machine where the program reads its
  // events only after they have all arrived: the program is held still while xdotool sends them
  // (xdotool waits for the X server to take them before it ends), then goes on.
  bool at_once(Child& program, std::vector<std::string> args) {
    if (::kill(program.pid(), SIGSTOP) != 0) return false;
    const bool stopped = within(kLimit, [&] { return state_of(program.pid()) == 'T'; });
    const bool sent = stopped && xdotool(std::move(args));
    return ::kill(program.pid(), SIGCONT) == 0 && sent;
  }
  // A quick click where the pointer is: press and release together.
  bool quick_click(Child& program) { return at_once(program, {"mousedown", "1", "mouseup", "1"}); }
  // A slow click: the button held down for a while, as most clicks are.
  bool slow_click(unsigned long w, ImVec2 at) {
    const bool moved = move(w, at);
    std::this_thread::sleep_for(50ms);
    const bool down = xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(150ms);
    return moved && down && xdotool({"mouseup", "1"});
  }

  // Whether the window shows the widget: a point inside it, off its label, differs from what is
  // beside it and is one of the opaque colours the widget paints.
  bool sees(unsigned long w, const Placed& d) {
    const ImVec2 at = d.inside();
    const auto p = probe_->pixel(w, int(at.x), int(at.y));
    const auto behind = probe_->pixel(w, int(d.widget.min.x) - 3, int(at.y));
    if (!p || !behind || *p == *behind) return false;
    for (const std::string& c : d.colours) {
      unsigned rgb = 0;
      if (c.size() == 7 && std::sscanf(c.c_str(), "#%6x", &rgb) == 1 && rgb == *p) return true;
    }
    return false;
  }

  // What the window shows, kept as click-NAME.png among the test's artefacts.
  void look(unsigned long w, const std::string& name) {
    if (auto picture = probe_->capture(w)) {
      fs::create_directories(VELMO_TEST_ARTEFACTS);
      velmo::testing::ui::write_png(std::string(VELMO_TEST_ARTEFACTS) + "/click-" + name + ".png", *picture);
    }
  }

  velmo::testing::TempDir home_{"velmo-click"};
  const std::string support_ = home_ / "Library/Application Support/Velmo";
  const std::string token_ = "velm_" + std::string(43, 'q');
  std::unique_ptr<velmo::testing::FakePlugin> plugin_;
  velmo::testing::FakeService service_;
  velmo::testing::FakeWeb web_{service_};
  std::unique_ptr<velmo::testing::Desktop> desktop_;
  std::unique_ptr<XProbe> probe_;
};

TEST_F(QuickClick, AThumbnailShowsTheViewerAndTheAccountButtonItsDialog) {
  const auto idle = layout();
  const auto typed = layout([](velmo_ui::state::ChatState& s) { s.composer = kMessage; });
  const auto edited = layout([](velmo_ui::state::ChatState& s) { s.steps = 1; });
  const auto viewing = layout([](velmo_ui::state::ChatState& s) {
    s.viewer = "/nowhere/render.jpg";
  });
  const std::string composer = "Ask Velmo to edit this photo, or ask about it";
  ASSERT_TRUE(idle.count(composer) && idle.count("Account") && typed.count("Send") &&
              edited.count("Undo") && viewing.count("Back"));

  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();

  // A turn that leaves the photo as sent and as edited in the transcript, as thumbnails.
  ASSERT_TRUE(within(kLimit, [&] { return sees(w, idle.at(composer)); })) << "no message box\n"
                                                                          << program->err();
  ASSERT_TRUE(slow_click(w, idle.at(composer).inside()));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", kMessage}));
  ASSERT_TRUE(within(kLimit, [&] { return sees(w, typed.at("Send")); }))
      << "the message did not go into the box\n" << program->err();
  // Sent with a Return tap: keys keep their order behind the typed text, however slowly the
  // program takes it in.
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(xdotool({"mousemove", "1500", "950"}));
  const bool ended = within(kLimit, [&] { return sees(w, edited.at("Undo")); });
  look(w, "0-turn");
  ASSERT_TRUE(ended) << "the turn did not end (click-0-turn.png)\n" << program->err();
  // At rest: the chat has glided to its end and shows its thumbnails.
  std::optional<Picture> before;
  std::optional<ImVec2> thumbnail;
  ASSERT_TRUE(within(kLimit, [&] {
    auto p = probe_->capture(w);
    const bool same = p && before && p->rgba == before->rgba;
    before = std::move(p);
    return same && (thumbnail = first_thumbnail(*before)).has_value();
  })) << "no thumbnail in the transcript\n" << program->err();

  // The plug-in's poll of the selected photo asks for a frame every 2 s: its answer is held back
  // while the clicks are made, so that only the window's own frames can show what they did.
  const auto polls = [&] {
    const auto methods = plugin_->methods();
    return std::count(methods.begin(), methods.end(), "photo.current");
  };
  const auto polled = polls();
  Hold hold;
  velmo::testing::FakePlugin::Script held;
  held.before_answer = [released = hold.released()] { released.wait(); };
  plugin_->script("photo.current", held);
  ASSERT_TRUE(within(kLimit, [&] { return polls() > polled; })) << "the poll stopped\n" << program->err();

  // The pointer rests on the thumbnail once the window has drawn it pointed at (its outline and
  // its tip), then a click with no move: the viewer.
  ASSERT_TRUE(move(w, *thumbnail));
  ASSERT_TRUE(within(kLimit, [&] {
    const auto p = probe_->capture(w);
    return p && p->rgba != before->rgba;
  })) << "the thumbnail was never drawn pointed at\n" << program->err();
  ASSERT_TRUE(quick_click(*program));
  const bool viewer = within(kLimit, [&] { return sees(w, viewing.at("Back")); });
  look(w, "1-thumbnail");
  ASSERT_TRUE(viewer) << "the viewer did not show (click-1-thumbnail.png)\n" << program->err();
  ASSERT_TRUE(slow_click(w, viewing.at("Back").inside()));
  ASSERT_TRUE(xdotool({"mousemove", "1500", "950"}));
  ASSERT_TRUE(within(kLimit, [&] { return sees(w, edited.at("Undo")); }))
      << "the viewer did not close\n" << program->err();

  // A click together with the move onto the Account button: its dialog, whose backdrop darkens
  // the header's top margin (#333333 under black at 150 of 255), its fill (#383838) in the
  // window's middle, within its margin (360 wide and 16 more on each side, centred).
  const ImVec2 account = idle.at("Account").centre();
  ASSERT_EQ(probe_->pixel(w, kWidth / 2, 2), testing::kPanelGrey);
  ASSERT_TRUE(at_once(*program, {"mousemove", "--window", std::to_string(w), std::to_string(int(account.x)),
                                  std::to_string(int(account.y)), "mousedown", "1", "mouseup", "1"}));
  const bool dialog = within(kLimit, [&] {
    return probe_->pixel(w, kWidth / 2, 2) == 0x151515u &&
           probe_->pixel(w, kWidth / 2 - 196 + 8, kHeight / 2) == 0x383838u;
  });
  look(w, "2-account");
  ASSERT_TRUE(dialog) << "the account dialog did not show (click-2-account.png)\n" << program->err();

  hold.release();
  probe_->close_request(w);
  auto closed = program->wait(kLimit);
  ASSERT_TRUE(closed) << "the window did not close";
  EXPECT_EQ(closed->status, 0) << closed->err;
}

}  // namespace
}  // namespace velmo_window::quick_click
