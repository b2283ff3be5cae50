#include "velmo_ui/view/rows.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "testing/ui/chat_fixture.h"
#include "testing/ui/harness.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/transcript.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Action;
namespace rows = view::rows;

using Maker = velmo::testing::ui::NumberedTextures;

// The worker's decoded images and the view's texture cache.
struct Images {
  std::map<std::string, view::Pixels> decoded;
  std::shared_ptr<Maker> maker = std::make_shared<Maker>();
  view::Textures textures{maker};
  view::RowContext ctx() {
    return {[this](const std::string& p) -> const view::Pixels* {
              auto it = decoded.find(p);
              return it == decoded.end() ? nullptr : &it->second;
            },
            &textures};
  }
};

view::Pixels grey(std::uint32_t w, std::uint32_t h) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 128)};
}

TEST(Rows, AThumbnailThatCannotBeHadSaysSoUntilTheWorkerDeliversIt) {
  velmo::testing::TempDir dir;
  const std::string broken = dir / "broken.jpg";
  std::ofstream(broken) << "not a jpeg";
  Images images;
  view::Actions actions;
  Harness h(ImVec2(400, 400));
  const view::RowItem item = rows::Image{broken, "The photo now"};
  auto draw = [&] { view::row(item, images.ctx(), actions); };
  h.frame(draw);
  h.frame(draw);
  EXPECT_NE(h.find("(image not available)"), nullptr) << h.names();
  EXPECT_NE(h.find("The photo now"), nullptr);  // the caption is drawn all the same
  ASSERT_TRUE(images.textures.files.count(broken));
  EXPECT_FALSE(images.textures.files[broken].has_value());  // not decoded again every frame

  images.decoded[broken] = grey(300, 200);
  h.frame(draw);
  const view::WidgetInfo* thumb = h.find("broken.jpg");
  ASSERT_NE(thumb, nullptr) << h.names();
  EXPECT_FLOAT_EQ(thumb->max.y - thumb->min.y, 140);
  EXPECT_FLOAT_EQ(thumb->max.x - thumb->min.x, 210);
  EXPECT_EQ(h.find("(image not available)"), nullptr);

  ASSERT_TRUE(h.click("broken.jpg", draw));
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(actions[0].is<Action::OpenViewer>());
  EXPECT_EQ(actions[0].get<Action::OpenViewer>()->path, broken);

  // The keyboard opens it too: Tab brings the focus to it, which its outline shows as a button's
  // focus border does, and Space opens it.
  actions.clear();
  h.mouse_away();
  for (int i = 0; i < 3; ++i) h.frame(draw);
  EXPECT_FALSE(h.find("broken.jpg")->focused);
  EXPECT_FALSE(h.colours(*h.find("broken.jpg")).count("#9A9A9A"));
  for (ImGuiKey k : {ImGuiKey_Tab, ImGuiKey_Space}) {
    h.key(k, true);
    h.key(k, false);
    for (int i = 0; i < 3; ++i) h.frame(draw);
    if (k == ImGuiKey_Tab) {
      ASSERT_TRUE(h.find("broken.jpg")->focused);
      EXPECT_TRUE(h.colours(*h.find("broken.jpg")).count("#9A9A9A")) << "no focus outline";
      EXPECT_FALSE(h.colours(*h.find("broken.jpg")).count("#808080"));
    }
  }
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(actions[0].is<Action::OpenViewer>());
}

TEST(Rows, AFileIsDecodedOnceAndAPanoramaFitsTheColumn) {
  velmo::testing::TempDir dir;
  const std::string pano = dir / "pano.jpg";
  std::ofstream(pano, std::ios::binary)
      << velmo::testing::images::jpeg(velmo::testing::images::picture(400, 100));
  Images images;
  view::Actions actions;
  Harness h(ImVec2(300, 400));
  auto draw = [&] { view::thumb_sized(pano, images.ctx(), actions, 140); };
  h.frame(draw);
  h.frame(draw);
  EXPECT_EQ(images.maker->made, 1);
  const view::WidgetInfo* t = h.find("pano.jpg");
  ASSERT_NE(t, nullptr) << h.names();
  EXPECT_FLOAT_EQ(t->max.x - t->min.x, 300);
  EXPECT_FLOAT_EQ(t->max.y - t->min.y, 75);
}

