/*
 * Checks the reading helpers against the harness's toolkit frames. reading_cells and measure_words
 * are compared with exact strings. The sentence is wrapped at two widths to show where lines may
 * break. list_layout's edges are derived from the same probe widths it measures. measure_row is
 * drawn with decoded grey images and one missing file, and the harness's recorded items are
 * checked for line placement. The last test covers the point-count texts and the choice of the
 * widest one that fits.
 */
#include "velmo_ui/view/measure.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/rows.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using velmo_core::measure::Reading;

// Every reading has sRGB 250 251 249. Spread and gamut edge default to 0 unless given.
Reading reading(std::string label, double l, double a, double b, double spread = 0,
                double gamut = 0) {
  Reading r;
  r.label = std::move(label);
  r.lab = {l, a, b};
  r.srgb = {250, 251, 249};
  r.spread = spread;
  r.gamut_edge = gamut;
  return r;
}

TEST(Readings, CellsOfAReading) {
  using Cells = view::ReadingCells;
  // Covers label stripping, the minus sign, a trailing note, an empty "()" that yields no note,
  // and empty text that yields no groups.
  const struct {
    std::string text;
    Cells cells;
  } cases[] = {
      {"point 1: L 96 a -3 b 1, sRGB 250 251 249",
       {{{"L", {"96"}}, {"a", {"\u22123"}}, {"b", {"1"}}, {"sRGB", {"250", "251", "249"}}}, ""}},
      {"point 2: L 50 a 0 b 0, sRGB 1 2 3 (uneven, beyond sRGB)",
       {{{"L", {"50"}}, {"a", {"0"}}, {"b", {"0"}}, {"sRGB", {"1", "2", "3"}}}, "uneven, beyond sRGB"}},
      {"L 7 ()", {{{"L", {"7"}}}, ""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(view::reading_cells(c.text), c.cells) << c.text;
}

TEST(Readings, SentenceBreaksOnlyBetweenReadings) {
  const std::vector<velmo_core::agent::log::Measurement> two = {
      {reading("point 1", 96, -3, 1), "c1.jpg"}, {reading("point 2", 40, 2, 5), "c2.jpg"}};
  const std::string nb = "\u00A0";
  // Spaces inside each reading become no-break spaces, while "; " keeps a plain space between the
  // readings.
  EXPECT_EQ(view::measure_words(two, true),
            "Your point" + nb + "1:" + nb + "L" + nb + "96" + nb + "a" + nb + "-3" + nb + "b" + nb +
                "1," + nb + "sRGB" + nb + "250" + nb + "251" + nb + "249; point" + nb + "2:" + nb +
                "L" + nb + "40" + nb + "a" + nb + "2" + nb + "b" + nb + "5," + nb + "sRGB" + nb +
                "250" + nb + "251" + nb + "249");
  EXPECT_EQ(view::measure_words({}, false), "Measured ");
}

// The lines of a measurement line as its mark line wraps them in a column that wide.
std::vector<std::string> mark_lines(const std::string& words, float column) {
  // Wraps at the column less 16, in the 12-point proportional font.
  const std::string s = view::typeset(view::mark_text(words));
  std::vector<std::string> out;
  for (const view::Line& l : view::wrap_lines(s, {12, theme::Family::Proportional}, column - 16)) {
    out.push_back(s.substr(l.begin, l.end - l.begin));
  }
  return out;
}

TEST(Readings, ALineBreaksBetweenReadingsAndALongOneAtItsOwnSpaces) {
  Harness h;
  const std::string nb = "\u00A0";
  const std::vector<velmo_core::agent::log::Measurement> two = {
      {reading("point 1", 96, -3, 1, 9, 0.2), "c1.jpg"}, {reading("point 2", 40, 2, 5), "c2.jpg"}};
  // Widths are measured inside a harness frame.
  h.frame([&] {
    // Room for each reading: the break comes only between them.
    const std::vector<std::string> wide = mark_lines(view::measure_words(two, true), 440);
    // At 440 each reading fits on its own line, so the only break falls after "; ".
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].rfind("Your point" + nb + "1:", 0), 0u) << wide[0];
    EXPECT_TRUE(wide[0].ends_with("; ")) << wide[0];
    EXPECT_EQ(wide[1].rfind("point" + nb + "2:", 0), 0u) << wide[1];
    // The default docked width (340): the first reading alone is wider than the column and
    // breaks at its own spaces, never inside a word; the second stays whole.
    const std::vector<std::string> docked = mark_lines(view::measure_words(two, true), 340 - 24);
    ASSERT_GT(docked.size(), 2u);
    std::string joined;
    // Every line but the last must end at a plain or no-break space. No line may start with ")" or
    // ";", so punctuation stays with its word.
    for (std::size_t i = 0; i + 1 < docked.size(); ++i) {
      const std::string& line = docked[i];
      const bool at_space = line.back() == ' ' || line.ends_with(nb);
      EXPECT_TRUE(at_space) << "a word broken after \"" << line << "\"";
      EXPECT_NE(docked[i + 1].front(), ')') << docked[i + 1];
      EXPECT_NE(docked[i + 1].front(), ';') << docked[i + 1];
    }
    for (const std::string& line : docked) joined += line;
    // Joining the lines gives back the whole typeset sentence, so wrapping loses nothing.
    EXPECT_EQ(joined, view::typeset(view::measure_words(two, true)));
    // Dropping the five bytes of "Your " leaves the second reading alone, which must end the last
    // line unbroken.
    const std::string second = view::typeset(view::measure_words({two[1]}, true)).substr(5);
    EXPECT_TRUE(docked.back().ends_with(second)) << docked.back();
  });
}

TEST(Readings, TableColumnsFitOrTakeTheNarrowGap) {
  Harness h;
  const std::vector<Reading> marks = {reading("point 1", 96, -3, 1, 9),
                                      reading("point 2", 5, -40, 12)};
  view::ListLayout wide, narrow, none;
  float probe_a = 0, probe_l = 0, six = 0;
  h.frame([&] {
    // At 400 the table fits with gap 16. At 200 it takes the narrow gap of 12.
    wide = view::list_layout(marks, 400);
    narrow = view::list_layout(marks, 200);
    none = view::list_layout({}, 400);
    const theme::Font f{12, theme::Family::Proportional};
    probe_a = view::text_width("\u221200", f);
    probe_l = view::text_width("100", f);
    six = view::text_width("6", f);
  });
  EXPECT_FLOAT_EQ(wide.gap, 16);
  EXPECT_FLOAT_EQ(narrow.gap, 12);
  ASSERT_EQ(wide.columns.size(), 4u);
  // "L" alone, "a" and "b" 8 apart, the three sRGB numbers as one block.
  const float x0 = six + 30;
  EXPECT_FLOAT_EQ(wide.columns[0].right_edges[0], x0 + probe_l);
  EXPECT_FLOAT_EQ(wide.columns[1].right_edges[0], x0 + probe_l + 8 + probe_a);
  EXPECT_FLOAT_EQ(wide.columns[2].right_edges[0], x0 + probe_l + 8 + probe_a + 8 + probe_a);
  EXPECT_EQ(wide.columns[3].right_edges.size(), 3u);
  EXPECT_FLOAT_EQ(narrow.columns[2].right_edges[0], wide.columns[2].right_edges[0]);
  // Only the block gap before sRGB differs between the two widths: 16 − 12 = 4. Earlier columns
  // are unchanged.
  EXPECT_FLOAT_EQ(wide.columns[3].right_edges[0] - narrow.columns[3].right_edges[0], 4);
  EXPECT_FLOAT_EQ(wide.note_x, wide.columns[3].right_edges.back() + 16);
  EXPECT_TRUE(none.columns.empty());
  h.frame([&] { view::list_header(none); });
  // A header for an empty layout paints no names, so only the background colour shows.
  EXPECT_TRUE(h.colours(ImVec2(0, 0), ImVec2(560, 24)).size() <= 1);  // only the background
}

// The thumbnails under a measurement: the render and each close-up 96 high, in lines that wrap,
// every piece centred in its line's height; a close-up that cannot be had says so, centred too.
TEST(Readings, TheThumbnailRowCentresEveryPieceInItsLine) {
  // The render is 300×200, so it is 144 wide at 96 high. Each close-up is 32×64, so 48 wide.
  // "/chat/missing.jpg" is left undecoded.
  std::map<std::string, view::Pixels> decoded;
  auto grey = [](std::uint32_t w, std::uint32_t h) {
    return view::Pixels{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 128)};
  };
  decoded["/chat/render.jpg"] = grey(300, 200);
  decoded["/chat/c1.jpg"] = grey(32, 64);
  decoded["/chat/c3.jpg"] = grey(32, 64);
  view::Textures textures(std::make_shared<velmo::testing::ui::NumberedTextures>());
  const view::RowContext ctx{[&](const std::string& p) -> const view::Pixels* {
                               auto it = decoded.find(p);
                               return it == decoded.end() ? nullptr : &it->second;
                             },
                             &textures};
  const std::vector<velmo_core::agent::log::Measurement> readings = {
      {reading("spot 1", 50, 0, 0), "/chat/c1.jpg"},
      {reading("spot 2", 50, 0, 0), "/chat/missing.jpg"},
      {reading("spot 3", 50, 0, 0), "/chat/c3.jpg"}};
  view::Actions actions;
  float below = 0;
  auto draw = [&] {
    // The row starts at y 10, which the expected line tops build on.
    ImGui::SetCursorScreenPos(ImVec2(0, 10));
    view::measure_row(std::string("/chat/render.jpg"), readings, false, ctx, actions);
    below = ImGui::GetItemRectMax().y;
  };
  // All four on one line 440 wide; 240 wide, the missing close-up starts a second line, 8 under
  // the first.
  const struct {
    float width;
    float second_line;  // the top of the line of the missing close-up and close-up 3
  } cases[] = {{440, 10}, {240, 10 + 96 + 8}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.width);
    Harness h(ImVec2(k.width, 400));
    // Each case draws two frames before the harness's items are read.
    h.frame(draw);
    h.frame(draw);
    const auto* render = h.find("render.jpg");
    const auto* c1 = h.find("c1.jpg");
    const auto* c3 = h.find("c3.jpg");
    const auto* missing = h.find("(image not available)");
    ASSERT_TRUE(render && c1 && c3 && missing) << h.names();
    EXPECT_FLOAT_EQ(render->min.y, 10);
    EXPECT_FLOAT_EQ(render->max.y - render->min.y, 96);
    EXPECT_FLOAT_EQ(c1->min.y, 10);
    EXPECT_FLOAT_EQ(c3->min.y, k.second_line);
    // The missing text is centred in its 96-high line. The floor in measure_row allows up to a
    // pixel of offset.
    EXPECT_NEAR((missing->min.y + missing->max.y) / 2, k.second_line + 48, 1);
    EXPECT_LT(missing->max.x, c3->min.x);
    // The row's bottom comes from the item measure_row submits last, one full line below the
    // second line's top.
    EXPECT_FLOAT_EQ(below, k.second_line + 96);
  }
}

TEST(Points, CountTextsAndTheWidestThatFits) {
  EXPECT_EQ(view::points_words(1, "marked"), "1 marked point");
  EXPECT_EQ(view::points_words(3), "3 points");
  EXPECT_EQ(view::points_choices(0), std::vector<std::string>{"Mark points"});
  EXPECT_EQ(view::points_choices(1), (std::vector<std::string>{
                                         "1 marked point goes with your next message",
                                         "1 marked point"}));
  EXPECT_EQ(view::points_choices(3)[0], "3 marked points go with your next message");
  Harness h;
  h.frame([&] {
    const std::vector<std::string> c = view::points_choices(2);
    // widest_fitting returns the first choice that fits. When none fits it returns the last
    // choice, and an empty list gives an empty string.
    EXPECT_EQ(view::widest_fitting(c, theme::BUTTON, 1000), c[0]);
    EXPECT_EQ(view::widest_fitting(c, theme::BUTTON, 1), c[1]);  // the last, never nothing
    EXPECT_EQ(view::widest_fitting({}, theme::BUTTON, 100), "");
  });
}

}  // namespace
