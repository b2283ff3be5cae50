// The whole road as a photographer takes it, on a virtual desktop with a window manager: the built
// program against the fake plug-in (one photo, rendered from its settings) and the fake service
// (its device sign-in and its scripted model), driven only by the pointer and the keyboard
// (xdotool). The photographer signs in through the page the browser opens, asks for an edit, sees
// the answer and the picture it changed, undoes it, closes the window and opens it again on the
// same chat; and, signed in already, sends one of the welcome's examples.
//
// Where the buttons are is found as a person finds them by looking: here from the view's own
// layout of a state like the window's, drawn headlessly. Screenshots of each stage are kept in
// the build folder (velmo_window/artefacts/road-*.png).
//
// Index of this file:
// [SECTION] Where the window draws its widgets
// [SECTION] The photographer's hands and eyes

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/lightroom/desktop.h"
#include "testing/lightroom/frames.h"
#include "testing/road_model.h"
#include "testing/temp_dir.h"
#include "testing/ui/harness.h"
#include "testing/ui/png.h"
#include "velmo_core/regions.h"
#include "velmo_core/stats.h"
#include "velmo_ui/state/chat.h"
#include "velmo_ui/view/draw.h"
#include "velmo_window/test_support.h"

namespace velmo_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::XProbe;
using velmo::testing::ui::Picture;
using velmo_ui::state::Account;
using velmo_ui::view::WidgetInfo;

constexpr int kWidth = 560;  // the window's first size
constexpr int kHeight = 760;
constexpr int kLowHeight = 460;  // lower than a chat of one edit with its two pictures
using velmo_window::testing::kPanelGrey;
// Each stage is awaited at most this long: the sanitizers' build bakes its fonts slowly, and a
// loaded machine slows everything down.
constexpr auto kLimit = 120s;

const std::string kMessage = "Make it a bit brighter, please";
const std::string kComposer = "Ask Velmo to edit this photo, or ask about it";
const std::string kAnswer = "Done: the photo is half a stop brighter. Undo puts it back.";

using testing::within;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Where the window draws its widgets
//-----------------------------------------------------------------------------------------------

// The window over the fake plug-in's photo with Lightroom connected and the dock present (as
// it is on a desktop with a window manager), the account and the undo steps as given.
std::unique_ptr<velmo_ui::state::ChatState> window_state(Account account, std::uint64_t steps) {
  auto s = std::make_unique<velmo_ui::state::ChatState>();
  s->photo = velmo_core::photo::PhotoInfo::from_json(velmo::testing::FakePlugin::default_photo()).value();
  s->bridge = velmo_ui::state::BridgeState{velmo_ui::state::BridgeState::Connected{}};
  s->account = std::move(account);
  s->steps = steps;
  s->dock.present = true;
  return s;
}

// A widget as the view draws it: its place and the colours it paints (opaque ones when enabled).
struct Drawn {
  WidgetInfo widget;
  std::set<std::string> colours;

  // A point inside it, off its label.
  ImVec2 inside() const { return ImVec2(widget.min.x + 4, (widget.min.y + widget.max.y) / 2); }
};

// The widgets the view draws for that state, by name, laid out as in a window of that size (a
// few frames, so that the bottom panel takes its height).
std::map<std::string, Drawn> layout(velmo_ui::state::ChatState& state, ImVec2 size = ImVec2(kWidth, kHeight)) {
  velmo::testing::ui::Harness harness(size);
  velmo_ui::view::Textures textures(std::make_shared<velmo::testing::ui::NumberedTextures>());
  velmo_ui::view::FrameMemory memory;
  for (int i = 0; i < 4; ++i) harness.bare_frame([&] { velmo_ui::view::draw(state, textures, memory); });
  std::map<std::string, Drawn> out;
  for (const auto& w : harness.widgets()) out.emplace(w.name, Drawn{w, harness.colours(w)});
  return out;
}

// The widgets the keyboard focus reaches in that state from the message box, one tap of Tab
// after another, as the view draws them focused.
std::vector<Drawn> tab_path(velmo_ui::state::ChatState& state, int taps) {
  velmo::testing::ui::Harness harness(ImVec2(kWidth, kHeight));
  velmo_ui::view::Textures textures(std::make_shared<velmo::testing::ui::NumberedTextures>());
  velmo_ui::view::FrameMemory memory;
  auto frame = [&] { harness.bare_frame([&] { velmo_ui::view::draw(state, textures, memory); }); };
  for (int i = 0; i < 4; ++i) frame();
  std::vector<Drawn> out;
  for (int t = 0; t < taps; ++t) {
    harness.key(ImGuiKey_Tab, true);
    harness.key(ImGuiKey_Tab, false);
    for (int i = 0; i < 3; ++i) frame();
    for (const auto& w : harness.widgets())
      if (w.focused) out.push_back(Drawn{w, harness.colours(w)});
    if (out.size() != std::size_t(t) + 1) return {};
  }
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The photographer's hands and eyes
//-----------------------------------------------------------------------------------------------

class Person {
 public:
  Person(const velmo::testing::Desktop& desktop, XProbe& probe) : desktop_(desktop), probe_(probe) {}

  // Moves the pointer to that point of the window, presses and releases the left button.
  bool click(unsigned long window, ImVec2 at) {
    const bool moved = point(window, at);
    std::this_thread::sleep_for(50ms);
    return moved && xdotool({"click", "1"});
  }
  // Moves the pointer to that point of the window.
  bool point(unsigned long window, ImVec2 at) {
    return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(int(at.x)),
                    std::to_string(int(at.y))});
  }
  // The pointer off the window, so that nothing shows as hovered.
  bool look_away() { return xdotool({"mousemove", "1500", "950"}); }
  // Asks for the window's client area to become that size.
  bool resize(unsigned long window, int width, int height) {
    return xdotool({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
  }
  // One notch of the wheel, up, where the pointer is.
  bool wheel_up() { return xdotool({"click", "4"}); }
  // What the window shows once it has settled: the same picture for a second, some three times
  // the longest glide of the chat. (Two pictures in a row may both fall between two frames of a
  // glide: a busy machine may leave the window undrawn a while.)
  std::optional<Picture> settled(unsigned long window, std::chrono::milliseconds limit) {
    std::optional<Picture> now;
    auto since = std::chrono::steady_clock::now();
    within(limit, [&] {
      std::optional<Picture> seen = probe_.capture(window);
      const auto at = std::chrono::steady_clock::now();
      if (!seen || !now || seen->rgba != now->rgba) {
        now = std::move(seen);
        since = at;
        return false;
      }
      return at - since >= 1s;
    });
    return now;
  }
  // What the window shows once `shown` holds of it, or the last picture after the limit.
  template <class Shown>
  std::optional<Picture> showing(unsigned long window, Shown shown) {
    std::optional<Picture> now;
    within(kLimit, [&] {
      now = probe_.capture(window);
      return now && shown(*now);
    });
    return now;
  }
  bool type(const std::string& text) { return xdotool({"type", "--delay", "40", text}); }
  // Taps keys, each pressed and released at once ("Return", "ctrl+v", several in turn).
  bool press(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return xdotool(args);
  }
  // The window manager's key for closing the active window.
  bool close_with_keys() { return press({"alt+F4"}); }

  // What the window shows, kept as road-NAME.png among the test's artefacts.
  void look(unsigned long window, const std::string& name) {
    if (auto picture = probe_.capture(window)) keep(*picture, name);
  }
  void keep(const Picture& picture, const std::string& name) {
    fs::create_directories(VELMO_TEST_ARTEFACTS);
    velmo::testing::ui::write_png(std::string(VELMO_TEST_ARTEFACTS) + "/road-" + name + ".png", picture);
  }

  // Whether the window shows the widget as the layout draws it: a point inside it, off its
  // label, stands out from what is beside the widget in one of the colours the widget paints
  // (a translucent one, as a disabled widget's are, laid over what is beside it).
  bool sees(unsigned long window, const Drawn& d) {
    const ImVec2 at = d.inside();
    const auto p = probe_.pixel(window, int(at.x), int(at.y));
    const auto behind = probe_.pixel(window, int(d.widget.min.x) - 3, int(at.y));
    // What looks like its surroundings is not seen (under a tip, say).
    if (!p || !behind || *p == *behind) return false;
    for (const std::string& c : d.colours) {
      unsigned rgb = 0;
      unsigned alpha = 0xFF;
      if (std::sscanf(c.c_str(), "#%6x/%2x", &rgb, &alpha) < 1) continue;
      bool close = true;
      for (int shift : {16, 8, 0}) {
        const double over = (rgb >> shift) & 0xFF;
        const double under = (*behind >> shift) & 0xFF;
        const double expected = over * alpha / 255.0 + under * (1 - alpha / 255.0);
        close = close && std::abs(double((*p >> shift) & 0xFF) - expected) <= 2.5;
      }
      if (close) return true;
    }
    return false;
  }

 private:
  bool xdotool(std::vector<std::string> args, std::chrono::milliseconds limit = kLimit) {
    args.insert(args.begin(), "xdotool");
    return desktop_.run(args, limit) == 0;
  }

  const velmo::testing::Desktop& desktop_;
  XProbe& probe_;
};

// The first row of the transcript: the header is 48 high, and its separator runs along its edge.
constexpr int kHeaderBottom = 49;

// The last row above the bottom panel of a screenshot, found from the bottom up along the
// window's left edge: the picture's last row when it shows none (a picture of the window drawn at
// an older, greater height, cut to the new one).
int above_the_bottom_panel(const Picture& p) {
  auto grey_at = [&](int y) {
    const std::size_t i = (std::size_t(y) * std::size_t(p.width) + 2) * 4;
    return (unsigned(p.rgba[i]) << 16 | unsigned(p.rgba[i + 1]) << 8 | p.rgba[i + 2]);
  };
  int bottom = p.height - 1;
  while (bottom > kHeaderBottom && grey_at(bottom) == kPanelGrey) --bottom;
  return bottom;
}

// The transcript's panel of a screenshot: below the header's separator, above the bottom panel's.
Picture transcript_area(const Picture& p) {
  const int bottom = above_the_bottom_panel(p);
  Picture out;
  out.width = p.width;
  // The separator's line may shade the row above it too.
  out.height = std::max(bottom - 1 - kHeaderBottom, 0);
  out.rgba.assign(p.rgba.begin() + std::ptrdiff_t(kHeaderBottom) * p.width * 4,
                  p.rgba.begin() + std::ptrdiff_t(kHeaderBottom + out.height) * p.width * 4);
  return out;
}

// The last `rows` rows of a picture.
Picture bottom_of(const Picture& p, int rows) {
  Picture out = p;
  out.height = std::min(rows, p.height);
  out.rgba.assign(p.rgba.end() - std::ptrdiff_t(out.width) * out.height * 4, p.rgba.end());
  return out;
}

// The two transcripts as far as both panels reach (a banner in the bottom panel would make one
// shorter), lined up at their ends: the window follows its chat to the end, and this chat is
// longer than its panel.
std::pair<Picture, Picture> transcripts(const Picture& a, const Picture& b) {
  const Picture ta = transcript_area(a);
  const Picture tb = transcript_area(b);
  const int rows = std::min(ta.height, tb.height);
  return {bottom_of(ta, rows), bottom_of(tb, rows)};
}

// How many rows of the area show a picture: the chat's own colours are greys, the photo's are
// not (a thumbnail here is some 140 rows high).
int picture_rows(const Picture& p) {
  int rows = 0;
  for (int y = 0; y < p.height; ++y) {
    int coloured = 0;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
      coloured += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 60;
    }
    rows += coloured >= 50;
  }
  return rows;
}

