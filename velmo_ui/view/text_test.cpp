/*
 * Checks the text functions against exact strings. `prose` and `typeset` are checked on their own;
 * fitting, wrapping and labels are checked inside a `Harness` frame. Widths come from `text_width`
 * of the expected pieces rather than fixed numbers, so the expectations hold whatever the font's
 * metrics. The label test reads back the recorded widgets' boxes and colours.
 */
#include "velmo_ui/view/text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;

// Each input goes through `prose` and is compared byte for byte with its output; the input is
// printed so a failure names its case.
TEST(Prose, QuotesApostrophesAndMinusSigns) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"Warmer\" please", "\u201CWarmer\u201D please"},      // opens at the start, closes after a letter
      {"(\"this\")", "(\u201Cthis\u201D)"},                    // opens after "("
      {"it's 'fine'", "it\u2019s \u2018fine\u2019"},            // apostrophe between letters closes
      {"a - b", "a - b"},                                      // a hyphen between spaces stays
      {"set -5 and (-0.3)", "set \u22125 and (\u22120.3)"},    // before a digit after space or "("
      {"-7 at the start", "\u22127 at the start"},             // the start counts as a space
      {"x-1, re-done, -a", "x-1, re-done, -a"},                // after a letter, or before no digit
      {"tab\t\"q\"", "tab\t\u201Cq\u201D"},                    // any white space opens
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(view::prose(c.in), c.out) << c.in;
}

TEST(Typeset, TheTrailingListBreaksOnlyAfterItsCommas) {
  // "+300" keeps its plus, since `prose` changes only hyphens, while "-4" after a space becomes a
  // minus. The spaces inside each item become no-break spaces, and ", " stays as it is.
  EXPECT_EQ(view::typeset("Warmer (Temperature +300 K, Tint -4)"),
            "Warmer (Temperature\u00A0+300\u00A0K, Tint\u00A0\u22124)");
  // Only the last parenthesised part, and prose applies first.
  EXPECT_EQ(view::typeset("a (b c) then \"d\" (e f)"),
            "a (b c) then \u201Cd\u201D (e\u00A0f)");
  // A last "(" with no ")" after it: prose only.
  EXPECT_EQ(view::typeset("x (a b) y (c d"), "x (a b) y (c d");
  // With no parentheses the text only goes through `prose`, which changes nothing here.
  EXPECT_EQ(view::typeset("no list at all"), "no list at all");
}

// Each width is just below that of a candidate cut, so each expectation fixes which candidate is
// the first to fit.
TEST(Fit, ShortensByWholeWordsAndKeepsQuotesBalanced) {
  Harness h;
  h.frame([] {
    const theme::Font f = theme::SMALL;
    const std::string s = "Brighter, warmer, contrast";
    const float whole = view::text_width(s, f);
    const float two = view::text_width("Brighter, warmer\u2026", f);
    const float one = view::text_width("Brighter\u2026", f);
    const float dots = view::text_width("\u2026", f);

    EXPECT_EQ(view::fit_one_line(s, f, whole), s);
    // One point less rules out the whole text. The first candidate, "Brighter, warmer" with its
    // trailing comma stripped, then fits.
    EXPECT_EQ(view::fit_one_line(s, f, whole - 1), "Brighter, warmer\u2026");  // no comma before …
    // Half a point less than "Brighter, warmer…" forces the next candidate.
    EXPECT_EQ(view::fit_one_line(s, f, two - 0.5f), "Brighter\u2026");
    EXPECT_EQ(view::fit_one_line(s, f, one - 0.5f), "\u2026");
    // One word cannot be shortened to part of itself, so only the ellipsis remains, even with room
    // to spare.
    EXPECT_EQ(view::fit_one_line("Unbreakable", f, dots + 1), "\u2026");
    // A zero width still returns the ellipsis, though it is wider than that.
    EXPECT_EQ(view::fit_one_line(s, f, 0), "\u2026");

    const std::string quoted = "\u201CMake the sky a deeper blue\u201D";
    EXPECT_EQ(view::fit_quoted(quoted, f, view::text_width(quoted, f)), quoted);
    const std::string cut = view::fit_quoted(quoted, f, view::text_width(quoted, f) - 2);
    // Two points less drops "blue" and the closing quote; the quote is added back after the
    // ellipsis.
    EXPECT_EQ(cut, "\u201CMake the sky a deeper\u2026\u201D");
    EXPECT_LE(view::text_width(cut, f), view::text_width(quoted, f) - 2);
    // A cut that keeps the closing quote needs no other.
    EXPECT_EQ(view::fit_quoted("say \u201Cyes\u201D to it all", f,
                               view::text_width("say \u201Cyes\u201D to\u2026\u201D", f)),
              "say \u201Cyes\u201D to\u2026");
  });
}

