// Typing into the real window on a virtual desktop with a window manager: the built program
// against the fake plug-in (one photo) and the fake service, the keys sent by xdotool as the X
// server delivers them. What the photographer types reaches the model's request as typed, also
// characters beyond the toolkit's 16-bit ones (emoji).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/fake_plugin.h"
#include "testing/fake_service.h"
#include "testing/lightroom/desktop.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_window/test_support.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::XProbe;
using velmo_window::testing::kPanelGrey;

// Each stage is awaited at most this long: the sanitizers' build bakes its fonts slowly.
constexpr auto kTypingLimit = 120s;

// Whether the header shows the photo's picture: colours other than the chat's greys in its
// left part.
bool header_picture_shown(const velmo::testing::ui::Picture& p) {
  int coloured = 0;
  for (int y = 0; y < std::min(48, p.height); ++y) {
    for (int x = 0; x < std::min(200, p.width); ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
      coloured += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 40;
    }
  }
  return coloured > 100;
}

// Whether the bottom panel shows the emphasised fill of an enabled Send button.
bool send_enabled(const velmo::testing::ui::Picture& p) {
  for (int y = std::max(0, p.height - 80); y < p.height; ++y) {
    for (int x = p.width / 2; x < p.width; ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4];
      if (c[0] == 0x5E && c[1] == 0x5E && c[2] == 0x5E) return true;
    }
  }
  return false;
}

// Gives each character a key of its own on the display's keyboard (keys that have none), as a
// keyboard layout holding them would: xdotool then types them with those keys instead of
// rebinding one key for each character while the window may still be reading the last.
bool keys_for(const std::string& display, const std::u32string& characters) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::size_t next = 0;
  for (int code = min; code <= max && next < characters.size() && map != nullptr; ++code) {
    bool unused = true;
    for (int k = 0; k < per; ++k) unused = unused && map[(code - min) * per + k] == NoSymbol;
    if (!unused) continue;
    const char32_t c = characters[next++];
    KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x1000000 | c);
    XChangeKeyboardMapping(d, code, 1, &sym, 1);
  }
  if (map != nullptr) XFree(map);
  XSync(d, False);
  XCloseDisplay(d);
  return next == characters.size();
}

TEST(Typing, WhatIsTypedReachesTheRequestWholeEmojiIncluded) {
  velmo::testing::TempDir home("velmo-typing");
  const std::string support = home / "Library/Application Support/Velmo";
  fs::create_directories(support);
  namespace img = velmo::testing::images;
  velmo::testing::FakePlugin plugin(support + "/bridge.json");
  plugin.set_preview(img::jpeg(img::picture(1024, 683)));
  plugin.set_export(img::jpeg(img::picture(1024, 683)));
  velmo::testing::FakeService service;

  std::string error;
  auto desktop = velmo::testing::Desktop::start(1600, 1000, true, &error);
  ASSERT_TRUE(desktop) << error;
  auto probe = XProbe::open(desktop->display());
  ASSERT_TRUE(probe);

  ASSERT_TRUE(keys_for(desktop->display(), U"\u00E9\u2014\U0001F305\U0001F44D"));

  auto env = testing::clean_environment(home.path());
  env["DISPLAY"] = desktop->display();
  // A desktop session's locale: the X input method hands over only what the locale can hold.
  env["LANG"] = "C.UTF-8";
  std::string& asan = env["ASAN_OPTIONS"];
  asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";  // the software GL driver's bytes
  env["VELMO_WEB"] = service.url();
  env["VELMO_UPDATE_CHECK"] = "off";
  auto program = Child::start({testing::program(), "--server", service.url()}, env);
  ASSERT_TRUE(program);

  const unsigned long w = probe->wait_shown("Velmo", kTypingLimit);
  ASSERT_NE(w, 0u) << program->err();
  ASSERT_TRUE(testing::within(kTypingLimit, [&] { return probe->pixel(w, 20, 20) == kPanelGrey; })) << program->err();
  // The chat is open once the header shows the photo; typing then goes to the composer.
  ASSERT_TRUE(testing::within(kTypingLimit, [&] {
    program->collect();
    const auto p = probe->capture(w);
    return p && header_picture_shown(*p);
  })) << "the photo never showed\n" << program->err();

  const std::string message = "Warmer \U0001F305 sky, caf\u00E9 \u2014 \U0001F44D";
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return desktop->run(args, kTypingLimit) == 0;
  };
  // The window takes the keys; the composer, with nothing else focused, takes the focus.
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(w)}));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", message}));

  // The photographer's words in the first agent call.
  const std::string says = "The photographer says:\n";
  auto sent = [&]() -> std::optional<std::string> {
    for (const auto& r : service.requests()) {
      if (r.target != "/v1/agent/messages") continue;
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_discarded()) continue;
      for (const auto& m : body.value("messages", nlohmann::json::array())) {
        if (m.value("role", "") != "user" || !m.contains("content") || !m["content"].is_array()) continue;
        for (const auto& block : m["content"]) {
          const std::string text = block.value("text", "");
          if (const auto at = text.rfind(says); at != std::string::npos) return text.substr(at + says.size());
        }
      }
    }
    return std::nullopt;
  };
  // One tap of Return once the chat is idle with the message in the box: Send shows enabled
  // (a send asked for while the chat is still opening is refused).
  ASSERT_TRUE(testing::within(kTypingLimit, [&] {
    program->collect();
    const auto p = probe->capture(w);
    return p && send_enabled(*p);
  })) << "Send never became usable\n" << program->err();
  ASSERT_TRUE(xdotool({"key", "Return"}));
  std::optional<std::string> request;
  ASSERT_TRUE(testing::within(kTypingLimit, [&] {
    program->collect();
    return (request = sent()).has_value();
  })) << "no request with the message\n" << program->err();
  EXPECT_EQ(*request, message);

  probe->close_request(w);
  auto closed = program->wait(120s);
  ASSERT_TRUE(closed) << "the window did not close";
  EXPECT_EQ(closed->status, 0) << closed->err;
}

}  // namespace
}  // namespace velmo_window