// The runs of rows that show a picture, top to bottom: a thumbnail each (greyer rows of a picture,
// such as its hills, do not split it; captions and text between two pictures do).
std::vector<std::pair<int, int>> pictures(const Picture& p) {
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < p.height; ++y) {
    int coloured = 0;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
      coloured += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 60;
    }
    if (coloured < 50) continue;
    if (!runs.empty() && y - runs.back().second <= 24)
      runs.back().second = y;
    else
      runs.emplace_back(y, y);
  }
  return runs;
}

// Whether a chat that ends with a picture shows its end: the last picture whole (a thumbnail is
// 140 rows high), with its caption and the column's padding under it.
bool shows_its_end(const Picture& window) {
  const Picture t = transcript_area(window);
  const auto runs = pictures(t);
  return !runs.empty() && runs.back().second - runs.back().first >= 120 &&
         runs.back().second < t.height - 24;
}

// The runs of picture rows of a window's transcript and its height, for failure messages.
std::string picture_runs(const Picture& window) {
  const Picture t = transcript_area(window);
  std::string out;
  for (const auto& [top, bottom] : pictures(t))
    out += "rows " + std::to_string(top) + " to " + std::to_string(bottom) + ", ";
  return out + "of " + std::to_string(t.height);
}

// The mean luminance (0 to 255) of the coloured pixels of those rows.
double picture_luminance(const Picture& p, std::pair<int, int> rows) {
  double sum = 0;
  std::size_t n = 0;
  for (int y = rows.first; y <= rows.second; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
      if (std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) <= 60) continue;
      sum += 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      ++n;
    }
  return n == 0 ? 0 : sum / double(n);
}

// The mean luminance (0 to 1) of a band of rows of a render, from `top` to `bottom` (fractions).
double band(const velmo_core::RgbImage& image, double top, double bottom) {
  double sum = 0;
  std::size_t n = 0;
  for (auto y = std::uint32_t(top * image.height); y < std::uint32_t(bottom * image.height); ++y)
    for (std::uint32_t x = 0; x < image.width; ++x, ++n) {
      const std::uint8_t* c = image.at(x, y);
      sum += 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    }
  return n == 0 ? 0 : sum / double(n) / 255;
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(support_);
    plugin_ = std::make_unique<velmo::testing::FakePlugin>(support_ + "/bridge.json");

    velmo::testing::FakeWeb::Code code;
    code.interval = 1;  // the shortest the sign-in polls at
    web_.set_code(code);
    using Step = velmo::testing::FakeWeb::Step;
    using Outcome = velmo::testing::FakeWeb::Outcome;
    web_.script_polls({Step(Outcome::Pending), Step(Outcome::Granted)});
    velmo::testing::serve_road_model(service_);
    // A service that wants a sign-in: an account check made without a token is refused.
    web_.require_sign_in(true);

    // The browser: a script that writes down the page it was asked to open.
    fs::create_directories(home_ / "bin");
    browser_ = home_ / "bin/browser";
    std::ofstream(browser_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened_ << "\"\n";
    ::chmod(browser_.c_str(), 0755);

    std::string error;
    desktop_ = velmo::testing::Desktop::start(1600, 1000, true, &error);
    ASSERT_TRUE(desktop_) << error;
    probe_ = XProbe::open(desktop_->display());
    ASSERT_TRUE(probe_);
    person_ = std::make_unique<Person>(*desktop_, *probe_);
  }

  // A signed-up photographer's token (its letter repeated) at the fake web app, with credits.
  std::string account(char letter, const std::string& principal) {
    const std::string token = "velm_" + std::string(43, letter);
    velmo_protocol::MeResponse me;
    me.principal = principal;
    me.email = "photographer@example.com";
    me.plan = "pro";
    me.balance_micro_credits = 5'000'000;
    web_.add_account(token, me);
    return token;
  }

  // The program with the fake service's addresses and the recording browser, in this process's
  // working folder unless another is given; `more` adds to the arguments and the environment.
  std::unique_ptr<Child> start_program(const std::vector<std::string>& more_args = {},
                                       const testing::Environment& more_env = {},
                                       const std::string& folder = {}) {
    auto env = testing::clean_environment(home_.path());
    env["DISPLAY"] = desktop_->display();
    // The software OpenGL driver keeps a few bytes once text is drawn: leaks are not looked for
    // in a program that draws.
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    env["VELMO_WEB"] = service_.url();
    env["VELMO_UPDATE_CHECK"] = "off";
    // xdg-open on a plain desktop: no desktop environment to ask, no handler of web addresses
    // of its own, so it hands the page to $BROWSER.
    env["BROWSER"] = browser_;
    env["XDG_CURRENT_DESKTOP"] = "X-Generic";
    env["XDG_CONFIG_HOME"] = home_ / ".config";
    env["XDG_CONFIG_DIRS"] = home_ / "etc";
    env["XDG_DATA_HOME"] = home_ / ".local/share";
    env["XDG_DATA_DIRS"] = home_ / "share";
    for (const auto& [name, value] : more_env) env[name] = value;
    std::vector<std::string> argv{testing::program(), "--server", service_.url()};
    argv.insert(argv.end(), more_args.begin(), more_args.end());
    return Child::start(argv, env, folder);
  }

  // Waits for the program's window and its first frame (the header's grey left of the photo's
  // thumbnail, however narrow the window).
  unsigned long wait_drawn() {
    const unsigned long w = probe_->wait_shown("Velmo", kLimit);
    if (w == 0) return 0;
    if (!within(kLimit, [&] { return probe_->pixel(w, 4, 20) == kPanelGrey; })) return 0;
    return w;
  }

  std::vector<velmo::testing::RecordedRequest> requests_to(const std::string& target) const {
    std::vector<velmo::testing::RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  // The photographer's words in a request that a message made.
  static std::string words_of(const velmo::testing::RecordedRequest& r) {
    const std::string says = "The photographer says:\n";
    std::string found;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    for (const auto& m : body.value("messages", nlohmann::json::array())) {
      if (m.value("role", "") != "user" || !m.contains("content") || !m["content"].is_array()) continue;
      for (const auto& block : m["content"]) {
        const std::string text = block.is_object() ? block.value("text", "") : "";
        if (const auto at = text.rfind(says); at != std::string::npos) found = text.substr(at + says.size());
      }
    }
    return found;
  }

  // The program signed in with that token, its window drawn with its message box where `composer`
  // says, and active; 0 when it did not get so far.
  unsigned long start_signed_in(const std::string& token, const Drawn& composer,
                                std::unique_ptr<Child>& program) {
    program = start_program({}, {{"VELMO_TOKEN", token}});
    if (!program) return 0;
    const unsigned long w = wait_drawn();
    if (w == 0 || !person_->look_away() || !within(kLimit, [&] { return person_->sees(w, composer); }) ||
        desktop_->run({"xdotool", "windowactivate", "--sync", std::to_string(w)}, kLimit) != 0) {
      return 0;
    }
    return w;
  }

  // Where the window puts what a signed-in photographer uses: on an empty chat, with the message
  // typed, and after its edit (Undo enabled).
  struct EditLayouts {
    std::map<std::string, Drawn> signed_in, typed, edited;
  };
  static EditLayouts edit_layouts() {
    auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
    EditLayouts l;
    l.signed_in = layout(*in);
    in->composer = kMessage;
    l.typed = layout(*in);
    in->composer.clear();
    in->steps = 1;
    l.edited = layout(*in);
    return l;
  }

  // The program signed in with that token and the message sent from its message box, its edit
  // made and the turn ended (Undo usable); its window, or 0 with the failure added.
  unsigned long start_with_an_edit(const std::string& token, const EditLayouts& l,
                                   std::unique_ptr<Child>& program) {
    if (!l.signed_in.count(kComposer) || !l.typed.count("Send") || !l.edited.count("Undo")) {
      ADD_FAILURE() << "the layouts lack the message box, Send or Undo";
      return 0;
    }
    const Drawn& box = l.signed_in.at(kComposer);
    const unsigned long w = start_signed_in(token, box, program);
    auto failed = [&](const char* what) {
      ADD_FAILURE() << what << "\n" << (program ? program->err() : "");
      return 0ul;
    };
    if (w == 0) return failed("no window with its message box");
    if (!person_->click(w, box.inside()) || !person_->type(kMessage)) return failed("xdotool failed");
    if (!within(kLimit, [&] { return person_->sees(w, l.typed.at("Send")); }))
      return failed("the message did not go into the box");
    if (!person_->press({"Return"})) return failed("xdotool failed");
    if (!within(kLimit, [&] { return !requests_to("/v1/agent/messages").empty(); }))
      return failed("the message was not sent");
    if (!within(kLimit, [&] { return exposure() == 0.5; })) return failed("no edit");
    if (!person_->look_away()) return failed("xdotool failed");
    if (!within(kLimit, [&] { return person_->sees(w, l.edited.at("Undo")); }))
      return failed("Undo never became usable");
    return w;
  }

  // Whether a dialog shows over the window of that height: its backdrop darkens the window's
  // bottom-left corner.
  bool dialog_shows(unsigned long w, int height) const {
    const auto p = probe_->pixel(w, 6, height - 6);
    return p && ((*p >> 16) & 0xFF) < 0x20;
  }

  // Closes the window with the window manager's keys: the program ends with status 0.
  void closes_with_keys(Child& program) {
    ASSERT_TRUE(person_->close_with_keys());
    auto closed = program.wait(kLimit);
    ASSERT_TRUE(closed) << "the window did not close";
    EXPECT_EQ(closed->status, 0) << closed->err;
  }

  // Does `burst` while the program is held still, as a busy machine holds it, then lets it go
  // on: what the burst did reaches it at once, long after its last frame.
  static bool held_still(const Child& program, const std::function<bool()>& burst) {
    if (::kill(program.pid(), SIGSTOP) != 0) return false;
    const bool done = burst();
    return ::kill(program.pid(), SIGCONT) == 0 && done;
  }

  // The chat's session log (the first one found in the data folder).
  std::string log_file() const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(support_ + "/agent", ec)) {
      if (e.path().filename() == "log.jsonl") return e.path().string();
    }
    return {};
  }

  // The images of the chat, in the order stored (the first one found in the data folder).
  std::vector<std::string> chat_images() const {
    std::vector<std::string> out;
    const std::string log = log_file();
    std::error_code ec;
    if (!log.empty())
      for (const auto& e : fs::directory_iterator(fs::path(log).parent_path() / "images", ec))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The photo's exposure as the plug-in holds it.
  double exposure() const { return plugin_->settings().value("Exposure2012", -99.0); }

  velmo::testing::TempDir home_{"velmo-road"};
  const std::string support_ = home_ / "Library/Application Support/Velmo";
  const std::string opened_ = home_ / "opened-pages.txt";
  std::string browser_;
  std::unique_ptr<velmo::testing::FakePlugin> plugin_;
  velmo::testing::FakeService service_;
  velmo::testing::FakeWeb web_{service_};
  std::unique_ptr<velmo::testing::Desktop> desktop_;
  std::unique_ptr<XProbe> probe_;
  std::unique_ptr<Person> person_;
};

