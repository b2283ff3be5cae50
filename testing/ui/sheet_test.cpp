#include "testing/ui/sheet.h"

#include <gtest/gtest.h>

#include "testing/ui/harness.h"

namespace {

using namespace velmo::testing::ui;

// The sheet the screenshot shows fits its picture, and its buttons answer to their names.
TEST(Sheet, FitsItsPictureAndItsButtonsAnswer) {
  Harness h(ImVec2(SHEET_WIDTH, SHEET_HEIGHT));
  std::vector<std::string> clicked;
  auto draw = [&] { draw_sheet(clicked); };
  h.frame(draw);
  h.frame(draw);
  ASSERT_FALSE(h.widgets().empty());
  for (const auto& w : h.widgets()) {
    EXPECT_LE(w.max.y, SHEET_HEIGHT - 16) << w.name;
    EXPECT_LE(w.max.x, SHEET_WIDTH - 12) << w.name;
  }
  ASSERT_TRUE(h.click("Download", draw));
  ASSERT_TRUE(h.click("Try again", draw));  // the first of that name is the disabled one
  ASSERT_NE(h.find("Try again"), nullptr) << h.names();
  EXPECT_FALSE(h.find("Try again")->enabled);
  EXPECT_EQ(clicked, (std::vector<std::string>{"Download"}));
}

}  // namespace
