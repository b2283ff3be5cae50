#include "velmo_ui/theme.h"

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using theme::Family;
using velmo::testing::ui::Harness;
using Names = std::vector<std::string>;

const std::string DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The CJK fallback this machine has, if any.
std::string cjk_fallback() {
  for (const auto& group : theme::fallback_fonts()) {
    for (const auto& path : group) {
      if (path.find("CJK") != std::string::npos || path.find("Droid") != std::string::npos) {
        if (access(path.c_str(), R_OK) == 0) return path;
      }
    }
  }
  return {};
}

// The summed coverage of a character's glyph in the atlas texture: zero for a blank glyph.
long ink(theme::Fonts& fonts, theme::Font font, ImWchar c) {
  const ImFontGlyph* g = fonts.get(font)->FindGlyphNoFallback(c);
  if (g == nullptr) return 0;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  fonts.atlas().GetTexDataAsAlpha8(&pixels, &w, &h);
  long sum = 0;
  for (int y = static_cast<int>(g->V0 * h); y < static_cast<int>(g->V1 * h); ++y)
    for (int x = static_cast<int>(g->U0 * w); x < static_cast<int>(g->U1 * w); ++x)
      sum += pixels[y * w + x];
  return sum;
}

TEST(ThemeFonts, FirstReadableFileOfEachGroupBecomesTheNextFallback) {
  theme::Fonts fonts({{"/nonexistent/Arial Unicode.ttf", DEJAVU, DEJAVU_BOLD}, {"/nonexistent/b.ttf"}});
  EXPECT_EQ(fonts.fallback_files(), Names{DEJAVU});
  EXPECT_EQ(fonts.family(Family::Proportional), (Names{"inter-regular", "fallback-0"}));
  EXPECT_EQ(fonts.family(Family::Medium), (Names{"inter-medium", "fallback-0"}));
  EXPECT_EQ(fonts.family(Family::Semibold), (Names{"inter-semibold", "fallback-0"}));
  EXPECT_EQ(fonts.family(Family::Monospace), (Names{"dejavu-sans-mono", "fallback-0"}));
}

TEST(ThemeFonts, EverySizeOfAFaceBakesFromTheSameBytesAndASizeAddedLaterDrawsToo) {
  theme::Fonts fonts({{DEJAVU}});
  Harness h(ImVec2(300, 200), &fonts);
  const theme::Font odd{17, Family::Semibold};
  auto draw = [&] { view::label(view::text("Umbrella ☂", odd, 0xFFFFFFFF)); };
  h.frame(draw);
  h.frame(draw);
  // One copy of each face's bytes, however many sizes draw with it.
  std::set<const void*> bytes;
  for (const ImFontConfig& cfg : fonts.atlas().ConfigData) bytes.insert(cfg.FontData);
  EXPECT_EQ(bytes.size(), fonts.faces().size());
  // A size and characters added after the first build still bake from those bytes: the
  // semibold face's own letters and the fallback's symbols.
  EXPECT_GT(ink(fonts, odd, 'm'), 0);
  EXPECT_GT(ink(fonts, odd, 0x2602), 0);  // ☂, only in the fallback
}

TEST(ThemeFonts, WithoutFallbacksTheFamiliesHoldOnlyTheirOwnFaces) {
  theme::Fonts fonts({{"/nonexistent/a.ttf"}, {}});
  EXPECT_TRUE(fonts.fallback_files().empty());
  EXPECT_EQ(fonts.family(Family::Proportional), Names{"inter-regular"});
  EXPECT_EQ(fonts.family(Family::Semibold), Names{"inter-semibold"});
  // Text outside the faces draws with the replacement glyph, and is tried once, not at every
  // frame.
  Harness h(ImVec2(300, 200), &fonts);
  const int builds = fonts.builds();
  for (int i = 0; i < 3; ++i) h.frame([] { view::label(view::text("空", theme::BODY, 0xFFFFFFFF)); });
  EXPECT_EQ(fonts.builds(), builds + 1);
}