TEST_F(Road, ASignInAnEditUndoneAndTheChatResumed) {
  // Where the window puts what the photographer uses: signed out; signed in on an empty chat;
  // and after an edit, when Undo is enabled.
  auto out = window_state(Account{Account::SignedOut{}}, 0);
  const auto signed_out = layout(*out);
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  in->composer = kMessage;
  const auto typed = layout(*in);
  in->composer.clear();
  in->steps = 1;
  const auto edited = layout(*in);
  ASSERT_TRUE(signed_out.count("Sign in") && signed_in.count(kComposer) && signed_in.count("Undo") &&
              signed_in.count("Revert") &&
              edited.count("Undo") && typed.count("Send") &&
              edited.count("New chat"));
  const Drawn& sign_in = signed_out.at("Sign in");
  const Drawn& composer = signed_in.at(kComposer);
  const Drawn& undo = edited.at("Undo");
  const Drawn& new_chat = edited.at("New chat");
  const Drawn& no_undo = signed_in.at("Undo");
  const Drawn& no_revert = signed_in.at("Revert");
  // The notice of the sign-in, until its OK is clicked.
  auto noticed = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  noticed->account_notice = "Signed in as photographer@example.com.";
  const auto with_notice = layout(*noticed);
  ASSERT_TRUE(with_notice.count("OK"));
  const Drawn& dismiss = with_notice.at("OK");

  auto program = start_program();
  ASSERT_TRUE(program);
  unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(person_->look_away());

  // Sign in: the page opens in the browser; the service grants the code at its second poll.
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, sign_in); }))
      << "no Sign in button\n" << program->err();
  person_->look(w, "1-signed-out");
  ASSERT_TRUE(person_->click(w, sign_in.inside()));
  ASSERT_TRUE(within(kLimit, [&] { return !web_.issued_token().empty(); }))
      << "the sign-in was not granted\n" << program->err();
  // The browser may still be getting going: the window does not wait for it.
  EXPECT_TRUE(within(kLimit, [&] {
    return read_text(opened_) == service_.url() + "/device?code=WXYZ-2345\n";
  })) << read_text(opened_);
  const std::string token = web_.issued_token();
  auto checked_with_token = [&] {
    std::size_t n = 0;
    for (const auto& r : requests_to("/v1/me")) n += r.header("authorization") == "Bearer " + token;
    return n;
  };
  ASSERT_TRUE(within(kLimit, [&] { return checked_with_token() > 0; }))
      << "the new token was never checked\n" << program->err();

  // An edit: typed into the composer and sent with Return; the plug-in receives it, the
  // model closes the turn once the edit's result went back to it.
  ASSERT_TRUE(person_->click(w, composer.inside()));
  ASSERT_TRUE(person_->type(kMessage));
  // One tap of Return once the message stands in the box (Send is enabled then).
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, typed.at("Send")); }))
      << "the message did not go into the box\n" << program->err();
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(within(kLimit, [&] { return !requests_to("/v1/agent/messages").empty(); }))
      << "the message was not sent\n" << program->err();
  const bool received = within(kLimit, [&] { return exposure() == 0.5; });
  if (!received) person_->look(w, "2-not-sent");
  ASSERT_TRUE(received) << "the plug-in never received the edit (road-2-not-sent.png)\n" << program->err();
  ASSERT_TRUE(person_->look_away());
  // Undo is enabled once the turn has ended and the photo has a step to undo.
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, undo); }))
      << "Undo never became usable\n" << program->err();
  const auto agent_calls = requests_to("/v1/agent/messages");
  ASSERT_EQ(agent_calls.size(), 2u);
  for (const auto& r : agent_calls) EXPECT_EQ(r.header("authorization"), "Bearer " + token);
  EXPECT_NE(agent_calls.front().body.find(kMessage), std::string::npos);
  EXPECT_NE(read_text(log_file()).find(kAnswer), std::string::npos) << "the answer was not logged";
  // The photo as sent with the message and as the answer left it: two thumbnails, each shown
  // once its render is decoded.
  std::optional<Picture> shown;
  ASSERT_TRUE(within(kLimit, [&] {
    shown = probe_->capture(w);
    return shown && picture_rows(transcript_area(*shown)) >= 200;
  })) << "the transcript does not show the two pictures";
  person_->keep(*shown, "2-edited");
  // The picture after the edit is the brighter one: as stored in the chat, and as shown in it.
  const auto images = chat_images();
  ASSERT_EQ(images.size(), 2u);
  const std::string before = read_text(images[0]);
  const std::string after = read_text(images[1]);
  const auto change = velmo_core::regions::compare(before, after);
  ASSERT_TRUE(change) << change.error();
  EXPECT_GT(change->share, 0.5) << change->summary();
  EXPECT_GE(velmo_core::stats::compute(after)->mean_luminance,
            velmo_core::stats::compute(before)->mean_luminance + 0.02 * 255);
  const Picture transcript = transcript_area(*shown);
  const auto thumbnails = pictures(transcript);
  ASSERT_EQ(thumbnails.size(), 2u) << "road-2-edited.png";
  EXPECT_GT(picture_luminance(transcript, thumbnails[1]), picture_luminance(transcript, thumbnails[0]) + 3)
      << "the thumbnails of road-2-edited.png look alike";

  // Undo puts the photo back in Lightroom.
  ASSERT_TRUE(person_->click(w, undo.inside()));
  ASSERT_TRUE(within(kLimit, [&] { return exposure() == 0.0; }))
      << "Undo did not put the photo back\n" << program->err();
  ASSERT_TRUE(person_->look_away());
  // Done once the window is idle again (New chat usable) with no step left to undo (Undo and
  // Revert shown disabled, where the frame of the click shows Undo hovered with its tip over
  // Revert); the undo's row comes with its step count.
  ASSERT_TRUE(within(kLimit, [&] {
    return person_->sees(w, new_chat) && person_->sees(w, no_undo) && person_->sees(w, no_revert);
  }))
      << "the undo did not end\n" << program->err();
  // The chat follows its new rows to the end by itself, with no pointer moved over it: the
  // window comes to show the picture after the undo whole, its caption under it. (Two pictures
  // alike do not tell that it rests: on a busy machine the window may not have drawn for a while
  // when the frame that follows the end is due.)
  std::optional<Picture> at_end = person_->showing(w, shows_its_end);
  ASSERT_TRUE(at_end);
  person_->keep(*at_end, "3-undo-shown");
  ASSERT_TRUE(shows_its_end(*at_end)) << "the chat rests short of its end (road-3-undo-shown.png): "
                                      << picture_runs(*at_end);
  // The sign-in's notice dismissed, so that the chat has the room it has on the next start.
  // Once the notice has gone, the transcript takes its room, and still shows its end.
  ASSERT_TRUE(person_->click(w, dismiss.inside()));
  ASSERT_TRUE(person_->look_away());
  const int with_notice_height = transcript_area(*at_end).height;
  auto taller = [&](const Picture& p) { return transcript_area(p).height > with_notice_height; };
  const auto undone = person_->showing(w, [&](const Picture& p) { return taller(p) && shows_its_end(p); });
  ASSERT_TRUE(undone);
  person_->keep(*undone, "3-undone");
  ASSERT_TRUE(taller(*undone)) << "the notice stayed (road-3-undone.png)\n" << program->err();
  EXPECT_TRUE(shows_its_end(*undone)) << "road-3-undone.png: " << picture_runs(*undone);

  // Closed as a person closes it: the window manager's key.
  closes_with_keys(*program);

  // A second start: signed in with the stored token, the chat resumed from its log with
  // the transcript it had.
  const std::size_t checks = checked_with_token();
  auto again = start_program();
  ASSERT_TRUE(again);
  w = wait_drawn();
  ASSERT_NE(w, 0u) << again->err();
  ASSERT_TRUE(person_->look_away());
  EXPECT_TRUE(within(kLimit, [&] { return checked_with_token() > checks; }))
      << "the stored sign-in was not used";
  std::optional<Picture> resumed;
  const bool same = within(kLimit, [&] {
    resumed = probe_->capture(w);
    if (!resumed) return false;
    const auto [now, before] = transcripts(*resumed, *undone);
    return now.rgba == before.rgba;
  });
  ASSERT_TRUE(resumed);
  person_->keep(*resumed, "4-resumed");
  if (!same) {
    const auto [now, before] = transcripts(*resumed, *undone);
    const auto d = velmo::testing::ui::compare(now, before, 0);
    person_->keep(d.marks, "4-resumed-differences");
    ADD_FAILURE() << "the resumed transcript differs from the closed one in " << d.pixels_over
                  << " pixels (road-4-resumed-differences.png)";
  }
  EXPECT_EQ(requests_to("/v1/agent/messages").size(), 2u) << "resuming called the model";

  ASSERT_TRUE(person_->close_with_keys());
  auto second_end = again->wait(kLimit);
  ASSERT_TRUE(second_end) << "the second window did not close";
  EXPECT_EQ(second_end->status, 0) << second_end->err;
}

