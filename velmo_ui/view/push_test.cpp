/*
 * Tests Push through a Harness that runs frames, feeds mouse and key input, and reports each
 * recorded widget with its rectangle, name, states and colours. The cases pin sizing,
 * justification, colours by state, keyboard focus, and clicks with and without BeginDisabled.
 */
#include "velmo_ui/view/push.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Push;
using view::PushIcon;

// Just inside a widget's top-left corner.
ImVec2 corner(const Harness& h, const char* name) {
  // With no such widget the point is (-1, -1), left of and above any widget placed at positive
  // coordinates.
  const view::WidgetInfo* w = h.find(name);
  return w == nullptr ? ImVec2(-1, -1) : ImVec2(w->min.x + 2, w->min.y + 2);
}

ImVec2 size_of(const view::WidgetInfo& w) { return ImVec2(w.max.x - w.min.x, w.max.y - w.min.y); }

TEST(Push, SizesFollowTheLabelInInterMedium12) {
  Harness h;
  // Pinned once: the label widths of Debian's Inter 4.0 Medium at 12 points, in whole pixels.
  float send = 0;
  h.frame([&] { send = view::button_text_width("Send"); });
  // The other expected widths are built from label widths measured at run time, so this is the one
  // value that pins the font.
  EXPECT_FLOAT_EQ(send, 28);

  // Worked rows: "Back" with its icon expects 15 + 16 = 31 beyond the label. The icon-only
  // "Account" has a natural width of 16, below its min_width, so it becomes a 24 square. An empty
  // text still takes the 16 of padding.
  const struct {
    Push push;
    float width_beyond_label;  // width minus the label's width, or the whole width without one
    bool has_label;
    float height;
  } cases[] = {
      {Push{.text = ""}, 16, false, 24},                                       // empty: 16 by 24
      {Push{.text = "##empty", .min_width = 40}, 40, false, 24},               // at least min_width
      {Push{.text = "Send"}, 16, true, 24},
      {Push{.text = "Back", .icon = PushIcon::Back}, 31, true, 24},            // icon allowance 15
      {Push{.text = "Send##tall", .height = 32}, 16, true, 32},
      {Push{.text = "Send##low", .height = 10}, 16, true, 24},                 // never lower than 24
      {Push{.text = "Account", .min_width = 24, .icon = PushIcon::Person, .icon_only = true}, 24,
       false, 24},                                                              // a 24 square
      {Push{.text = "Remove point 1", .icon = PushIcon::Cross, .icon_only = true}, 16, false, 24},
      {Push{.text = "Try it in black and white", .min_width = 50}, 16, true, 24},  // label wins
  };
  std::vector<float> labels;
  h.frame([&] {
    for (const auto& c : cases) {
      c.push.show();
      // Names drop "##" and what follows, as show does, and the label widths are measured in the
      // same frame the buttons are drawn.
      const std::string_view name = c.push.text.substr(0, c.push.text.find("##"));
      labels.push_back(view::button_text_width(name));
    }
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name(cases[i].push.text.substr(0, cases[i].push.text.find("##")));
    SCOPED_TRACE(std::string(cases[i].push.text));
    // Widgets are recorded in drawing order, so widget i belongs to case i.
    ASSERT_LT(i, h.widgets().size());
    const view::WidgetInfo& w = h.widgets()[i];
    EXPECT_EQ(w.name, name);
    // For "Try it in black and white", the label plus 16 already exceeds the min_width of 50, so
    // min_width has no effect.
    const float expected = cases[i].width_beyond_label + (cases[i].has_label ? labels[i] : 0);
    EXPECT_FLOAT_EQ(size_of(w).x, expected);
    EXPECT_FLOAT_EQ(size_of(w).y, cases[i].height);
  }
}

TEST(Push, JustifiedRowsMakeButtonsTheAvailableWidth) {
  Harness h(ImVec2(300, 200));
  h.frame([] {
    view::Justified justified;
    Push{.text = "Open the page again"}.show();
  });
  // The same harness, drawn again without Justified, must report the natural width, which shows
  // the counter fell back to zero.
  h.frame([] { Push{.text = "Open the page again"}.show(); });
  EXPECT_FLOAT_EQ(size_of(h.widgets()[0]).x, view::push_width("Open the page again", PushIcon::Plain));
  Harness j(ImVec2(300, 200));
  j.frame([] {
    view::Justified justified;
    Push{.text = "Open the page again"}.show();
  });
  // A fresh harness drawn under Justified gives the button the whole 300 of available width.
  EXPECT_FLOAT_EQ(size_of(j.widgets()[0]).x, 300);
}

// The fill, border and label colours a button shows in each state.
TEST(Push, LooksByState) {
  Harness h;
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(10, 10));
    Push{.text = "Plain"}.show();
    ImGui::SetCursorPos(ImVec2(10, 50));
    Push{.text = "Quiet", .quiet = true}.show();
    ImGui::SetCursorPos(ImVec2(10, 90));
    {
      view::Emphasised emphasised;
      Push{.text = "Sign in"}.show();
    }
    ImGui::SetCursorPos(ImVec2(10, 130));
    ImGui::BeginDisabled();
    Push{.text = "Try again"}.show();
    ImGui::EndDisabled();
  };
  h.frame(draw);
  ASSERT_TRUE(h.find("Plain") && h.find("Quiet") && h.find("Sign in") && h.find("Try again")) << h.names();
  auto colours = [&](const char* name) { return h.colours(*h.find(name)); };
  using Set = std::set<std::string>;
  // The plain button at rest shows three colours: fill, outline and label.
  EXPECT_EQ(colours("Plain"), (Set{"#484848", "#141414", "#D0D0D0"}));
  EXPECT_EQ(colours("Quiet"), (Set{"#B5B5B5"}));  // no background, grey label
  // Emphasised changes the fill and label but keeps the outline of the plain look.
  EXPECT_EQ(colours("Sign in"), (Set{"#5E5E5E", "#141414", "#E6E6E6"}));
  // Disabled: the inactive look faded by the toolkit's disabled opacity.
  for (const std::string& c : colours("Try again")) EXPECT_NE(c.find('/'), std::string::npos) << c;
  EXPECT_FALSE(h.find("Try again")->enabled);

  // Hovering a quiet button brings back its frame and a brighter label.
  h.move_mouse(corner(h, "Quiet"));
  h.frame(draw);
  ASSERT_NE(h.find("Quiet"), nullptr) << h.names();
  EXPECT_TRUE(h.find("Quiet")->hovered);
  EXPECT_EQ(colours("Quiet"), (Set{"#5A5A5A", "#141414", "#E6E6E6"}));

  h.move_mouse(corner(h, "Plain"));
  h.mouse_button(true);
  // Two frames are drawn with the button down before the held look is checked.
  h.frame(draw);
  h.frame(draw);
  ASSERT_NE(h.find("Plain"), nullptr) << h.names();
  EXPECT_EQ(colours("Plain"), (Set{"#3C3C3C", "#9A9A9A", "#E6E6E6"}));
  // The button is released so that later steps start with nothing held.
  h.mouse_button(false);
  h.frame(draw);

  // Over a disabled button nothing reacts.
  h.move_mouse(corner(h, "Try again"));
  h.frame(draw);
  ASSERT_NE(h.find("Try again"), nullptr) << h.names();
  EXPECT_FALSE(h.find("Try again")->hovered);
}

