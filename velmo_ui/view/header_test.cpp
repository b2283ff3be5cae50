#include "velmo_ui/view/header.h"

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/transcript.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Action;

// A counting stand-in for the GPU.
using Maker = velmo::testing::ui::NumberedTextures;

view::HeaderInput photo_open(std::string name = "IMG_1.dng") {
  view::HeaderInput in;
  velmo_core::photo::PhotoInfo p;
  p.photo_id = 41;
  p.file_name = std::move(name);
  p.file_format = "RAW";
  in.photo = p;
  in.link = view::Link::Connected;
  in.steps = 2;
  in.image = std::make_shared<view::Pixels>(view::Pixels{4, 2, std::vector<std::uint8_t>(32, 200)});
  return in;
}

// The header drawn in a window of that width, as the frame does: a 48 or 80 high panel holding
// the centred column.
struct Header {
  Harness h;
  std::shared_ptr<Maker> maker = std::make_shared<Maker>();
  view::Textures textures{maker};
  view::Actions actions;
  view::HeaderInput in;
  float width;

  explicit Header(float w, view::HeaderInput input)
      : h(ImVec2(w, 300)), in(std::move(input)), width(w) {}
  void draw() {
    ImGui::SetCursorPos(ImVec2(0, 8));
    view::centred_column([&] { view::header(width, in, textures, actions); });
  }
  void frame() {
    h.frame([&] { draw(); });
  }
};

TEST(Header, PictureFrom420PointsOfRoomAndAlwaysWhenCompact) {
  Header narrow(443, photo_open());  // room 419
  narrow.frame();
  EXPECT_FALSE(view::header_compact(443, narrow.in));
  EXPECT_EQ(narrow.h.find("Photo"), nullptr) << narrow.h.names();
  EXPECT_NE(narrow.h.find("IMG_1.dng"), nullptr);

  Header wide(444, photo_open());  // room 420
  wide.frame();
  EXPECT_FALSE(view::header_compact(444, wide.in));
  const view::WidgetInfo* picture = wide.h.find("Photo");
  ASSERT_NE(picture, nullptr) << wide.h.names();
  EXPECT_FLOAT_EQ(picture->max.x - picture->min.x, 48);
  EXPECT_EQ(wide.maker->made, 1);  // the shared image, uploaded once under its "header:" name
  wide.frame();
  EXPECT_EQ(wide.maker->made, 1);
  EXPECT_EQ(wide.textures.files.begin()->first.rfind("header:", 0), 0u);

  // A long name in a narrow window: two rows, the picture on the first, the buttons under it.
  view::HeaderInput long_name = photo_open("A very long file name of a photo from the trip.dng");
  long_name.signed_in = true;
  Header compact(360, long_name);
  compact.frame();
  EXPECT_TRUE(view::header_compact(360, compact.in));
  const view::WidgetInfo* p = compact.h.find("Photo");
  const view::WidgetInfo* revert = compact.h.find("Revert");
  ASSERT_NE(p, nullptr) << compact.h.names();
  ASSERT_NE(revert, nullptr);
  EXPECT_GE(revert->min.y, p->max.y - 8);
  ASSERT_NE(compact.h.find("Account"), nullptr) << compact.h.names();
  EXPECT_FLOAT_EQ(compact.h.find("Account")->max.x, (360 - 336) / 2 + 336);
}

TEST(Header, OnlyThePictureShownKeepsATexture) {
  // As a reopened chat's thumbnails arrive, the header's picture follows the newest: each gets
  // its texture once, and the one it replaces is let go.
  struct Live : view::TextureMaker {
    int live = 0, made = 0;
    view::Texture make(std::string_view n, const view::Pixels& p) override {
      ++live;
      ++made;
      return {reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(made)), p.width, p.height,
              std::string(n)};
    }
    void free(const view::Texture&) override { --live; }
  };
  auto maker = std::make_shared<Live>();
  view::Textures textures(maker);
  Harness h(ImVec2(560, 300));
  view::HeaderInput in = photo_open();
  view::Actions actions;
  auto draw = [&] { view::header_thumb(ImVec2(0, 0), in, textures); };
  for (std::uint8_t grey : {10, 20, 30, 40}) {
    in.image = std::make_shared<view::Pixels>(view::Pixels{4, 2, std::vector<std::uint8_t>(32, grey)});
    h.frame(draw);
    h.frame(draw);
  }
  EXPECT_EQ(maker->made, 4);
  EXPECT_EQ(maker->live, 1);
  in.image.reset();
  h.frame(draw);
  EXPECT_EQ(maker->live, 0);
}