// Signed in already, the photographer picks one of the welcome's examples and sends it: the sky is
// masked, Lightroom computes the mask, and the picture after the step has a deeper sky above the
// same meadow.
TEST_F(Road, AWelcomeExampleChosenAndSent) {
  const std::string example = "Deepen the blue of the sky";
  const std::string token = account('r', "user_3");

  auto welcome = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto fresh = layout(*welcome);
  welcome->composer = example;
  const auto chosen = layout(*welcome);
  welcome->composer.clear();
  welcome->steps = 1;
  const auto edited = layout(*welcome);
  ASSERT_TRUE(fresh.count(example)) << "the welcome has no example \"" << example << "\"";
  ASSERT_TRUE(chosen.count("Send") && edited.count("Undo"));

  auto program = start_program({}, {{"VELMO_TOKEN", token}});
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(person_->look_away());
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, fresh.at(example)); }))
      << "no example to choose\n" << program->err();
  ASSERT_TRUE(person_->click(w, fresh.at(example).inside()));
  // One tap of Return once the example stands in the message box (Send is enabled then).
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, chosen.at("Send")); }))
      << "the example did not go into the message box\n" << program->err();
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(within(kLimit, [&] { return !requests_to("/v1/agent/messages").empty(); }))
      << "the example was not sent\n" << program->err();

  const bool answered = within(kLimit, [&] {
    return read_text(log_file()).find("Done: the sky is a deeper blue") != std::string::npos;
  });
  if (!answered) person_->look(w, "5-welcome-example");
  ASSERT_TRUE(answered) << "the example was not answered (road-5-welcome-example.png); the model was called "
                        << requests_to("/v1/agent/messages").size() << " times\n"
                        << program->err();
  ASSERT_TRUE(person_->look_away());
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, edited.at("Undo")); }))
      << "the turn did not end\n" << program->err();
  const auto masks = plugin_->settings()["MaskGroupBasedCorrections"];
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_TRUE(masks[0]["CorrectionMasks"][0].contains("MaskDigest")) << "Lightroom never computed the sky";
  EXPECT_NE(requests_to("/v1/agent/messages").front().body.find(example), std::string::npos);

  const auto images = chat_images();
  ASSERT_EQ(images.size(), 2u);
  const auto before = velmo_core::regions::decode(read_text(images[0]));
  const auto after = velmo_core::regions::decode(read_text(images[1]));
  ASSERT_TRUE(before && after);
  EXPECT_LT(band(*after, 0, 0.25), band(*before, 0, 0.25) - 0.03);
  EXPECT_NEAR(band(*after, 0.8, 1), band(*before, 0.8, 1), 0.01);
  if (auto picture = probe_->capture(w)) person_->keep(*picture, "5-welcome-example");

  closes_with_keys(*program);
}

// Lightroom asks for a photo the plug-in cannot find while the edited photo stays selected: the
// open fails, and the window comes back by itself to the chat of the selected photo, whose step
// Undo still takes back.
TEST_F(Road, AFailedOpenComesBackToTheSelectedPhotoWithItsUndo) {
  const std::string token = account('s', "user_4");
  const EditLayouts l = edit_layouts();
  std::unique_ptr<Child> program;
  const unsigned long w = start_with_an_edit(token, l, program);
  ASSERT_NE(w, 0u);
  const Drawn& undo = l.edited.at("Undo");

  // The photo the plug-in asks for is not in the catalogue.
  const auto asked_for = [&](std::int64_t photo, std::size_t from) -> std::optional<std::size_t> {
    const auto requests = plugin_->requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto id = requests[i].params.find("photoId");
      if (requests[i].method == "photo.current" && id != requests[i].params.end() && *id == photo) return i;
    }
    return std::nullopt;
  };
  std::ofstream(support_ + "/open-request.json") << R"({"photoId": 7, "requestedAt": 1})";
  std::optional<std::size_t> failed;
  ASSERT_TRUE(within(kLimit, [&] { return (failed = asked_for(7, 0)).has_value(); }))
      << "the open request was not taken\n" << program->err();
  // The poll finds photo 42 still selected and opens it again, with its step to undo.
  const bool back = within(kLimit, [&] { return asked_for(42, *failed + 1).has_value(); });
  person_->look(w, "6-after-failed-open");
  ASSERT_TRUE(back) << "the selected photo was never opened again (road-6-after-failed-open.png)\n"
                    << program->err();
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, undo); }))
      << "Undo did not come back\n" << program->err();
  person_->look(w, "6-back");
  ASSERT_TRUE(person_->click(w, undo.inside()));
  EXPECT_TRUE(within(kLimit, [&] { return exposure() == 0.0; }))
      << "Undo did not put the photo back\n" << program->err();

  closes_with_keys(*program);
}

TEST_F(Road, ASignInWhileTheBrowserStaysOpenShowsItsCodeAndCancelsAtOnce) {
  // A browser that stays in the foreground until the test ends: it opens a pipe that only this
  // process holds open for writing, writes down the page it was asked for, and reads the pipe to
  // its end.
  const std::string pipe = home_ / "browser.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int held = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{held};
  std::ofstream(browser_) << "#!/bin/sh\nexec 3< \"" << pipe << "\"\nprintf '%s\\n' \"$1\" >> \""
                          << opened_ << "\"\nexec cat <&3 > /dev/null\n";
  ::chmod(browser_.c_str(), 0755);
  web_.script_polls({});  // the page is never approved

  auto out = window_state(Account{Account::SignedOut{}}, 0);
  const auto signed_out = layout(*out);
  auto shown = window_state(
      Account{Account::CodeShown{"WXYZ-2345", service_.url() + "/device",
                                 service_.url() + "/device?code=WXYZ-2345", false}},
      0);
  const auto code_shown = layout(*shown);
  ASSERT_TRUE(signed_out.count("Sign in") && code_shown.count("Open the page again") &&
              code_shown.count("Cancel"));
  const Drawn& sign_in = signed_out.at("Sign in");
  const Drawn& again = code_shown.at("Open the page again");
  const Drawn& cancel = code_shown.at("Cancel");

  auto program = start_program();
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(person_->look_away());
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, sign_in); }))
      << "no Sign in button\n" << program->err();

  // Twice: the first browser still runs when the second sign-in opens its page. The pointer
  // leaves a button only once the window has taken the click (it reads where the pointer is
  // when it gets to the click).
  for (int round = 1; round <= 2; ++round) {
    const std::size_t asked = requests_to("/api/device/code").size();
    ASSERT_TRUE(person_->click(w, sign_in.inside()));
    ASSERT_TRUE(within(kLimit, [&] { return requests_to("/api/device/code").size() > asked; }))
        << "round " << round << ": Sign in did not ask for a code\n" << program->err();
    ASSERT_TRUE(person_->look_away());
    // The code's banner: its two buttons side by side (where the first stands, the banner that
    // waits for a code has its Cancel).
    ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, again) && person_->sees(w, cancel); }))
        << "round " << round << ": the code is not shown while the browser runs\n" << program->err();
    person_->look(w, "browser-open-" + std::to_string(round));
    // Where Cancel was, the signed-out banner has no button.
    ASSERT_TRUE(person_->click(w, cancel.inside()));
    ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, sign_in); }))
        << "round " << round << ": Cancel did not end the sign-in\n" << program->err();
  }
  // Both browsers were started with the page (the second may be slow to get going).
  const std::string page = service_.url() + "/device?code=WXYZ-2345\n";
  EXPECT_TRUE(within(kLimit, [&] { return read_text(opened_) == page + page; })) << read_text(opened_);

  closes_with_keys(*program);
}