TEST(Rows, TextsOfRows) {
  EXPECT_EQ(view::mark_text("Applied Warmer."), "Applied Warmer");
  EXPECT_EQ(view::mark_text("Stopped..."), "Stopped...");
  EXPECT_EQ(view::mark_text("Wait\u2026"), "Wait\u2026");
  EXPECT_EQ(view::mark_text("."), "");

  Images images;
  view::Actions actions;
  Harness h(ImVec2(400, 400));
  // Paragraphs: blank pieces are skipped, the rest 4 apart.
  const view::RowItem answer = rows::Assistant{"First.\n\n\n\nSecond."};
  h.frame([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));  // as in the chat's column
    view::row(answer, images.ctx(), actions);
    ImGui::PopStyleVar();
  });
  ASSERT_EQ(h.widgets().size(), 2u) << h.names();
  EXPECT_FLOAT_EQ(h.widgets()[1].min.y - h.widgets()[0].max.y, 4);
  const view::RowItem blank = rows::Assistant{" \n\n  \n\n"};
  h.frame([&] { view::row(blank, images.ctx(), actions); });
  EXPECT_TRUE(h.widgets().empty()) << h.names();

  // The bubble wraps at 0.85 of the width less 24: 316 of text in 400.
  const view::RowItem message = rows::Photographer{std::string(60, 'w') + " " + std::string(60, 'w')};
  h.frame([&] { view::row(message, images.ctx(), actions); });
  ASSERT_EQ(h.widgets().size(), 1u);
  EXPECT_LE(h.widgets()[0].max.x - h.widgets()[0].min.x, 316);
  EXPECT_GT(h.widgets()[0].max.x - h.widgets()[0].min.x, 250);
}

TEST(Transcript, GapsByTheKindsOfNeighbouringRows) {
  const view::RowItem tool = rows::Tool{"Applied Warmer", true};
  const view::RowItem notice = rows::Notice{"Stopped"};
  const view::RowItem message = rows::Photographer{"Warmer"};
  const view::RowItem image = rows::Image{"a.jpg", "The photo now"};
  const view::RowItem pointed = rows::Measured{{}, std::nullopt, true};
  const view::RowItem unpointed = rows::Measured{{}, std::nullopt, false};
  const view::RowItem answer = rows::Assistant{"Done."};
  const struct {
    const view::RowItem* before;
    const view::RowItem* item;
    float gap;
  } cases[] = {
      {nullptr, &message, 0},      {&answer, &tool, 6.5f},    {&message, &tool, 9.5f},
      {&tool, &tool, 0},           {&notice, &tool, 0},       {&image, &message, 23.5f},
      {&message, &image, 12},      {&message, &pointed, 1.5f}, {&message, &unpointed, 9.5f},
      {&answer, &message, 21},     {&tool, &answer, 6},
  };
  for (const auto& c : cases) {
    const int prev = c.before == nullptr ? view::CLASS_NONE : view::row_class(*c.before);
    EXPECT_FLOAT_EQ(view::gap_before(prev, *c.item), c.gap) << c.item->index();
  }
  EXPECT_FLOAT_EQ(view::gap_before_error(view::CLASS_NONE), 0);
  EXPECT_FLOAT_EQ(view::gap_before_error(view::row_class(tool)), 8.5f);
}