TEST(Push, KeyboardFocusDrawsAGreyBorderAndTheQuietButtonItsFrame) {
  Harness h;
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(10, 10));
    Push{.text = "Remove point 1", .min_width = 24, .icon = PushIcon::Cross, .quiet = true,
         .icon_only = true}
        .show();
  };
  h.frame(draw);
  // Tab is pressed and released over separate frames, which moves keyboard focus to the only
  // button.
  h.key(ImGuiKey_Tab, true);
  h.frame(draw);
  h.key(ImGuiKey_Tab, false);
  h.frame(draw);
  h.frame(draw);
  const view::WidgetInfo* w = h.find("Remove point 1");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->focused);
  // Focused but not hovered: the resting fill and label, the same as Plain's at rest, framed by
  // the focus border.
  EXPECT_EQ(h.colours(*w), (std::set<std::string>{"#484848", "#9A9A9A", "#D0D0D0"}));

  // A click is no keyboard focus.
  Harness m;
  m.frame(draw);
  // A mouse click gives no keyboard focus, so once the pointer leaves, the quiet button shows only
  // its grey label.
  m.click("Remove point 1", draw);
  m.move_mouse(ImVec2(300, 300));
  m.frame(draw);
  ASSERT_NE(m.find("Remove point 1"), nullptr) << m.names();
  EXPECT_FALSE(m.find("Remove point 1")->focused);
  EXPECT_EQ(m.colours(*m.find("Remove point 1")), std::set<std::string>{"#B5B5B5"});
}

TEST(Push, ClickedByNameOnceAndNeverWhenDisabled) {
  Harness h;
  std::vector<std::string> clicked;
  bool enabled = true;
  auto draw = [&] {
    if (Push{.text = "Send"}.show().clicked) clicked.push_back("Send");
    ImGui::BeginDisabled(!enabled);
    if (Push{.text = "Stop"}.show().clicked) clicked.push_back("Stop");
    ImGui::EndDisabled();
  };
  h.frame(draw);
  ASSERT_TRUE(h.click("Send", draw)) << h.names();
  EXPECT_EQ(clicked, std::vector<std::string>{"Send"});
  // clicked holds for one frame only: the next plain frame adds nothing.
  h.frame(draw);
  EXPECT_EQ(clicked.size(), 1u);

  enabled = false;
  h.frame(draw);
  // The disabled button is still found by name, so click reports true, yet show never returns
  // clicked.
  ASSERT_TRUE(h.click("Stop", draw));
  EXPECT_EQ(clicked.size(), 1u);
  enabled = true;
  h.frame(draw);
  ASSERT_TRUE(h.click("Stop", draw));
  EXPECT_EQ(clicked, (std::vector<std::string>{"Send", "Stop"}));
  // click reports false for a name that no recorded widget has.
  EXPECT_FALSE(h.click("Cancel", draw));
}

}  // namespace