TEST_F(Road, WithABarePortFileEverySupportFileIsInTheWorkingFolder) {
  // The plug-in's port file in the working folder, named without a folder.
  const std::string work = home_ / "work";
  fs::create_directories(work);
  velmo::testing::FakePlugin plugin(work + "/bridge.json");
  web_.publish_manifest({R"({"mac": {"version": "1.0.0"}})"});

  auto out = window_state(Account{Account::SignedOut{}}, 0);
  const auto signed_out = layout(*out);
  out->update_available = "1.0.0";
  const auto offered = layout(*out);
  ASSERT_TRUE(signed_out.count("Sign in") && offered.count("Not now"));
  const Drawn& sign_in = signed_out.at("Sign in");
  const Drawn& not_now = offered.at("Not now");

  auto program = start_program({"--port-file", "bridge.json"}, {{"VELMO_UPDATE_CHECK", "on"}}, work);
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(person_->look_away());

  // The update offered (its first check is 10 s after the start) and dismissed: update.json.
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, not_now); }))
      << "no update offered\n" << program->err();
  ASSERT_TRUE(person_->click(w, not_now.inside()));
  ASSERT_TRUE(within(kLimit, [&] { return fs::exists(work + "/update.json"); }))
      << "the dismissed update was not kept\n" << program->err();
  ASSERT_TRUE(person_->look_away());

  // A sign-in: server.json, with the token.
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, sign_in); }))
      << "no Sign in button\n" << program->err();
  ASSERT_TRUE(person_->click(w, sign_in.inside()));
  ASSERT_TRUE(within(kLimit, [&] { return fs::exists(work + "/server.json"); }))
      << "the sign-in was not kept\n" << program->err();
  EXPECT_NE(read_text(work + "/server.json").find(web_.issued_token()), std::string::npos);

  // Closed: the dock's settings are saved beside its log.
  closes_with_keys(*program);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(work)) names.insert(e.path().filename().string());
  for (const char* name : {"bridge.json", "dock.json", "dock.log", "server.json", "update.json",
                           "window.lock", "window.pid"}) {
    EXPECT_TRUE(names.count(name)) << name << " is not in the working folder";
  }
}

// Keys tapped as remote desktops, input methods and fast typists send them (each pressed and
// released at once, none held): every message goes out as typed, Escape closes the account
// dialog and the Window dialog, and Tab takes the keyboard focus to the buttons, where it shows
// and Space presses them.
TEST_F(Road, TappedKeysSendAsTypedAndTheKeyboardReachesTheButtons) {
  const std::string token = account('k', "user_5");

  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  ASSERT_TRUE(signed_in.count(kComposer) && signed_in.count("Account") && signed_in.count("Window"));
  // Where the keyboard focus goes from the message box, Tab by Tab.
  const std::vector<Drawn> path = tab_path(*in, 8);
  auto reached = [&](const std::string& name) {
    return std::find_if(path.begin(), path.end(), [&](const Drawn& d) { return d.widget.name == name; });
  };
  ASSERT_NE(reached("Account"), path.end()) << "the keyboard never reaches Account";
  ASSERT_NE(reached("Window"), path.end()) << "the keyboard never reaches Window";
  ASSERT_TRUE(path.front().colours.count("#9A9A9A"));
  in->steps = 1;
  const auto edited = layout(*in);
  const Drawn& new_chat = edited.at("New chat");

  std::unique_ptr<Child> program;
  const unsigned long w = start_signed_in(token, signed_in.at(kComposer), program);
  ASSERT_NE(w, 0u) << "no window with its message box\n" << (program ? program->err() : "");

  // A dialog shows: its backdrop darkens the window's corner.
  auto dimmed = [&] { return dialog_shows(w, kHeight); };
  // The focus border of a button: its left edge in #9a9a9a.
  auto focus_shown = [&](const Drawn& d) {
    const auto p = probe_->pixel(w, int(d.widget.min.x), int((d.widget.min.y + d.widget.max.y) / 2));
    if (!p) return false;
    for (int shift : {16, 8, 0})
      if (std::abs(int((*p >> shift) & 0xFF) - 0x9A) > 8) return false;
    return true;
  };

  // Tab, Tab…: the focus leaves the message box for the buttons, each showing it, up to the
  // one named.
  auto tab_to = [&](const std::string& name) {
    for (auto d = path.begin(); d <= reached(name); ++d) {
      if (!person_->press({"Tab"})) return false;
      if (!within(kLimit, [&] { return focus_shown(*d); })) {
        person_->look(w, "7-no-focus");
        ADD_FAILURE() << d->widget.name << " shows no focus (road-7-no-focus.png)\n" << program->err();
        return false;
      }
    }
    return true;
  };
  // Space on Account opens the account dialog, and Escape closes it; Space on Window opens
  // the Window dialog, and Escape closes it.
  ASSERT_TRUE(tab_to("Account"));
  person_->look(w, "7-account-focused");
  ASSERT_TRUE(person_->press({"space"}));
  ASSERT_TRUE(within(kLimit, dimmed)) << "Space did not open the account dialog\n" << program->err();
  ASSERT_TRUE(person_->press({"Escape"}));
  ASSERT_TRUE(within(kLimit, [&] { return !dimmed(); })) << "Escape left the account dialog open\n" << program->err();
  ASSERT_TRUE(person_->click(w, signed_in.at(kComposer).inside()));
  ASSERT_TRUE(tab_to("Window"));
  ASSERT_TRUE(person_->press({"space"}));
  ASSERT_TRUE(within(kLimit, dimmed)) << "Space did not open the Window dialog\n" << program->err();
  ASSERT_TRUE(person_->press({"Escape"}));
  ASSERT_TRUE(within(kLimit, [&] { return !dimmed(); })) << "Escape left the Window dialog open\n" << program->err();

  // Three messages, each typed with a slip mended by BackSpace and sent with a tap of Return, as
  // fast as xdotool sends them: each reaches the model as typed.
  ASSERT_TRUE(person_->click(w, signed_in.at(kComposer).inside()));
  for (std::size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    ASSERT_TRUE(person_->press({"a", "b", "c", "BackSpace", "BackSpace", "BackSpace"}));
    ASSERT_TRUE(person_->type("brighter please"));
    ASSERT_TRUE(person_->press({"Return"}));
    ASSERT_TRUE(within(kLimit, [&] { return requests_to("/v1/agent/messages").size() >= 2 * i - 1; }))
        << "the message was not sent\n" << program->err();
    EXPECT_EQ(words_of(requests_to("/v1/agent/messages")[2 * i - 2]), "brighter please");
    // The turn ends (the photo half a stop brighter again, New chat usable) before the next.
    ASSERT_TRUE(within(kLimit, [&] { return exposure() == 0.5 * double(i); })) << "no edit\n" << program->err();
    ASSERT_TRUE(person_->look_away());
    ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, new_chat); }))
        << "the turn did not end\n" << program->err();
    ASSERT_TRUE(person_->click(w, signed_in.at(kComposer).inside()));
  }
  EXPECT_EQ(requests_to("/v1/agent/messages").size(), 6u);

  closes_with_keys(*program);
}

