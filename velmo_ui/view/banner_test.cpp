#include "velmo_ui/view/banner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Push;

// The signed-out banner's shape: a notice, then a row with the emphasised "Sign in" and "Sign
// up"; the actions are the names of the buttons pressed.
struct SignedOut {
  std::vector<std::string> actions;
  float after_banner = 0;  // where the layout continues

  void draw() {
    ImGui::SetCursorPos(ImVec2(60, 20));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    view::banner(view::BANNER_FILL, view::AMBER_ACCENT, [&] {
      view::notice_text("Sign in to start editing. New to Velmo? Sign up first. Both open "
                        "velmo.app in your browser.");
      ImGui::Dummy(ImVec2(0, 8));
      {
        view::Emphasised emphasised;
        if (Push{.text = "Sign in"}.show().clicked) actions.push_back("sign in");
      }
      ImGui::SameLine();
      if (Push{.text = "Sign up"}.show().clicked) actions.push_back("sign up");
    });
    after_banner = ImGui::GetCursorScreenPos().y;
    ImGui::PopStyleVar();
    ImGui::EndGroup();
  }
};

TEST(Banner, ItsButtonsAppendTheirActions) {
  Harness h(ImVec2(400, 300));
  SignedOut b;
  auto draw = [&] { b.draw(); };
  h.frame(draw);
  ASSERT_TRUE(h.click("Sign up", draw)) << h.names();
  EXPECT_EQ(b.actions, std::vector<std::string>{"sign up"});
  ASSERT_TRUE(h.click("Sign in", draw));
  EXPECT_EQ(b.actions, (std::vector<std::string>{"sign up", "sign in"}));
  // The main button wears the emphasised look.
  h.mouse_away();
  h.frame(draw);
  ASSERT_TRUE(h.find("Sign in") && h.find("Sign up")) << h.names();
  EXPECT_TRUE(h.colours(*h.find("Sign in")).count("#5E5E5E"));
  EXPECT_TRUE(h.colours(*h.find("Sign up")).count("#484848"));
}

TEST(Banner, FrameMarginsWidthAndAccentBar) {
  Harness h(ImVec2(400, 300));
  SignedOut b;
  h.frame([&] { b.draw(); });
  const std::string notice =
      "Sign in to start editing. New to Velmo? Sign up first. Both open velmo.app in your "
      "browser.";
  const view::WidgetInfo* text = h.find(notice);
  const view::WidgetInfo* sign_in = h.find("Sign in");
  ASSERT_NE(text, nullptr) << h.names();
  ASSERT_NE(sign_in, nullptr);
  // The body sits 14 in from the left and 6 down; it wraps within 12 of the right edge of the
  // 340-point-wide banner (the available width from x = 60).
  EXPECT_FLOAT_EQ(text->min.x, 60 + 14);
  EXPECT_FLOAT_EQ(text->min.y, 20 + 6);
  EXPECT_LE(text->max.x, 400 - 12);
  EXPECT_FLOAT_EQ(text->max.y - text->min.y, 2 * 17);  // notice lines are 17 apart
  EXPECT_FLOAT_EQ(sign_in->min.y, text->max.y + 8);
  // 12 under the buttons, then the layout goes on.
  EXPECT_FLOAT_EQ(b.after_banner, sign_in->max.y + 12);
  // The frame spans the whole width; the amber bar lies over its left edge.
  EXPECT_TRUE(h.colours(ImVec2(398, 22), ImVec2(400, 24)).count("#464646"));
  // (corners only: a filled shape has its vertices there)
  EXPECT_TRUE(h.colours(ImVec2(60, 20), ImVec2(62, 22)).count("#D9A441"));
  EXPECT_TRUE(h.colours(ImVec2(60, b.after_banner - 2), ImVec2(62, b.after_banner)).count("#D9A441"));
  EXPECT_FALSE(h.colours(ImVec2(63, 20), ImVec2(400, b.after_banner)).count("#D9A441"));
  EXPECT_TRUE(h.colours(ImVec2(62, 20), ImVec2(72, b.after_banner)).count("#464646"));
}

TEST(Banner, NoticeTextIsProse) {
  Harness h(ImVec2(400, 300));
  h.frame([] { view::notice_text("It's \"ready\" - change it by -3"); });
  EXPECT_NE(h.find("It\u2019s \u201Cready\u201D - change it by \u22123"), nullptr) << h.names();
}

}  // namespace