TEST(Transcript, ErrorRowsAtTheirPlacesAndOnlyVisibleRowsLaidOut) {
  std::vector<view::RowItem> items;
  for (int i = 0; i < 3; ++i) items.push_back(rows::Photographer{"message " + std::to_string(i)});
  std::vector<view::ErrorRowInput> errors = {{.text = "after the last", .link = std::nullopt, .at = 3},
                                            {.text = "before item 2", .link = std::nullopt, .at = 2}};
  Images images;
  view::Actions actions;
  view::TranscriptView transcript;
  Harness h(ImVec2(400, 600));
  auto draw = [&] {
    transcript.draw({.items = &items, .errors = &errors, .photo_open = true}, images.ctx(),
                    actions);
  };
  h.frame(draw);
  std::vector<std::string> names;
  for (const auto& w : h.widgets()) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"message 0", "message 1", "before item 2",
                                             "message 2", "after the last"}));

  // A long chat: after the first frame only the rows in view are laid out.
  items.clear();
  errors.clear();
  for (int i = 0; i < 2000; ++i) {
    items.push_back(rows::Assistant{"An answer of a few words, number " + std::to_string(i)});
    items.push_back(rows::Tool{"Applied Exposure +0.3", true});
  }
  h.frame(draw);
  EXPECT_EQ(transcript.rows_drawn() + transcript.rows_measured(), items.size());
  EXPECT_LT(transcript.rows_drawn(), 40u);  // the rest measured out of sight, drawing nothing
  h.frame(draw);
  h.frame(draw);
  EXPECT_LT(transcript.rows_drawn(), 40u);
  EXPECT_EQ(transcript.rows_measured(), 0u);
  // Stuck to the end: the last row is in view.
  EXPECT_NE(h.find("Applied Exposure +0.3"), nullptr);
  EXPECT_NE(h.find("An answer of a few words, number 1999"), nullptr) << h.names();
}

// A row measured out of sight keeps its height while its text and the width stay; a character
// outside the baked ranges is drawn with the stand-in glyph until the atlas is rebuilt with it, so
// a row measured before that rebuild is measured again after it: the same chat, laid out by a view
// that met it before the rebuild and by one that met it after, is equally long.
TEST(Transcript, RowsMeasuredBeforeTheFontsTookTheirCharactersAreMeasuredAgain) {
  velmo_ui::theme::Fonts fonts;  // of its own: the shared set may hold the arrow already
  std::string arrows;
  for (int i = 0; i < 300; ++i) arrows += "\u2192 ";
  std::vector<view::RowItem> items = {rows::Tool{arrows, true}};
  for (int i = 0; i < 40; ++i) items.push_back(rows::Photographer{"message " + std::to_string(i)});
  std::vector<view::ErrorRowInput> errors;
  Images images;
  view::Actions actions;
  Harness h(ImVec2(400, 300), &fonts);
  auto length = [&](view::TranscriptView& transcript) {
    float max = 0;
    for (int i = 0; i < 4; ++i) {
      h.frame([&] {
        transcript.draw({.items = &items, .errors = &errors, .photo_open = true}, images.ctx(), actions);
        max = ImGui::GetScrollMaxY();
      });
    }
    return max;
  };
  const int builds = fonts.builds();
  view::TranscriptView before;
  const float met_before = length(before);
  ASSERT_GT(fonts.builds(), builds);  // the arrow came in after the first frame
  view::TranscriptView after;
  EXPECT_FLOAT_EQ(met_before, length(after));
}

TEST(Transcript, WelcomeOnlyInAnEmptyChatWithAPhoto) {
  std::vector<view::RowItem> items;
  std::vector<view::ErrorRowInput> errors;
  Images images;
  view::Actions actions;
  view::TranscriptView transcript;
  Harness h(ImVec2(480, 700));
  bool photo = true;
  auto draw = [&] {
    transcript.draw({.items = &items, .errors = &errors, .photo_open = photo}, images.ctx(), actions);
  };
  h.frame(draw);
  EXPECT_NE(h.find("Try it in black and white"), nullptr) << h.names();
  photo = false;
  h.frame(draw);
  EXPECT_EQ(h.find("Try it in black and white"), nullptr);
  photo = true;
  errors.push_back({.text = "Lightroom is not answering.", .link = std::nullopt});
  h.frame(draw);
  EXPECT_EQ(h.find("Try it in black and white"), nullptr);
}

TEST(Transcript, AChatHoldingOnlyTheWelcomeShowsItFromItsTop) {
  std::vector<view::RowItem> items;
  std::vector<view::ErrorRowInput> errors;
  Images images;
  view::Actions actions;
  view::TranscriptView transcript;
  Harness h(ImVec2(320, 240));  // lower than the welcome
  auto draw = [&] {
    transcript.draw({.items = &items, .errors = &errors, .photo_open = true}, images.ctx(), actions);
  };
  for (int i = 0; i < 3; ++i) h.frame(draw);
  ASSERT_FALSE(h.widgets().empty());
  EXPECT_FLOAT_EQ(h.widgets().front().min.y, 16) << h.widgets().front().name;  // its first line
}