TEST(Header, ButtonsReadFromTheLeftAndFollowTheirRules) {
  view::HeaderInput in = photo_open();
  in.signed_in = true;
  in.account_tip = "Signed in as ann@example.com";
  Header h(560, in);
  h.frame();
  std::vector<std::string> order;
  std::vector<std::pair<std::string, float>> xs;
  for (const char* name : {"New chat", "Undo", "Revert", "Account"}) {
    const view::WidgetInfo* w = h.h.find(name);
    ASSERT_NE(w, nullptr) << h.h.names();
    xs.push_back({name, w->min.x});
    EXPECT_TRUE(w->enabled) << name;
  }
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LT(xs[i - 1].second, xs[i].second);
  // Undo to Revert 8 apart; New chat and Undo 12; Revert and Account 12.
  EXPECT_FLOAT_EQ(h.h.find("Revert")->min.x - h.h.find("Undo")->max.x, 8);
  EXPECT_FLOAT_EQ(h.h.find("Undo")->min.x - h.h.find("New chat")->max.x, 12);
  EXPECT_FLOAT_EQ(h.h.find("Account")->min.x - h.h.find("Revert")->max.x, 12);

  auto draw = [&] { h.draw(); };
  for (const char* name : {"Revert", "Undo", "New chat", "Account"}) h.h.click(name, draw);
  ASSERT_EQ(h.actions.size(), 4u);
  EXPECT_TRUE(h.actions[0].is<Action::AskRevertAll>());
  EXPECT_TRUE(h.actions[1].is<Action::Undo>());
  EXPECT_TRUE(h.actions[2].is<Action::NewChat>());
  EXPECT_TRUE(h.actions[3].is<Action::OpenAccount>());

  // No steps: New chat only. A turn running or no photo: none. Signed out: no Account.
  const struct {
    std::size_t steps;
    view::Work work;
    bool photo;
    bool new_chat, undo;
  } cases[] = {{0, view::Work::Idle, true, true, false},
               {2, view::Work::Turn, true, false, false},
               {2, view::Work::Idle, false, false, false}};
  for (const auto& c : cases) {
    view::HeaderInput i = photo_open();
    i.steps = c.steps;
    i.work = c.work;
    if (!c.photo) i.photo.reset();
    Header k(560, i);
    k.frame();
    ASSERT_TRUE(k.h.find("New chat") && k.h.find("Undo") && k.h.find("Revert")) << k.h.names();
    EXPECT_EQ(k.h.find("New chat")->enabled, c.new_chat);
    EXPECT_EQ(k.h.find("Undo")->enabled, c.undo);
    EXPECT_EQ(k.h.find("Revert")->enabled, c.undo);
    EXPECT_EQ(k.h.find("Account"), nullptr);
    if (!c.photo) {
      EXPECT_NE(k.h.find("No photo"), nullptr) << k.h.names();
    }
    // Without Account and Window buttons Revert ends at the column's right edge.
    EXPECT_FLOAT_EQ(k.h.find("Revert")->max.x, (560 - 440) / 2 + 440);
  }
}

TEST(Header, LinesShortenAsTheRoomShrinks) {
  view::HeaderInput in = photo_open("Harbour at dawn.dng");
  in.date = "3 Mar 2024";
  in.link = view::Link::Unknown;
  Harness h;
  std::vector<std::string> seen;
  for (float width : {400.0f, 190.0f, 150.0f, 90.0f}) {
    h.frame([&] {
      view::header_text(ImVec2(0, 0), width, in);
    });
    std::string names = h.names();
    seen.push_back(names);
  }
  EXPECT_EQ(seen[0], "Harbour at dawn.dng | Connecting to Lightroom\u2026");
  EXPECT_EQ(seen[3].find("Harbour"), 0u);
  EXPECT_NE(seen[3].find("\u2026 | Connecting"), std::string::npos) << seen[3];
  // (the facts go before the name is cut; the connection line takes its short text)
  EXPECT_NE(seen.back().find("| Connecting"), std::string::npos);
}

}  // namespace