TEST(ThemeFonts, StylesResolveToTheirFacesAtTheirEmSizes) {
  Harness h;
  theme::Fonts& fonts = h.fonts();
  auto face_of = [&](theme::Font f) { return std::string(fonts.get(f)->ConfigData->Name); };
  EXPECT_EQ(face_of(theme::BUTTON), "inter-medium 12");
  EXPECT_EQ(face_of(theme::HEADING), "inter-semibold 14");
  EXPECT_EQ(face_of(theme::BODY), "proportional 13");
  EXPECT_EQ(face_of(theme::SMALL), "proportional 11");
  EXPECT_EQ(face_of(theme::MONOSPACE), "monospace 12");
  // Sizes are em sizes: a line of Inter is about 1.21 em high.
  h.frame([] {
    EXPECT_NEAR(view::line_height(theme::BODY), 13 * 1.21, 0.1);
    EXPECT_NEAR(view::line_height(theme::BUTTON), 12 * 1.21, 0.1);
    // Heavier faces set the same text wider.
    const char* s = "Revert all of Velmo’s steps";
    EXPECT_LT(view::text_width(s, theme::BODY), view::text_width(s, {13, Family::Semibold}));
  });
}

TEST(ThemeFonts, AnUnbakedSizeStandsInScaledUntilTheNextBuild) {
  Harness h;
  float first = 0, later = 0;
  const theme::Font odd{17, Family::Medium};
  h.frame([&] { first = view::text_width("Deepen the blue", odd); });
  h.frame([&] { later = view::text_width("Deepen the blue", odd); });
  EXPECT_GT(first, 0);
  EXPECT_EQ(std::string(h.fonts().get(odd)->ConfigData->Name), "inter-medium 17");
  EXPECT_NEAR(later, first, first * 0.1);
}

TEST(ThemeFonts, ACharacterOutsideTheBakedRangesAppearsAfterTheAtlasIsRebuilt) {
  const std::string cjk = cjk_fallback();
  if (cjk.empty()) GTEST_SKIP() << "no CJK fallback font installed (scripts/setup installs one)";
  theme::Fonts fonts;
  Harness h(ImVec2(400, 200), &fonts);
  const ImWchar sky = 0x7A7A;  // 空
  const std::string text = "夕焼けの空";
  auto draw = [&] { view::label(view::text(text, theme::BODY, theme::rgb(0xD0D0D0))); };

  EXPECT_EQ(fonts.get(theme::BODY)->FindGlyphNoFallback(sky), nullptr);
  const int builds = fonts.builds();
  h.frame(draw);  // drawn with the replacement glyph; the characters are noted
  EXPECT_TRUE(fonts.has_pending());
  h.frame(draw);  // the atlas was rebuilt between the frames
  EXPECT_EQ(fonts.builds(), builds + 1);
  EXPECT_NE(fonts.get(theme::BODY)->FindGlyphNoFallback(sky), nullptr);
  EXPECT_NE(fonts.get(theme::HEADING)->FindGlyphNoFallback(sky), nullptr);
  EXPECT_EQ(fonts.get(theme::BODY)->FindGlyph(sky)->Codepoint, sky);
  EXPECT_GT(ink(fonts, theme::HEADING, sky), 0) << "the ideograph was baked blank";
  // Ideographs are square: five of them are about five em wide.
  ASSERT_NE(h.find(text), nullptr) << h.names();
  EXPECT_NEAR(h.find(text)->max.x - h.find(text)->min.x, 5 * 13, 6);
  h.frame(draw);
  EXPECT_EQ(fonts.builds(), builds + 1);
}

// The font set of a desktop at 192 dpi, shared by the tests (baking takes a while).
theme::Fonts& fonts_at_twice() {
  static theme::Fonts* fonts = new theme::Fonts(theme::fallback_fonts(), 2);
  return *fonts;
}