// A busy machine hands the window a click and what follows it at once, while it is held still:
// the click acts where it was made, though the pointer has gone on since, and before the typing
// that came after it.
TEST_F(Road, AClickAndWhatFollowsItInOneBurstDoWhatWasDone) {
  const std::string token = account('p', "user_9");
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  in->composer = "world";
  const auto typed = layout(*in);
  ASSERT_TRUE(signed_in.count(kComposer) && signed_in.count("Account") && typed.count("Send"));
  const Drawn& box = signed_in.at(kComposer);
  std::unique_ptr<Child> program;
  const unsigned long w = start_signed_in(token, box, program);
  ASSERT_NE(w, 0u) << "no window with its message box\n" << (program ? program->err() : "");
  auto dimmed = [&] { return dialog_shows(w, kHeight); };
  // Account clicked, and the pointer off the window before the window saw the click.
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->click(w, signed_in.at("Account").inside()) && person_->look_away();
  }));
  ASSERT_TRUE(within(kLimit, dimmed)) << "the click on Account did not open its dialog\n" << program->err();
  ASSERT_TRUE(person_->press({"Escape"}));
  ASSERT_TRUE(within(kLimit, [&] { return !dimmed(); })) << "the account dialog stayed\n" << program->err();

  // Account clicked, the pointer back from off the window at the very place it left, then where
  // the dialog shows Sign out: the dialog takes the click, and asks whether to sign out.
  in->composer.clear();
  in->account_dialog = true;
  const auto account_open = layout(*in);
  // The question as the program words it: it knows no name of this computer.
  auto asking = window_state(Account{Account::SignedIn{"photographer@example.com", std::nullopt}}, 0);
  asking->ask_sign_out();
  const auto asked = layout(*asking);
  ASSERT_TRUE(account_open.count("Sign out") && asked.count("Cancel"));
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->click(w, signed_in.at("Account").inside()) &&
           person_->click(w, account_open.at("Sign out").inside());
  }));
  ASSERT_TRUE(person_->look_away());  // off the question's buttons, which the view draws unhovered
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, asked.at("Cancel")); }))
      << "the click on Sign out did not reach the account dialog (road-asked-to-sign-out.png)\n" << program->err();
  person_->look(w, "asked-to-sign-out");
  ASSERT_TRUE(person_->press({"Escape"}));
  ASSERT_TRUE(within(kLimit, [&] { return !dimmed(); })) << "the question stayed\n" << program->err();

  // Account clicked again, then the chat below where its dialog opens, and words typed: the click
  // lands on the dialog's backdrop and closes it, and the words go into the message box.
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->click(w, signed_in.at("Account").inside()) &&
           person_->click(w, ImVec2(kWidth / 2.0f, kHeaderBottom + 20)) && person_->type("world");
  }));
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, typed.at("Send")) && !dimmed(); }))
      << "the click on the chat did not close the account dialog (road-behind-the-dialog.png)\n" << program->err();
  person_->look(w, "behind-the-dialog");
  // Then a click before the draft's first letter, words for there and Return.
  const ImVec2 before_the_draft(box.widget.min.x + 3, (box.widget.min.y + box.widget.max.y) / 2);
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->click(w, before_the_draft) && person_->type("hello ") && person_->press({"Return"});
  }));
  ASSERT_TRUE(within(kLimit, [&] { return !requests_to("/v1/agent/messages").empty(); }))
      << "the message was not sent\n" << program->err();
  EXPECT_EQ(words_of(requests_to("/v1/agent/messages")[0]), "hello world");

  closes_with_keys(*program);
}

// A dialog keeps the keyboard: letters and Return typed while the account dialog, the sign-out
// question or the Window dialog shows reach neither the draft behind it nor the model; once Escape
// has closed the last of them, Return sends the draft as it was.
TEST_F(Road, KeysTypedWhileADialogShowsStayWithTheDialog) {
  const std::string token = account('q', "user_11");
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  in->composer = "hello there";
  const auto typed = layout(*in);
  in->account_dialog = true;
  const auto account_open = layout(*in);
  // The question as the program words it: it knows no name of this computer.
  auto asking = window_state(Account{Account::SignedIn{"photographer@example.com", std::nullopt}}, 0);
  asking->ask_sign_out();
  const auto asked = layout(*asking);
  ASSERT_TRUE(signed_in.count(kComposer) && signed_in.count("Account") && signed_in.count("Window") &&
              typed.count("Send") && account_open.count("Sign out") && asked.count("Cancel"));
  std::unique_ptr<Child> program;
  const unsigned long w = start_signed_in(token, signed_in.at(kComposer), program);
  ASSERT_NE(w, 0u) << "no window with its message box\n" << (program ? program->err() : "");
  auto dimmed = [&] { return dialog_shows(w, kHeight); };
  ASSERT_TRUE(person_->click(w, signed_in.at(kComposer).inside()) && person_->type("hello there"));
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, typed.at("Send")); }))
      << "the draft did not go into the box\n" << program->err();
  const struct {
    const char* name;
    const char* picture;  // what the window shows once the keys were typed
    std::function<bool()> open;
  } dialogs[] = {
      {"the account dialog", "typed-over-the-dialog", [&] { return person_->click(w, signed_in.at("Account").inside()) && within(kLimit, dimmed); }},
      {"the sign-out question", "typed-over-the-question",
       [&] {
         return person_->click(w, signed_in.at("Account").inside()) && within(kLimit, dimmed) &&
                person_->click(w, account_open.at("Sign out").inside()) && person_->look_away() &&
                within(kLimit, [&] { return person_->sees(w, asked.at("Cancel")); });
       }},
      {"the Window dialog", "typed-over-the-window-dialog", [&] { return person_->click(w, signed_in.at("Window").inside()) && within(kLimit, dimmed); }},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(d.open()) << "it did not open\n" << program->err();
    ASSERT_TRUE(person_->type("xy") && person_->press({"Return"}));
    person_->look(w, d.picture);
    ASSERT_TRUE(person_->press({"Escape"}));
    ASSERT_TRUE(within(kLimit, [&] { return !dimmed(); })) << "Escape left it open\n" << program->err();
  }
  EXPECT_TRUE(requests_to("/v1/agent/messages").empty()) << "a message went out while a dialog showed";
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(within(kLimit, [&] { return !requests_to("/v1/agent/messages").empty(); }))
      << "the draft was not sent\n" << program->err();
  EXPECT_EQ(words_of(requests_to("/v1/agent/messages")[0]), "hello there");

  closes_with_keys(*program);
}

// Two clicks on a word of the draft, and a letter typed: clicks 0.6 s apart are two clicks, the
// letter goes in where the second put the cursor; clicks 0.08 s apart are a double-click, which
// selects the word, and the letter takes its place. What was made decides, not how the window's
// frames came: made while a busy machine holds the window still, or at a hand's pace, each press
// held a while, the window drawing its frames meanwhile.
TEST_F(Road, TwoClicksMadeWhileTheWindowIsHeldStillAreADoubleClickOnlyWhenQuick) {
  const std::string token = account('k', "user_7");
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  const std::string word = "bravobravobravobravobravo";
  in->composer = word;
  const auto typed = layout(*in);
  ASSERT_TRUE(signed_in.count(kComposer) && typed.count("Send"));
  const Drawn& box = signed_in.at(kComposer);
  std::unique_ptr<Child> program;
  const unsigned long w = start_signed_in(token, box, program);
  ASSERT_NE(w, 0u) << "no window with its message box\n" << (program ? program->err() : "");
  const ImVec2 in_the_word(box.widget.min.x + (box.widget.max.x - box.widget.min.x) / 4,
                           (box.widget.min.y + box.widget.max.y) / 2);
  ASSERT_TRUE(person_->click(w, box.inside()));
  const struct {
    const char* name;
    std::vector<std::string> clicks;  // xdotool's commands
    bool still;                       // made while the window is held still
    bool twice;                       // a double-click
  } cases[] = {
      {"0.6 s apart, held still", {"click", "--repeat", "2", "--delay", "600", "1"}, true, false},
      {"0.08 s apart, held still", {"click", "--repeat", "2", "--delay", "80", "1"}, true, true},
      {"each press held 0.1 s, 0.08 s between",
       {"mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.08", "mousedown", "1", "sleep", "0.1",
        "mouseup", "1"},
       false, true},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    // Send shows once the word is in and the turn before has ended.
    ASSERT_TRUE(person_->type(word));
    ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, typed.at("Send")); }))
        << "the word did not go into the box\n" << program->err();
    auto clicks = [&] {
      std::vector<std::string> args{"xdotool"};
      args.insert(args.end(), c.clicks.begin(), c.clicks.end());
      return person_->point(w, in_the_word) && desktop_->run(args, kLimit) == 0;
    };
    ASSERT_TRUE(c.still ? held_still(*program, clicks) : clicks());
    ASSERT_TRUE(person_->type("Z") && person_->press({"Return"}));
    ASSERT_TRUE(within(kLimit, [&] { return requests_to("/v1/agent/messages").size() > k; }))
        << "the draft was not sent\n" << program->err();
    const std::string sent = words_of(requests_to("/v1/agent/messages")[k]);
    if (c.twice) {
      EXPECT_EQ(sent, "Z") << "a double-click did not select the word";
    } else {
      EXPECT_TRUE(sent.size() == word.size() + 1 && sent != "Z" + word && sent != word + "Z")
          << "two clicks did not leave the cursor inside the word: " << sent;
    }
  }

  closes_with_keys(*program);
}

