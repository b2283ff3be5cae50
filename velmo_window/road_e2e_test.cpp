// The whole road as a photographer takes it, on a virtual desktop with a window manager: the built
// program against the fake plug-in (one photo) and the fake service (its device sign-in and its
// scripted model), driven only by the pointer and the keyboard (xdotool). The photographer signs
// in through the page the browser opens, asks for an edit, sees the answer and its picture, undoes
// it, closes the window and opens it again on the same chat.
//
// Where the buttons are is found as a person finds them by looking: here from the view's own
// layout of a state like the window's, drawn headlessly. Screenshots of each stage are kept in
// the build folder (velmo_window/artefacts/road-*.png).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/lightroom/desktop.h"
#include "testing/road_model.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "testing/ui/harness.h"
#include "testing/ui/png.h"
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
using velmo_window::testing::kPanelGrey;
// Each stage is awaited at most this long: the sanitizers' build bakes its fonts slowly, and a
// loaded machine slows everything down.
constexpr auto kLimit = 120s;
// How long a button is held down: ImGui's GLFW backend keeps a press that is released within
// one frame, for the frame after it; a key it does not keep (see Person::press_until).
constexpr auto kHold = 150ms;

const std::string kMessage = "Make it a bit brighter, please";
const std::string kComposer = "Ask Velmo to edit this photo, or ask about it";
const std::string kAnswer = "Done: the photo is half a stop brighter. Undo puts it back.";

// Waits until `done` holds, looking every 20 ms; whether it did within the limit.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Where the window draws its widgets
// ---------------------------------------------------------------------------------------------

class NoGpu : public velmo_ui::view::TextureMaker {
 public:
  velmo_ui::view::Texture make(std::string_view, const velmo_ui::view::Pixels&) override { return {}; }
  void free(const velmo_ui::view::Texture&) override {}
};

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