TEST(Transcript, AnImageGetsItsTextureWhenFirstDrawnNeverWhenMeasured) {
  auto chat = velmo::testing::ui::ChatFixture::long_chat(1000, 100);
  // In the middle, rows of readings with their renders and close-ups.
  auto readings = velmo::testing::ui::ChatFixture::conversation();
  chat.items.insert(chat.items.begin() + 500, readings.items.begin(), readings.items.end());
  chat.images.insert(readings.images.begin(), readings.images.end());
  auto maker = std::make_shared<Maker>();
  view::Textures textures(maker);
  view::Actions actions;
  Harness h(ImVec2(560, 760));
  std::optional<float> scroll_to;
  float max = 0;
  auto draw = [&] {
    view::centred_column([&] {
      chat.transcript.draw({.items = &chat.items, .errors = &chat.errors, .photo_open = true},
                           chat.context(textures), actions);
    });
    max = ImGui::GetScrollMaxY();
    if (scroll_to) ImGui::SetScrollY(*scroll_to);  // as the scroll bar would
    scroll_to.reset();
  };
  // The first frame measures every row and draws the top; the next one shows the end. Only the
  // images drawn on the way get textures.
  h.frame(draw);
  EXPECT_GT(chat.transcript.rows_measured(), 900u);
  h.frame(draw);
  const int opened = maker->made;
  EXPECT_GE(opened, 1);
  EXPECT_LE(opened, 4);
  h.frame(draw);
  EXPECT_EQ(maker->made, opened);
  EXPECT_FALSE(textures.files.count("closeups/1.jpg"));
  EXPECT_FALSE(textures.files.count("closeups/3.jpg"));
  // Scrolled a quarter of the way: the images there get theirs as they come into view, once.
  scroll_to = max / 4;
  h.frame(draw);
  h.frame(draw);
  const int quarter = maker->made;
  EXPECT_GT(quarter, opened);
  EXPECT_LE(quarter, opened + 3);
  h.frame(draw);
  EXPECT_EQ(maker->made, quarter);
}

TEST(Transcript, ScrollsByDraggingItsContentsAndByAnimatedWheelSteps) {
  std::vector<view::RowItem> items;
  for (int i = 0; i < 200; ++i) items.push_back(rows::Assistant{"Answer " + std::to_string(i)});
  std::vector<view::ErrorRowInput> errors;
  Images images;
  view::Actions actions;
  view::TranscriptView transcript;
  Harness h(ImVec2(400, 600));
  float scroll = 0, max = 0;
  auto draw = [&] {
    transcript.draw({.items = &items, .errors = &errors, .photo_open = true}, images.ctx(), actions);
    scroll = ImGui::GetScrollY();
    max = ImGui::GetScrollMaxY();
  };
  for (int i = 0; i < 3; ++i) h.frame(draw);
  ASSERT_GT(max, 1000);
  ASSERT_FLOAT_EQ(scroll, max);  // at the end

  // A wheel step up glides there over a few frames, asking for them, then rests.
  h.move_mouse(ImVec2(200, 300));
  h.wheel(1);
  h.frame(draw);
  h.frame(draw);
  const float first = scroll;
  EXPECT_LT(first, max);
  EXPECT_TRUE(transcript.animating());
  for (int i = 0; i < 30; ++i) h.frame(draw);
  EXPECT_FALSE(transcript.animating());
  const float rest = scroll;
  EXPECT_LT(rest, first);
  EXPECT_GT(rest, max - 300);
  h.frame(draw);
  EXPECT_FLOAT_EQ(scroll, rest);  // it stays there: no longer stuck to the end

  // Dragging the contents down by 100 points shows what lies 100 points above.
  h.mouse_button(true);
  h.frame(draw);
  h.move_mouse(ImVec2(200, 400));
  h.frame(draw);
  h.frame(draw);
  h.mouse_button(false);
  h.frame(draw);
  h.frame(draw);
  EXPECT_NEAR(scroll, rest - 100, 0.5f);
  // Dragged back up past the end: at the end again, and stuck there as rows are added.
  h.mouse_button(true);
  h.frame(draw);
  h.move_mouse(ImVec2(200, 100));
  h.frame(draw);
  h.mouse_button(false);
  h.frame(draw);
  h.frame(draw);
  EXPECT_FLOAT_EQ(scroll, max);
  items.push_back(rows::Assistant{"One more"});
  h.frame(draw);
  h.frame(draw);
  EXPECT_FLOAT_EQ(scroll, max);
  EXPECT_NE(h.find("One more"), nullptr);
}