// A chat longer than its panel, at its end, the pointer resting on it; one notch of the wheel
// turned up while a busy machine holds the window still, so that the frame that takes the notch
// comes long after the one before: the chat moves up from its end, and stays there.
TEST_F(Road, ANotchTurnedWhileTheWindowIsHeldStillScrollsTheChatUpFromItsEnd) {
  // An edit, answered with the photo before and after it.
  std::unique_ptr<Child> program;
  const unsigned long w = start_with_an_edit(account('n', "user_8"), edit_layouts(), program);
  ASSERT_NE(w, 0u);
  // The window made lower than the chat, which stays at its end, the pointer resting on it. The
  // low window's pictures are those drawn at its new size: its bottom panel inside it.
  ASSERT_TRUE(person_->resize(w, kWidth, kLowHeight));
  ASSERT_TRUE(person_->point(w, ImVec2(kWidth / 2.0f, 150)));
  auto lower = [](const Picture& p) {
    return p.height == kLowHeight && p.height - above_the_bottom_panel(p) > 60 &&
           pictures(transcript_area(p)).size() == 2;
  };
  const auto low = person_->showing(w, lower);
  ASSERT_TRUE(low && lower(*low)) << "the window did not become lower than its chat";
  const auto rested = person_->settled(w, kLimit);
  ASSERT_TRUE(rested && lower(*rested));
  person_->keep(*rested, "wheel-1-at-the-end");

  // The notch, and the pointer gone on to the draft before the window drew again: the notch
  // turned over the chat.
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 1);
  const auto low_layout = layout(*in, ImVec2(kWidth, kLowHeight));
  ASSERT_TRUE(low_layout.count(kComposer) && low_layout.count("Account"));
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->wheel_up() && person_->point(w, low_layout.at(kComposer).inside());
  }));
  // The chat moves down its panel (the view goes up), then rests.
  auto moved = [&](const Picture& p) { return transcript_area(p).rgba != transcript_area(*rested).rgba; };
  const auto scrolled = person_->showing(w, moved);
  ASSERT_TRUE(scrolled && moved(*scrolled)) << "the chat did not move\n" << program->err();
  const auto after = person_->settled(w, kLimit);
  ASSERT_TRUE(after);
  person_->keep(*after, "wheel-2-scrolled");
  const auto runs_before = pictures(transcript_area(*rested));
  const auto runs_after = pictures(transcript_area(*after));
  ASSERT_FALSE(runs_before.empty() || runs_after.empty());
  EXPECT_GT(runs_after.back().first, runs_before.back().first + 20)
      << "the last picture did not move down (road-wheel-1-at-the-end.png, road-wheel-2-scrolled.png): "
      << picture_runs(*rested) << " before, " << picture_runs(*after) << " after";

  // A click on the account button, the pointer back over the chat above where the dialog opens
  // and a notch there, before the window drew again: the dialog's backdrop takes the notch, and
  // the chat stays where it was.
  auto dimmed = [&] { return dialog_shows(w, kLowHeight); };
  ASSERT_TRUE(held_still(*program, [&] {
    return person_->click(w, low_layout.at("Account").inside()) &&
           person_->point(w, ImVec2(kWidth / 2.0f, kHeaderBottom + 20)) && person_->wheel_up();
  }));
  ASSERT_TRUE(within(kLimit, dimmed)) << "the click on Account did not open its dialog\n" << program->err();
  person_->look(w, "wheel-3-behind-the-dialog");
  ASSERT_TRUE(person_->press({"Escape"}));
  // The chat's pictures stand where they stood (a notch moves them some 80 rows).
  auto where_it_was = [&](const Picture& p) { return pictures(transcript_area(p)) == runs_after; };
  const auto closed_again = person_->showing(w, [&](const Picture& p) { return !dimmed() && lower(p) && where_it_was(p); });
  ASSERT_TRUE(closed_again);
  EXPECT_TRUE(where_it_was(*closed_again))
      << "the chat moved behind the dialog (road-wheel-2-scrolled.png, road-wheel-4-closed.png): "
      << picture_runs(*after) << " before, " << picture_runs(*closed_again) << " after";
  person_->keep(*closed_again, "wheel-4-closed");

  closes_with_keys(*program);
}

// The keyboard as a quick hand plays it, each key a tap as fast as xdotool sends them: a draft
// of nine lines broken with Shift+Return chords goes out as one message; in the point picker
// Return beside a focused button does nothing, Space presses it, and the typing that follows
// reaches the message box.
TEST_F(Road, ChordsAndTheFocusedButtonDoWhatWasPressed) {
  const std::string token = account('q', "user_6");
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto signed_in = layout(*in);
  ASSERT_TRUE(signed_in.count(kComposer) && signed_in.count("New chat"));

  std::unique_ptr<Child> program;
  const unsigned long w = start_signed_in(token, signed_in.at(kComposer), program);
  ASSERT_NE(w, 0u) << "no window with its message box\n" << (program ? program->err() : "");
  ASSERT_TRUE(person_->click(w, signed_in.at(kComposer).inside()));

  // The photographer's words in the request that a message made.
  auto said = [&](std::size_t request) {
    const auto r = requests_to("/v1/agent/messages");
    return request < r.size() ? words_of(r[request]) : std::string();
  };
  // Waits for the turn that the message made to end (New chat usable again).
  auto answered = [&](std::size_t messages) {
    if (!within(kLimit, [&] { return requests_to("/v1/agent/messages").size() >= messages; })) return false;
    const auto idle = layout(*in);
    return person_->look_away() && within(kLimit, [&] { return person_->sees(w, idle.at("New chat")); });
  };

  // Nine lines, a Shift+Return chord between each two, and a tap of Return.
  std::string draft;
  for (int i = 1; i <= 9; ++i) {
    const std::string line = "line " + std::to_string(i);
    ASSERT_TRUE(person_->type(line));
    draft += line;
    if (i < 9) {
      ASSERT_TRUE(person_->press({"shift+Return"}));
      draft += "\n";
    }
  }
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(answered(1)) << "the draft was not sent\n" << program->err();
  EXPECT_EQ(said(0), draft);
  ASSERT_EQ(requests_to("/v1/agent/messages").size(), 1u) << "a chord sent part of the draft";
  person_->look(w, "8-nine-lines");

  // Shift+Tab from the message box to the chat's picture, Space: the viewer shows it. Tab to Mark
  // points (after Back), Space: the picker opens. A point clicked on the picture; Tab to Cancel,
  // Return: nothing; Space: the picker closes without it.
  auto viewing = [&] {
    const auto p = probe_->pixel(w, kWidth / 2, 60);  // the viewer's dark area under the title
    return p && *p == 0x1E1E1E;
  };
  ASSERT_TRUE(person_->press({"shift+Tab"}));
  ASSERT_TRUE(person_->press({"space"}));
  ASSERT_TRUE(within(kLimit, viewing)) << "Space on the picture did not show it\n" << program->err();
  ASSERT_TRUE(person_->press({"Tab", "Tab"}));
  ASSERT_TRUE(person_->press({"space"}));
  ASSERT_TRUE(person_->click(w, ImVec2(kWidth / 2, 300)));
  person_->look(w, "9-a-point");
  ASSERT_TRUE(person_->press({"Tab"}));
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(person_->press({"space"}));
  ASSERT_TRUE(within(kLimit, [&] { return !viewing(); })) << "Space on Cancel left the picker open\n" << program->err();
  ASSERT_TRUE(person_->type("measure the sky"));
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(answered(2)) << "what was typed after the picker did not reach the message box\n" << program->err();
  EXPECT_EQ(said(1), "measure the sky");
  const std::string body = requests_to("/v1/agent/messages")[1].body;
  EXPECT_EQ(body.find("The photographer marked"), std::string::npos) << "the point went with the message";

  closes_with_keys(*program);
}