// Turns the byte ranges from `wrap_lines` back into strings, so the expectations read as text.
std::vector<std::string> lines_of(const std::string& s, theme::Font f, float width) {
  std::vector<std::string> out;
  for (const view::Line& l : view::wrap_lines(s, f, width)) out.push_back(s.substr(l.begin, l.end - l.begin));
  return out;
}

TEST(Wrap, BreaksAfterSpacesNeverInsideNoBreakItems) {
  Harness h;
  h.frame([] {
    const theme::Font f{12, theme::Family::Proportional};
    const std::string s = view::typeset("Lifted (Exposure +0.35, Temperature -300 K, Vibrance +12)");
    // One point more than the wider of the first two expected lines. So "Temperature" cannot join
    // the first line, and "Vibrance" cannot join the second.
    const float w = std::max(view::text_width("Lifted (Exposure\u00A0+0.35,", f),
                             view::text_width("Temperature\u00A0\u2212300\u00A0K,", f)) + 1;
    EXPECT_EQ(lines_of(s, f, w),
              (std::vector<std::string>{"Lifted (Exposure\u00A0+0.35, ",
                                        "Temperature\u00A0\u2212300\u00A0K, ",
                                        "Vibrance\u00A0+12)"}));
    // Newlines always break; an overlong word breaks where it must; a hyphen is a break.
    EXPECT_EQ(lines_of("one\ntwo", f, 1000), (std::vector<std::string>{"one", "two"}));
    // No break opportunity exists, so each line breaks at the first character that does not fit.
    EXPECT_EQ(lines_of("aaaaaaaa", f, view::text_width("aaaa", f)),
              (std::vector<std::string>{"aaaa", "aaaa"}));
    // "well-kn" fits but the "o" does not, and the latest break opportunity is after the hyphen.
    EXPECT_EQ(lines_of("well-known", f, view::text_width("well-kn", f)),
              (std::vector<std::string>{"well-", "known"}));
    // An empty text still gives one empty line.
    EXPECT_EQ(lines_of("", f, 10), (std::vector<std::string>{""}));
  });
}

TEST(Wrap, ChineseAndJapaneseBreakBetweenCharacters) {
  Harness h;
  const std::string s = "空を青くして";
  auto draw = [&] { view::label(view::text(s, theme::BODY, 0xFFFFFFFF)); };
  h.frame(draw);  // glyphs come from the fallback face after this frame
  h.frame([&] {
    const float w = view::text_width("空を青", theme::BODY);
    // Half a point more than three characters: the fourth does not fit, and the break falls just
    // before it.
    EXPECT_EQ(lines_of(s, theme::BODY, w + 0.5f), (std::vector<std::string>{"空を青", "くして"}));
  });
}

TEST(Labels, WrappedTextTakesItsLineHeightPerLine) {
  Harness h(ImVec2(300, 400));
  const std::string s = "Sign in to start editing. New to Velmo? Sign up first.";
  h.frame([&] {
    ImGui::SetCursorPos(ImVec2(0, 0));
    // A label stays on one line however long the text is, so its box is exactly one 19-point row.
    view::label(view::text(s, theme::BODY, theme::rgb(0xD0D0D0)).with_line_height(19));
    // The 150-wide child makes the same text wrap.
    ImGui::BeginChild("narrow", ImVec2(150, 300));
    view::wrapped(view::text(s, theme::BODY, theme::rgb(0xD0D0D0)).with_line_height(19));
    ImGui::EndChild();
  });
  std::vector<const velmo_ui::view::WidgetInfo*> found;
  // Both items are recorded under the full text as their name.
  for (const auto& w : h.widgets()) if (w.name == s) found.push_back(&w);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_FLOAT_EQ(found[0]->max.y - found[0]->min.y, 19);  // one line
  const float height = found[1]->max.y - found[1]->min.y;
  EXPECT_GE(height, 3 * 19.0f);
  // The height is a whole number of 19-point rows, and at least three.
  EXPECT_FLOAT_EQ(std::fmod(height, 19.0f), 0);
  EXPECT_LE(found[1]->max.x - found[1]->min.x, 150);
  EXPECT_TRUE(h.colours(*found[0]).count("#D0D0D0"));
}

}  // namespace