// The widgets the view draws for that state, by name, laid out as in the window (a few frames,
// so that the bottom panel takes its height).
std::map<std::string, Drawn> layout(velmo_ui::state::ChatState& state) {
  velmo::testing::ui::Harness harness(ImVec2(kWidth, kHeight));
  velmo_ui::view::Textures textures(std::make_shared<NoGpu>());
  velmo_ui::view::FrameMemory memory;
  for (int i = 0; i < 4; ++i) harness.bare_frame([&] { velmo_ui::view::draw(state, textures, memory); });
  std::map<std::string, Drawn> out;
  for (const auto& w : harness.widgets()) out.emplace(w.name, Drawn{w, harness.colours(w)});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The photographer's hands and eyes
// ---------------------------------------------------------------------------------------------

class Person {
 public:
  Person(const velmo::testing::Desktop& desktop, XProbe& probe) : desktop_(desktop), probe_(probe) {}

  // Moves the pointer to that point of the window, presses and releases the left button.
  bool click(unsigned long window, ImVec2 at) {
    const bool moved = xdotool({"mousemove", "--window", std::to_string(window),
                                std::to_string(int(at.x)), std::to_string(int(at.y))});
    std::this_thread::sleep_for(50ms);
    const bool down = xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(kHold);
    return moved && down && xdotool({"mouseup", "1"});
  }
  // The pointer off the window, so that nothing shows as hovered.
  bool look_away() { return xdotool({"mousemove", "1500", "950"}); }
  bool type(const std::string& text) { return xdotool({"type", "--delay", "40", text}); }
  bool press(const std::string& key) {
    const bool down = xdotool({"keydown", key});
    std::this_thread::sleep_for(kHold);
    return down && xdotool({"keyup", key});
  }
  // Presses a key for the window and holds it until `taken` shows the window has acted on it:
  // ImGui 1.86 misses a key whose press and release both arrive within one of its frames, and a
  // frame may take seconds on a busy machine. Whether the window took it.
  template <class Taken>
  bool press_until(const std::string& key, Taken taken) {
    const bool down = xdotool({"keydown", key});
    const bool took = down && within(kLimit, taken);
    return xdotool({"keyup", key}) && took;
  }
  // The window manager's key for closing the active window.
  bool close_with_keys() { return press("alt+F4"); }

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

// The transcript's panel of a screenshot: below the header's separator, above the bottom panel's
// (found from the bottom up along the window's left edge).
Picture transcript_area(const Picture& p) {
  constexpr int kHeaderBottom = 49;  // the header is 48 high; its separator runs along its edge
  auto grey_at = [&](int y) {
    const std::size_t i = (std::size_t(y) * std::size_t(p.width) + 2) * 4;
    return (unsigned(p.rgba[i]) << 16 | unsigned(p.rgba[i + 1]) << 8 | p.rgba[i + 2]);
  };
  int bottom = p.height - 1;
  while (bottom > kHeaderBottom && grey_at(bottom) == kPanelGrey) --bottom;
  Picture out;
  out.width = p.width;
  // The separator's line may shade the row above it too.
  out.height = std::max(bottom - 1 - kHeaderBottom, 0);
  out.rgba.assign(p.rgba.begin() + std::ptrdiff_t(kHeaderBottom) * p.width * 4,
                  p.rgba.begin() + std::ptrdiff_t(kHeaderBottom + out.height) * p.width * 4);
  return out;
}

// The first `rows` rows of a picture.
Picture top_of(const Picture& p, int rows) {
  Picture out = p;
  out.height = std::min(rows, p.height);
  out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  return out;
}

// The two transcripts as far as both panels reach (a banner in the bottom panel makes one
// shorter); a short chat starts at the top of both.
std::pair<Picture, Picture> transcripts(const Picture& a, const Picture& b) {
  const Picture ta = transcript_area(a);
  const Picture tb = transcript_area(b);
  const int rows = std::min(ta.height, tb.height);
  return {top_of(ta, rows), top_of(tb, rows)};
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

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(support_);
    namespace img = velmo::testing::images;
    plugin_ = std::make_unique<velmo::testing::FakePlugin>(support_ + "/bridge.json");
    plugin_->set_preview(img::jpeg(img::picture(1024, 683)));
    plugin_->set_export(img::jpeg(img::picture(1024, 683)));

    velmo::testing::FakeWeb::Code code;
    code.interval = 1;  // the shortest the sign-in polls at
    web_.set_code(code);
    using Step = velmo::testing::FakeWeb::Step;
    using Outcome = velmo::testing::FakeWeb::Outcome;
    web_.script_polls({Step(Outcome::Pending), Step(Outcome::Granted)});
    velmo::testing::serve_road_model(service_);
    // A service that wants a sign-in: the first account check, made without a token, is refused.
    service_.script("GET", "/v1/me",
                    velmo::testing::Reply::error(401, "authentication_error", "sign in first"));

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

  std::unique_ptr<Child> start_program() {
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
    return Child::start({testing::program(), "--server", service_.url()}, env);
  }

  // Waits for the program's window and its first frame.
  unsigned long wait_drawn() {
    const unsigned long w = probe_->wait_shown("Velmo", kLimit);
    if (w == 0) return 0;
    if (!within(kLimit, [&] { return probe_->pixel(w, 20, 20) == kPanelGrey; })) return 0;
    return w;
  }

  std::vector<velmo::testing::RecordedRequest> requests_to(const std::string& target) const {
    std::vector<velmo::testing::RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  // The chat's session log (the first one found in the data folder).
  std::string log_file() const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(support_ + "/agent", ec)) {
      if (e.path().filename() == "log.jsonl") return e.path().string();
    }
    return {};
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
  in->steps = 1;
  const auto edited = layout(*in);
  ASSERT_TRUE(signed_out.count("Sign in") && signed_in.count(kComposer) && signed_in.count("Undo") &&
              signed_in.count("Revert") &&
              edited.count("Undo") &&
              edited.count("New chat"));
  const Drawn& sign_in = signed_out.at("Sign in");
  const Drawn& composer = signed_in.at(kComposer);
  const Drawn& undo = edited.at("Undo");
  const Drawn& new_chat = edited.at("New chat");
  const Drawn& no_undo = signed_in.at("Undo");
  const Drawn& no_revert = signed_in.at("Revert");

  auto program = start_program();
  ASSERT_TRUE(program);
  unsigned long w = wait_drawn();
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(person_->look_away());

  // ---- Sign in: the page opens in the browser; the service grants the code at its second poll.
  ASSERT_TRUE(within(kLimit, [&] { return person_->sees(w, sign_in); }))
      << "no Sign in button\n" << program->err();
  person_->look(w, "1-signed-out");
  ASSERT_TRUE(person_->click(w, sign_in.inside()));
  ASSERT_TRUE(within(kLimit, [&] { return !web_.issued_token().empty(); }))
      << "the sign-in was not granted\n" << program->err();
  EXPECT_EQ(read_text(opened_), service_.url() + "/device?code=WXYZ-2345\n");
  const std::string token = web_.issued_token();
  auto checked_with_token = [&] {
    std::size_t n = 0;
    for (const auto& r : requests_to("/v1/me")) n += r.header("authorization") == "Bearer " + token;
    return n;
  };
  ASSERT_TRUE(within(kLimit, [&] { return checked_with_token() > 0; }))
      << "the new token was never checked\n" << program->err();

  // ---- An edit: typed into the composer and sent with Return; the plug-in receives it, the
  // model closes the turn once the edit's result went back to it.
  ASSERT_TRUE(person_->click(w, composer.inside()));
  ASSERT_TRUE(person_->type(kMessage));
  // Held until the message has gone to the service (a Return held on after it sends nothing:
  // the composer is empty and a turn runs).
  ASSERT_TRUE(person_->press_until("Return", [&] { return !requests_to("/v1/agent/messages").empty(); }))
      << "the message was not sent\n" << program->err();
  ASSERT_TRUE(within(kLimit, [&] { return exposure() == 0.5; }))
      << "the plug-in never received the edit\n" << program->err();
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

  // ---- Undo puts the photo back in Lightroom.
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
  const auto undone = probe_->capture(w);
  ASSERT_TRUE(undone);
  person_->keep(*undone, "3-undone");

  // ---- Closed as a person closes it: the window manager's key.
  ASSERT_TRUE(person_->close_with_keys());
  auto closed = program->wait(kLimit);
  ASSERT_TRUE(closed) << "the window did not close";
  EXPECT_EQ(closed->status, 0) << closed->err;

  // ---- A second start: signed in with the stored token, the chat resumed from its log with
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

}  // namespace
}  // namespace velmo_window