// What a line of text measures in points, drawn with a font set.
struct Measured {
  float width = 0;
  float line = 0;
  float toolkit = 0;  // the toolkit's own font size, for its widgets
};
Measured measure(theme::Fonts& fonts) {
  Harness h(ImVec2(560, 760), &fonts);
  Measured m;
  h.frame([&] {
    m.width = view::text_width("Revert all of Velmo’s steps", theme::BODY);
    m.line = view::line_height(theme::BODY);
    m.toolkit = ImGui::GetFontSize();
  });
  return m;
}

TEST(ThemeFonts, AtTwiceTheDensityGlyphsAreBakedTwiceAsLargeAndTextKeepsItsPoints) {
  theme::Fonts& plain = Harness::shared_fonts();
  theme::Fonts& dense = fonts_at_twice();
  EXPECT_EQ(dense.scale(), 2);
  EXPECT_FLOAT_EQ(dense.get(theme::BODY)->FontSize, 2 * plain.get(theme::BODY)->FontSize);
  // Sharp, not stretched: a letter takes about twice the texels.
  const ImFontGlyph* a = plain.get(theme::BODY)->FindGlyph('m');
  const ImFontGlyph* b = dense.get(theme::BODY)->FindGlyph('m');
  EXPECT_NEAR(b->X1 - b->X0, 2 * (a->X1 - a->X0), 2);
  // Laid out in points as on a plain screen: the same line, and the same width but for each
  // glyph's advance being hinted to whole pixels (a point at 1, half a point at 2).
  const Measured one = measure(plain);
  const Measured two = measure(dense);
  EXPECT_NEAR(two.width, one.width, one.width * 0.08);
  EXPECT_FLOAT_EQ(two.line, one.line);
  EXPECT_FLOAT_EQ(two.toolkit, one.toolkit);
}

TEST(ThemeFonts, AChangeOfScaleBakesEverySizeAndCharacterAddedSinceAgain) {
  theme::Fonts fonts({{DEJAVU}});
  Harness h(ImVec2(300, 200), &fonts);
  const theme::Font odd{17, Family::Semibold};
  float width = 0;
  auto draw = [&] { width = view::text_width("Umbrella ☂", odd); };
  h.frame(draw);
  h.frame(draw);  // the size and the umbrella were added between the frames
  const float plain = width;
  ImFont* font = fonts.get(odd);

  EXPECT_TRUE(theme::rescale(h.context(), fonts, 2));
  EXPECT_EQ(fonts.get(odd), font);  // the same font, baked again
  EXPECT_FLOAT_EQ(font->FontSize, 2 * fonts.pixel_size(odd));
  EXPECT_GT(ink(fonts, odd, 0x2602), 0);
  EXPECT_FLOAT_EQ(h.context()->IO.FontGlobalScale, 0.5f);
  h.frame(draw);
  EXPECT_NEAR(width, plain, plain * 0.08);
  // The same scale again: nothing to do.
  const int builds = fonts.builds();
  EXPECT_FALSE(theme::rescale(h.context(), fonts, 2));
  EXPECT_EQ(fonts.builds(), builds);
}

TEST(ThemeApply, InstallsTheFontSetOnAContextWithItsOwnAtlas) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  EXPECT_FALSE(theme::fonts_ready());
  theme::Fonts& fonts = Harness::shared_fonts();
  theme::apply(ctx, fonts);
  EXPECT_TRUE(theme::fonts_ready());
  EXPECT_EQ(theme::Fonts::current(), &fonts);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.get(theme::BODY));
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8);
  EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_WindowBg), theme::WINDOW_FILL);
  ImGui::DestroyContext(ctx);  // the context's own atlas went with apply; the set stays
  EXPECT_GT(fonts.get(theme::BODY)->Glyphs.Size, 0);
}