// A day at the keyboard docked beside Lightroom on the right (where the chat's width handle runs
// along the edge its transcript's bar floats on): a busy line with a long path stays within its
// row, beside its spinner; the transcript's bar, dragged, scrolls and leaves the width as it is;
// Ctrl+Tab changes nothing, so what is typed after it joins the draft; and Tab and Space tapped on
// Send in one burst send the draft without typing a space into the next one.
TEST_F(Road, AKeyboardDayDockedBesideLightroom) {
  const std::string token = account('b', "user_8");
  auto standin = desktop_->spawn({LIGHTROOM_STANDIN});
  ASSERT_TRUE(standin);
  const auto ready = standin->read_line(kLimit);
  ASSERT_TRUE(ready && velmo::testing::standin_ready(*ready)) << "the stand-in did not come up";

  // The first render after the crop is applied is held back while the busy line tells of the
  // crop's overlay.
  std::mutex hold;
  std::condition_variable changed;
  bool holding = false, released = false;
  velmo::testing::FakePlugin::Script render;
  render.before_answer = [&] {
    const auto methods = plugin_->methods();
    if (std::find(methods.begin(), methods.end(), "develop.apply") == methods.end()) return;
    std::unique_lock<std::mutex> lock(hold);
    if (std::exchange(holding, true)) return;
    changed.notify_all();
    changed.wait_for(lock, kLimit, [&] { return released; });
  };
  for (int i = 0; i < 8; ++i) plugin_->script("photo.thumbnail", render);
  auto release = [&] {
    std::lock_guard<std::mutex> lock(hold);
    released = true;
    changed.notify_all();
  };
  struct Release {
    std::function<void()> f;
    ~Release() { f(); }
  } release_at_end{release};

  std::unique_ptr<Child> program = start_program({}, {{"VELMO_TOKEN", token}});
  ASSERT_TRUE(program);
  const unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << "no window\n" << program->err();
  // Docked beside the stand-in: 340 points wide, as high as its panel.
  int height = 0;
  ASSERT_TRUE(within(kLimit, [&] {
    const auto g = probe_->geometry(w);
    height = g ? g->h : 0;
    return g && g->w == 340;
  })) << "the window did not dock\n" << program->err();
  auto in = window_state(Account{Account::SignedIn{"photographer@example.com", "d"}}, 0);
  const auto docked = layout(*in, ImVec2(340, float(height)));
  const Drawn& box = docked.at(kComposer);
  const Drawn& mark = docked.at("Mark points");
  ASSERT_TRUE(person_->look_away());
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, box); })) << program->err();
  ASSERT_TRUE(person_->click(w, box.inside()));
  const auto frames = velmo::testing::FrameCounter::watch(desktop_->display(), w);
  ASSERT_TRUE(frames);
  // Does one thing with the pointer or the keys (an xdotool command) and waits until the window
  // has drawn it (of the next two frames, one was drawn after it arrived).
  auto act = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const long before = frames->count();
    return desktop_->run(argv, kLimit) == 0 && within(kLimit, [&] { return frames->count() >= before + 2; });
  };

  // The model calls so far; the photographer's words in the first call of a turn; the end of the
  // turn that began after that many calls (New chat usable again).
  auto calls = [&] { return requests_to("/v1/agent/messages").size(); };
  auto said = [&](std::size_t call) {
    const auto r = requests_to("/v1/agent/messages");
    return call < r.size() ? words_of(r[call]) : std::string();
  };
  // Why the last wait for an answer ended without one.
  std::string unanswered;
  auto answered = [&](std::size_t after_calls) {
    if (!within(kLimit, [&] { return calls() > after_calls; })) {
      unanswered = "no model call after the first " + std::to_string(after_calls) + "\n";
      return false;
    }
    const auto idle = layout(*in, ImVec2(340, float(height)));
    if (person_->look_away() && within(kLimit, [&] { return person_->sees(w, idle.at("New chat")); }))
      return true;
    unanswered = "the model was called, but New chat never showed usable\n";
    return false;
  };
  auto near = [](unsigned a, unsigned b, int by) {
    for (int shift : {16, 8, 0})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > by) return false;
    return true;
  };

  // The crop's busy line: cut to the room right of Mark points, its spinner beside it.
  ASSERT_TRUE(person_->type("crop a little tighter"));
  ASSERT_TRUE(person_->press({"Return"}));
  {
    std::unique_lock<std::mutex> lock(hold);
    ASSERT_TRUE(changed.wait_for(lock, kLimit, [&] { return holding; })) << "no render after the crop\n"
                                                                          << program->err();
  }
  // The status came before the render was asked for: two frames on, the window shows it. In the
  // status row: the line's grey beside Mark points (left of it, or in the 12 points after it),
  // and the spinner's track right of those 12 points.
  const long at_hold = frames->count();
  ASSERT_TRUE(within(kLimit, [&] { return frames->count() >= at_hold + 2; }));
  const auto busy = probe_->capture(w);
  ASSERT_TRUE(busy);
  person_->keep(*busy, "10-busy-line");
  const int left = int(mark.widget.min.x), right = int(mark.widget.max.x) + 12;
  bool overrun = false, spinner = false;
  for (int y = int(mark.widget.min.y); y < int(mark.widget.max.y); ++y)
    for (int x = 0; x < busy->width; ++x) {
      const std::uint8_t* c = &busy->rgba[(std::size_t(y) * std::size_t(busy->width) + std::size_t(x)) * 4];
      const unsigned rgb = unsigned(c[0]) << 16 | unsigned(c[1]) << 8 | c[2];
      overrun = overrun || ((x < left || (x >= int(mark.widget.max.x) && x < right)) && near(rgb, 0xB5B5B5, 4));
      spinner = spinner || (x >= right && near(rgb, 0x555555, 6));
    }
  EXPECT_FALSE(overrun) << "the busy line runs beside Mark points (road-10-busy-line.png)";
  EXPECT_TRUE(spinner) << "no spinner right of Mark points (road-10-busy-line.png)";
  release();
  ASSERT_TRUE(answered(0)) << "the crop's turn did not end: " << unanswered << program->err();

  // More of the chat, until its transcript scrolls.
  auto bar_handle = [&](const Picture& p) {
    std::pair<int, int> rows{-1, -1};
    for (int y = 0; y < p.height; ++y) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + 335) * 4];
      const unsigned rgb = unsigned(c[0]) << 16 | unsigned(c[1]) << 8 | c[2];
      if (!near(rgb, 0x626262, 3) && !near(rgb, 0x9A9A9A, 3)) continue;
      if (rows.first < 0) rows.first = y;
      rows.second = y;
    }
    return rows;
  };
  std::optional<Picture> now;
  for (int more = 0; more < 4; ++more) {
    now = person_->settled(w, 10s);
    if (now && bar_handle(*now).first >= 0) break;
    const std::size_t before = calls();
    ASSERT_TRUE(person_->click(w, box.inside()));
    ASSERT_TRUE(person_->type("what would you change?"));
    ASSERT_TRUE(person_->press({"Return"}));
    ASSERT_TRUE(answered(before)) << unanswered << program->err();
  }
  ASSERT_TRUE(now && bar_handle(*now).first >= 0) << "the transcript does not scroll";
  // The transcript follows its end by itself: the drag starts once the handle has come to the
  // bottom of its track, the transcript's last row.
  now = person_->showing(w, [&](const Picture& p) {
    const auto [top, bottom] = bar_handle(p);
    return top >= 0 && bottom >= kHeaderBottom + transcript_area(p).height - 2;
  });
  ASSERT_TRUE(now);
  {
    const auto [top, bottom] = bar_handle(*now);
    ASSERT_GE(bottom, kHeaderBottom + transcript_area(*now).height - 2)
        << "the transcript rests short of its end: its handle from rows " << top << " to " << bottom
        << ", its track to row " << kHeaderBottom + transcript_area(*now).height;
  }

  // The bar's handle dragged up by 150 points, on the edge where the width handle runs.
  const auto [top, bottom] = bar_handle(*now);
  const int grab = (top + bottom) / 2;
  auto at = [&](int y) { return std::vector<std::string>{"mousemove", "--window", std::to_string(w), "336", std::to_string(y)}; };
  ASSERT_TRUE(act(at(grab)));
  ASSERT_TRUE(act({"mousedown", "1"}));
  for (int step = 1; step <= 6; ++step) ASSERT_TRUE(act(at(grab - 25 * step)));
  // The window shows the drag once it has taken the pointer's moves, which may be a while on a
  // busy machine: it is looked at until the handle has moved, the button still held.
  std::optional<Picture> dragged;
  within(kLimit, [&] {
    dragged = probe_->capture(w);
    return dragged && bar_handle(*dragged).first < top - 20;
  });
  ASSERT_TRUE(act({"mouseup", "1"}));
  ASSERT_TRUE(dragged);
  person_->keep(*dragged, "11-bar-dragged");
  EXPECT_LT(bar_handle(*dragged).first, top - 20)
      << "the drag did not scroll the transcript: its handle from rows " << top << " to " << bottom
      << " (road-11-bar-dragged.png)";
  EXPECT_EQ(probe_->geometry(w).value_or(XProbe::Geometry{}).w, 340) << "the drag changed the width";

  // The last picture seen large and put away; then Ctrl+Tab in the draft, held a while.
  const auto runs = pictures(transcript_area(*probe_->capture(w)));
  ASSERT_FALSE(runs.empty());
  ASSERT_TRUE(person_->click(w, ImVec2(40, 49 + float(runs.back().first + runs.back().second) / 2)));
  auto viewing = [&] { return probe_->pixel(w, 170, 60) == 0x1E1E1Eu; };
  ASSERT_TRUE(within(kLimit, viewing)) << "the picture did not show large";
  ASSERT_TRUE(person_->press({"Escape"}));
  ASSERT_TRUE(within(kLimit, [&] { return !viewing(); }));
  ASSERT_TRUE(person_->click(w, box.inside()));
  ASSERT_TRUE(person_->type("warm"));
  std::size_t before = calls();
  ASSERT_TRUE(act({"keydown", "ctrl"}));
  ASSERT_TRUE(act({"key", "Tab"}));
  std::this_thread::sleep_for(400ms);  // as long as a hand holds it
  ASSERT_TRUE(act({"keyup", "ctrl"}));
  ASSERT_TRUE(person_->type(" and bright"));
  ASSERT_TRUE(person_->press({"Return"}));
  ASSERT_TRUE(answered(before)) << "what was typed after Ctrl+Tab was not sent: " << unanswered << program->err();
  EXPECT_EQ(said(before), "warm and bright");
  person_->look(w, "12-after-ctrl-tab");

  // Tab and Space on Send and the next words in one burst, as a busy machine hands them to the
  // window: they arrive while it is held still, and it takes them in all at once.
  ASSERT_TRUE(person_->click(w, box.inside()));
  ASSERT_TRUE(person_->type("cool"));
  before = calls();
  ASSERT_EQ(::kill(program->pid(), SIGSTOP), 0);
  const bool keyed = person_->press({"Tab", "space", "r", "s"});
  ASSERT_EQ(::kill(program->pid(), SIGCONT), 0);
  ASSERT_TRUE(keyed);
  ASSERT_TRUE(answered(before)) << "Space on Send did not send: " << unanswered << program->err();
  EXPECT_EQ(said(before), "cool");
  // The next draft as it stands, with an "x" put before it (the message goes without the white
  // space around it).
  before = calls();
  ASSERT_TRUE(person_->press({"Home", "x", "Return"}));
  ASSERT_TRUE(answered(before)) << unanswered << program->err();
  EXPECT_EQ(said(before), "xrs") << "a space went into the next draft";

  closes_with_keys(*program);
  // The dock's settings are written half a second after each change (docking stores the free
  // window's frame, so there is one soon after the start) and as the window closes: read once it
  // has closed, dock.json holds the last of them, and the width kept is the one it docked at,
  // which nothing of the day changed.
  const auto settings = nlohmann::json::parse(read_text(support_ + "/dock.json"), nullptr, false);
  EXPECT_EQ(settings.is_object() ? settings.value("width", 0.0) : 0.0, 340.0) << settings.dump();
}

}  // namespace
}  // namespace velmo_window