TEST(Transcript, ItsFloatingBarShowsWhereTheViewIsAndScrollsIt) {
  std::vector<view::RowItem> items;
  for (int i = 0; i < 200; ++i) items.push_back(rows::Assistant{"Answer " + std::to_string(i)});
  std::vector<view::ErrorRowInput> errors;
  Images images;
  view::Actions actions;
  view::TranscriptView transcript;
  Harness h(ImVec2(400, 600));
  float scroll = 0, max = 0;
  auto draw = [&] {
    view::centred_column([&] {
      transcript.draw({.items = &items, .errors = &errors, .photo_open = true}, images.ctx(), actions);
    });
    scroll = ImGui::GetScrollY();
    max = ImGui::GetScrollMaxY();
  };
  auto bar = [&] { return h.find(view::Role::ScrollBar); };
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) h.frame(draw);
  };
  settle();
  ASSERT_FLOAT_EQ(scroll, max);
  ASSERT_NE(bar(), nullptr) << h.names();

  // The handle: as long as the visible share of the contents, at the end of the track while the
  // view is at the end; 4 wide and 3 in from the right edge, beside the text, never over it.
  const float length = 600 * 600 / (max + 600);
  EXPECT_NEAR(bar()->max.y - bar()->min.y, std::max(length, 24.0f), 0.01f);
  EXPECT_FLOAT_EQ(bar()->max.y, 600);
  EXPECT_FLOAT_EQ(bar()->max.x, 397);
  EXPECT_FLOAT_EQ(bar()->max.x - bar()->min.x, 4);
  EXPECT_EQ(h.colours(*bar()), std::set<std::string>{"#626262"});
  for (const auto& w : h.widgets()) {
    if (w.role != view::Role::ScrollBar) {
      EXPECT_LE(w.max.x, 397 - 6) << w.name;
    }
  }

  // Pointed at, it widens to 6 and lights up; dragged up by 100 points, the view goes up by the
  // same share of what scrolls and stays there.
  const float handle = bar()->max.y - bar()->min.y;
  h.move_mouse(ImVec2(396, 590));
  h.frame(draw);
  EXPECT_FLOAT_EQ(bar()->max.x - bar()->min.x, 6);
  EXPECT_EQ(h.colours(*bar()), std::set<std::string>{"#9A9A9A"});
  h.mouse_button(true);
  h.frame(draw);
  h.move_mouse(ImVec2(396, 490));
  h.frame(draw);
  h.mouse_button(false);
  settle();
  EXPECT_NEAR(scroll, max - 100 * max / (600 - handle), 1);
  EXPECT_NEAR(bar()->max.y, 500, 1);
  items.push_back(rows::Assistant{"One more"});
  const float kept = scroll;
  settle();
  EXPECT_FLOAT_EQ(scroll, kept);

  // A press on the track puts the handle's middle there: the middle of the track is the middle
  // of the contents. It starts no drag of the contents.
  h.move_mouse(ImVec2(399, 300));
  h.frame(draw);
  h.mouse_button(true);
  h.frame(draw);
  h.mouse_button(false);
  settle();
  EXPECT_NEAR(scroll, max / 2, 1);

  // Dragged to the bottom and past it: at the end, and stuck there again as rows come.
  h.move_mouse(ImVec2(396, 300));
  h.frame(draw);
  h.mouse_button(true);
  h.frame(draw);
  h.move_mouse(ImVec2(396, 900));
  h.frame(draw);
  h.mouse_button(false);
  settle();
  EXPECT_FLOAT_EQ(scroll, max);
  items.push_back(rows::Assistant{"And another"});
  settle();
  EXPECT_FLOAT_EQ(scroll, max);
  EXPECT_NE(h.find("And another"), nullptr);

  // A transcript that fits shows no bar.
  items.resize(3);
  settle();
  EXPECT_EQ(bar(), nullptr);
}

}  // namespace