TEST(ThemeLooks, ScopesReplaceTheLooksAndNest) {
  EXPECT_EQ(theme::looks().inactive.weak_fill, theme::rgb(0x484848));
  theme::WidgetLooks a = theme::looks();
  a.inactive.weak_fill = theme::rgb(0x111111);
  {
    theme::LooksScope outer(a);
    theme::WidgetLooks b = theme::looks();
    b.hovered.weak_fill = theme::rgb(0x222222);
    {
      theme::LooksScope inner(b);
      EXPECT_EQ(theme::looks().inactive.weak_fill, theme::rgb(0x111111));
      EXPECT_EQ(theme::looks().hovered.weak_fill, theme::rgb(0x222222));
    }
    EXPECT_EQ(theme::looks().hovered.weak_fill, theme::rgb(0x5A5A5A));
  }
  EXPECT_EQ(theme::looks().inactive.weak_fill, theme::rgb(0x484848));
}

TEST(ThemeTip, ShowsTheTextSmallAndWrappedAt280) {
  // On a plain screen and at twice the density alike: the tip measures the same in points.
  std::vector<ImVec2> sizes;
  for (theme::Fonts* fonts : {&Harness::shared_fonts(), &fonts_at_twice()}) {
    Harness h(ImVec2(560, 760), fonts);
    const std::string long_tip(60, 'w');
    auto draw = [&] {
      ImGui::Button("target");
      if (ImGui::IsItemHovered()) theme::tip("Opens the sign-up page on velmo.app " + long_tip);
    };
    h.frame(draw);
    h.move_mouse(ImVec2(10, 10));
    h.frame(draw);
    h.frame(draw);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    sizes.push_back(tip->ContentSize);
    EXPECT_LE(tip->ContentSize.x, theme::TOOLTIP_WIDTH + 0.5f);
    EXPECT_GT(tip->ContentSize.y, view::line_height(theme::SMALL) * 1.5f);  // wrapped
    EXPECT_TRUE(h.colours(tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y))
                    .count("#D0D0D0"));
  }
  EXPECT_NEAR(sizes[1].x, sizes[0].x, 8);
  EXPECT_NEAR(sizes[1].y, sizes[0].y, 1);
}

// A tip lies on the popups' shadow, 2 points down and blurred over 8, painted under the tip's
// fill.
TEST(ThemeTip, LiesOnTheShadowOfPopups) {
  Harness h;
  auto draw = [&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    ImGui::Button("target");
    if (ImGui::IsItemHovered()) theme::tip("Starts a new chat on this photo");
  };
  h.frame(draw);
  h.move_mouse(ImVec2(110, 105));
  for (int i = 0; i < 3; ++i) h.frame(draw);
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(tip->Active);
  const ImVec2 min = tip->Pos;
  const ImVec2 max(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y);

  ImVec2 shadow_min(1e9f, 1e9f), shadow_max(-1e9f, -1e9f);
  int last_shadow = -1, first_fill = -1;
  const ImDrawList& dl = *tip->DrawList;
  for (int i = 0; i < dl.VtxBuffer.Size; ++i) {
    const ImDrawVert& v = dl.VtxBuffer[i];
    if ((v.col & ~IM_COL32_A_MASK) == 0) {  // black, its smoothed edge (alpha 0) included
      shadow_min = ImVec2(std::min(shadow_min.x, v.pos.x), std::min(shadow_min.y, v.pos.y));
      shadow_max = ImVec2(std::max(shadow_max.x, v.pos.x), std::max(shadow_max.y, v.pos.y));
      last_shadow = i;
    }
    if (v.col == theme::rgb(0x383838) && first_fill < 0) first_fill = i;
  }
  ASSERT_GE(last_shadow, 0) << "no shadow";
  ASSERT_GE(first_fill, 0) << "no fill";
  EXPECT_LT(last_shadow, first_fill);
  // It fades out half the blur beyond each edge of the tip moved 2 down.
  EXPECT_NEAR(min.x - shadow_min.x, 4, 0.01);
  EXPECT_NEAR(shadow_max.x - max.x, 4, 0.01);
  EXPECT_NEAR(min.y - shadow_min.y, 4 - 2, 0.01);
  EXPECT_NEAR(shadow_max.y - max.y, 4 + 2, 0.01);
}

}  // namespace
