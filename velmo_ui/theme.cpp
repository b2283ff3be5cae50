#include "velmo_ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

namespace velmo::embedded {
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
extern const unsigned char inter_medium[];
extern const std::size_t inter_medium_size;
extern const unsigned char inter_semibold[];
extern const std::size_t inter_semibold_size;
}  // namespace velmo::embedded

namespace velmo_ui::theme {

namespace {

// The monospace face: Hack, the usual monospace face of this toolkit family, is drawn from
// DejaVu Sans Mono, which stands in for it here. When it is missing the toolkit's own default
// face takes its place.
constexpr const char* MONOSPACE_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The ranges the fixed texts use: Latin-1, Latin Extended-A, General Punctuation, the minus
// sign, the black circle of "● connected" and the replacement character.
constexpr ImWchar FIXED_RANGES[] = {
    0x0020, 0x00FF,  // Basic Latin and Latin-1 (with U+00A0 and ×)
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // General Punctuation (’ “ ” … –)
    0x2212, 0x2212,  // −
    0x25CF, 0x25CF,  // ●
    0xFFFD, 0xFFFD,  // the replacement glyph
};

// Sizes every view draws with, baked at start so that no frame waits for them.
constexpr Font PRELOADED[] = {
    BODY,  // first: the toolkit's default font
    {11, Family::Proportional},
    {12, Family::Proportional},
    {14, Family::Proportional},
    {12, Family::Medium},
    {13, Family::Medium},
    {14, Family::Medium},
    {20, Family::Medium},
    {13, Family::Semibold},
    {14, Family::Semibold},
    MONOSPACE,
};

// Atlases with a font set, so that widgets find the set of the current context. Main thread
// only: a set is entered when it is installed on a context (`apply`), not where it is made,
// which may be another thread.
std::map<const ImFontAtlas*, Fonts*>& registry() {
  static std::map<const ImFontAtlas*, Fonts*> r;
  return r;
}

// (ascent − descent) / units per em of a face, as the toolkit's size request measures it.
float height_per_em(const unsigned char* data, std::size_t size) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return 1.2f;
  float ratio = 1.2f;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), 0, &face) == 0) {
    if (face->units_per_EM > 0 && face->ascender - face->descender > 0) {
      ratio = static_cast<float>(face->ascender - face->descender) /
              static_cast<float>(face->units_per_EM);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ratio;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<unsigned char>> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size <= 0) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

// Adds a face to the atlas without the copy of its bytes that the toolkit makes of data it does
// not own: every size baked would copy each face it draws with, tens of megabytes at every
// start with a CJK fallback. The atlas is told that it owns the bytes only while it adds them
// (that skips the copy), and then that it does not, so that it never frees them: they belong
// to the font set (or the program), and outlive the atlas.
ImFont* add_borrowed(ImFontAtlas& atlas, const unsigned char* data, std::size_t size,
                     ImFontConfig cfg, const ImWchar* ranges) {
  cfg.FontDataOwnedByAtlas = true;
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                            static_cast<int>(size), cfg.SizePixels, &cfg, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

std::vector<WidgetLooks>& looks_stack() {
  static std::vector<WidgetLooks> stack;
  return stack;
}

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

std::string_view family_name(Family f) {
  switch (f) {
    case Family::Proportional: return "proportional";
    case Family::Medium: return "inter-medium";
    case Family::Semibold: return "inter-semibold";
    case Family::Monospace: return "monospace";
  }
  return "proportional";
}

std::vector<std::vector<std::string>> fallback_fonts() {
  return {
      // Wide coverage of alphabets and symbols.
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      // Chinese, Japanese and Korean.
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
       "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
  };
}

namespace {

// A scale the fonts can be baked at: a positive number, else 1.
float usable_scale(float scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0f; }

}  // namespace

Fonts::Fonts(const std::vector<std::vector<std::string>>& fallback_groups, float scale)
    : atlas_(std::make_unique<ImFontAtlas>()), scale_(usable_scale(scale)) {
  using namespace velmo::embedded;
  faces_.push_back({"inter-regular", inter_regular, inter_regular_size, 1.2f});
  faces_.push_back({"inter-medium", inter_medium, inter_medium_size, 1.2f});
  faces_.push_back({"inter-semibold", inter_semibold, inter_semibold_size, 1.2f});
  if (auto mono = read_whole(MONOSPACE_FILE)) {
    fallback_bytes_.push_back(std::move(*mono));
    faces_.push_back({"dejavu-sans-mono", fallback_bytes_.back().data(),
                      fallback_bytes_.back().size(), 1.2f});
  }
  for (const auto& group : fallback_groups) {
    for (const auto& path : group) {
      auto bytes = read_whole(path);
      if (!bytes) continue;
      fallback_bytes_.push_back(std::move(*bytes));
      fallback_files_.push_back(path);
      faces_.push_back({"fallback-" + std::to_string(fallback_files_.size() - 1),
                        fallback_bytes_.back().data(), fallback_bytes_.back().size(), 1.2f});
      break;
    }
  }
  // The faces point into the byte vectors, whose buffers stay put as the outer vector grows.
  for (auto& face : faces_) face.height_per_em = height_per_em(face.data, face.size);

  atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  rebuild_ranges();
  for (const Font& f : PRELOADED) add_instance(f);
  build();
}

Fonts::~Fonts() {
  if (installed_) registry().erase(atlas_.get());
  atlas_.reset();  // before the bytes it reads
}

Fonts* Fonts::current() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  auto& r = registry();
  auto it = r.find(ImGui::GetIO().Fonts);
  return it == r.end() ? nullptr : it->second;
}

std::vector<std::string> Fonts::faces() const {
  std::vector<std::string> names;
  for (const auto& face : faces_) names.push_back(face.name);
  return names;
}

std::vector<std::string> Fonts::family(Family f) const {
  std::vector<std::string> names;
  switch (f) {
    case Family::Proportional: names.push_back("inter-regular"); break;
    case Family::Medium: names.push_back("inter-medium"); break;
    case Family::Semibold: names.push_back("inter-semibold"); break;
    case Family::Monospace:
      if (faces_.size() > 3 && faces_[3].name == "dejavu-sans-mono") {
        names.push_back(faces_[3].name);
      } else {
        names.push_back("toolkit-default");
      }
      break;
  }
  for (const auto& face : faces_) {
    if (face.name.rfind("fallback-", 0) == 0) names.push_back(face.name);
  }
  return names;
}

float Fonts::pixel_size(Font f) const {
  const std::string_view primary = f.family == Family::Proportional ? "inter-regular"
                                   : f.family == Family::Medium     ? "inter-medium"
                                   : f.family == Family::Semibold   ? "inter-semibold"
                                                                    : "dejavu-sans-mono";
  for (const auto& face : faces_) {
    if (face.name == primary) return f.size * face.height_per_em;
  }
  return f.size;  // the toolkit's default face is sized by its line height
}

void Fonts::add_instance(Font f) {
  const std::string family_label(family_name(f.family));
  const Face* primary = nullptr;
  const std::string_view want = f.family == Family::Proportional ? "inter-regular"
                                : f.family == Family::Medium     ? "inter-medium"
                                : f.family == Family::Semibold   ? "inter-semibold"
                                                                 : "dejavu-sans-mono";
  for (const auto& face : faces_) {
    if (face.name == want) primary = &face;
  }

  ImFontConfig cfg;
  cfg.OversampleH = 1;
  cfg.OversampleV = 1;
  cfg.SizePixels = pixel_size(f) * scale_;
  std::snprintf(cfg.Name, sizeof cfg.Name, "%s %g", family_label.c_str(),
                static_cast<double>(f.size));
  ImFont* font = nullptr;
  if (primary != nullptr) {
    font = add_borrowed(*atlas_, primary->data, primary->size, cfg, ranges_.data());
  } else {
    cfg.GlyphRanges = ranges_.data();
    font = atlas_->AddFontDefault(&cfg);
  }
  point_sizes_.push_back(pixel_size(f));
  for (const auto& face : faces_) {
    if (face.name.rfind("fallback-", 0) != 0) continue;
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.DstFont = font;
    merge.OversampleH = 1;
    merge.OversampleV = 1;
    merge.SizePixels = f.size * face.height_per_em * scale_;
    std::snprintf(merge.Name, sizeof merge.Name, "%s", face.name.c_str());
    add_borrowed(*atlas_, face.data, face.size, merge, ranges_.data());
    point_sizes_.push_back(f.size * face.height_per_em);
  }
  fonts_[f] = font;
}

void Fonts::rebuild_ranges() {
  ranges_.assign(std::begin(FIXED_RANGES), std::end(FIXED_RANGES));
  // Extra characters as ranges of neighbours.
  for (auto it = extra_.begin(); it != extra_.end();) {
    ImWchar first = *it;
    ImWchar last = first;
    ++it;
    while (it != extra_.end() && *it == last + 1) last = *it++;
    ranges_.push_back(first);
    ranges_.push_back(last);
  }
  ranges_.push_back(0);
}

bool Fonts::build() {
  for (auto& cfg : atlas_->ConfigData) cfg.GlyphRanges = ranges_.data();
  atlas_->ClearTexData();
  const bool ok = atlas_->Build();
  IM_ASSERT(ok && "the font atlas could not be built");
  ++builds_;
  return ok;
}

ImFont* Fonts::get(Font f) {
  auto it = fonts_.find(f);
  if (it != fonts_.end()) return it->second;
  pending_fonts_.insert(f);
  // The nearest baked size of the family stands in until the next build.
  ImFont* best = nullptr;
  float best_distance = 0;
  for (const auto& [font, im] : fonts_) {
    const float d = std::abs(font.size - f.size) + (font.family == f.family ? 0.0f : 1000.0f);
    if (best == nullptr || d < best_distance) {
      best = im;
      best_distance = d;
    }
  }
  return best;
}

void Fonts::need(std::string_view utf8) {
  const auto probe_it = fonts_.find(BODY);
  if (probe_it == fonts_.end()) return;
  const ImFont* probe = probe_it->second;
  const char* s = utf8.data();
  const char* end = s + utf8.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (n <= 0) break;
    s += n;
    if (c < 0x20) continue;
    const ImWchar w = static_cast<ImWchar>(c);
    if (probe->FindGlyphNoFallback(w) != nullptr) continue;
    if (tried_.count(w) != 0 || extra_.count(w) != 0) continue;
    pending_.insert(w);
  }
}

bool Fonts::set_scale(float scale) {
  scale = usable_scale(scale);
  if (scale == scale_) return false;
  scale_ = scale;
  // Every face of every size, with the characters and sizes asked for since the last build.
  auto& configs = atlas_->ConfigData;
  IM_ASSERT(static_cast<std::size_t>(configs.Size) == point_sizes_.size());
  for (int i = 0; i < configs.Size; ++i) configs[i].SizePixels = point_sizes_[i] * scale_;
  if (!refresh()) build();
  return true;
}

bool Fonts::refresh() {
  if (!has_pending()) return false;
  extra_.insert(pending_.begin(), pending_.end());
  rebuild_ranges();
  for (const Font& f : pending_fonts_) add_instance(f);
  pending_fonts_.clear();
  build();
  const ImFont* probe = fonts_.at(BODY);
  for (ImWchar c : pending_) {
    if (probe->FindGlyphNoFallback(c) == nullptr) {
      extra_.erase(c);
      tried_.insert(c);
    }
  }
  pending_.clear();
  return true;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Widget looks and style
//-----------------------------------------------------------------------------------------------

const WidgetLooks& default_looks() {
  static const WidgetLooks looks = [] {
    WidgetLooks l{};
    l.noninteractive = {rgb(0x333333), rgb(0x333333), rgb(0x141414), 1, rgb(0xD0D0D0), 3, 0};
    l.inactive = {rgb(0x626262), rgb(0x484848), rgb(0x141414), 1, rgb(0xD0D0D0), 3, 0};
    l.hovered = {rgb(0x9A9A9A), rgb(0x5A5A5A), rgb(0x141414), 1, rgb(0xE6E6E6), 3, 0};
    l.active = {rgb(0x9A9A9A), rgb(0x3C3C3C), rgb(0x9A9A9A), 1, rgb(0xE6E6E6), 3, 0};
    l.open = l.active;
    return l;
  }();
  return looks;
}

const WidgetLooks& looks() {
  const auto& stack = looks_stack();
  return stack.empty() ? default_looks() : stack.back();
}

LooksScope::LooksScope(const WidgetLooks& l) { looks_stack().push_back(l); }
LooksScope::~LooksScope() { looks_stack().pop_back(); }

void apply(ImGuiContext* ctx, Fonts& fonts) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiContext& g = *ctx;
  if (g.IO.Fonts != &fonts.atlas()) {
    if (g.FontAtlasOwnedByContext) IM_DELETE(g.IO.Fonts);
    g.FontAtlasOwnedByContext = false;
    g.IO.Fonts = &fonts.atlas();
  }
  registry()[&fonts.atlas()] = &fonts;
  fonts.installed_ = true;
  g.IO.FontDefault = fonts.get(BODY);
  g.IO.FontGlobalScale = 1.0f / fonts.scale();

  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(8, 4);
  style.FramePadding = ImVec2(8, 4);
  style.WindowPadding = ImVec2(8, 8);  // menus and popups
  style.WindowRounding = WINDOW_RADIUS;
  style.WindowBorderSize = 1;
  style.PopupRounding = MENU_RADIUS;
  style.PopupBorderSize = 1;
  style.ChildRounding = 0;
  style.FrameRounding = 3;
  style.FrameBorderSize = 1;
  style.GrabRounding = 3;
  style.TabRounding = 3;
  style.ScrollbarSize = SCROLL_BAR_WIDTH;
  style.ScrollbarRounding = SCROLL_BAR_WIDTH / 2;
  style.GrabMinSize = SCROLL_HANDLE_SHORTEST;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(default_looks().inactive.foreground);
  c[ImGuiCol_WindowBg] = vec(WINDOW_FILL);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = vec(WINDOW_FILL);
  c[ImGuiCol_Border] = vec(WINDOW_OUTLINE);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = vec(TEXT_EDIT_BG);
  c[ImGuiCol_FrameBgHovered] = vec(TEXT_EDIT_BG);
  c[ImGuiCol_FrameBgActive] = vec(TEXT_EDIT_BG);
  c[ImGuiCol_MenuBarBg] = vec(PANEL_FILL);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);  // the bar's background is never drawn
  c[ImGuiCol_ScrollbarGrab] = vec(default_looks().inactive.fill);
  c[ImGuiCol_ScrollbarGrabHovered] = vec(default_looks().hovered.fill);
  c[ImGuiCol_ScrollbarGrabActive] = vec(default_looks().active.fill);
  c[ImGuiCol_CheckMark] = vec(default_looks().hovered.foreground);
  c[ImGuiCol_SliderGrab] = vec(default_looks().inactive.fill);
  c[ImGuiCol_SliderGrabActive] = vec(default_looks().active.fill);
  c[ImGuiCol_Button] = vec(default_looks().inactive.weak_fill);
  c[ImGuiCol_ButtonHovered] = vec(default_looks().hovered.weak_fill);
  c[ImGuiCol_ButtonActive] = vec(default_looks().active.weak_fill);
  c[ImGuiCol_Header] = vec(default_looks().inactive.weak_fill);
  c[ImGuiCol_HeaderHovered] = vec(default_looks().hovered.weak_fill);
  c[ImGuiCol_HeaderActive] = vec(default_looks().active.weak_fill);
  c[ImGuiCol_Separator] = vec(WINDOW_OUTLINE);
  c[ImGuiCol_SeparatorHovered] = vec(default_looks().hovered.fill);
  c[ImGuiCol_SeparatorActive] = vec(default_looks().active.fill);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TextSelectedBg] = vec(SELECTION_FILL);
  c[ImGuiCol_NavHighlight] = vec(default_looks().hovered.fill);
  c[ImGuiCol_ModalWindowDimBg] = vec(rgb(0x000000, 150));
  g.Style = style;

  ImGui::SetCurrentContext(previous);
}

bool rescale(ImGuiContext* ctx, Fonts& fonts, float scale) {
  const bool rebuilt = fonts.set_scale(scale);
  ctx->IO.FontGlobalScale = 1.0f / fonts.scale();
  return rebuilt;
}

bool fonts_ready() { return Fonts::current() != nullptr; }

void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Shadow& shadow) {
  // Rounded boxes growing outwards whose alphas add up to the shadow's colour under the box.
  constexpr int layers = 8;
  const float total = static_cast<float>((shadow.colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  const float each = 1.0f - std::pow(1.0f - total, 1.0f / layers);
  const ImU32 colour = (shadow.colour & ~IM_COL32_A_MASK) |
                       (static_cast<ImU32>(std::lround(each * 255)) << IM_COL32_A_SHIFT);
  for (int i = 0; i < layers; ++i) {
    const float grow = shadow.blur * (static_cast<float>(i) + 0.5f) / layers - shadow.blur / 2;
    dl->AddRectFilled(ImVec2(min.x + shadow.right - grow, min.y + shadow.down - grow),
                      ImVec2(max.x + shadow.right + grow, max.y + shadow.down + grow), colour,
                      std::max(radius + grow, 0.0f));
  }
}

void tip(std::string_view text) {
  Fonts* fonts = Fonts::current();
  // The toolkit's tips have no shadow: the tip's frame is painted here, its shadow first, then
  // its fill and outline as the style gives popups (the toolkit paints none, and would round a
  // tip as a window).
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PopupBg);
  const ImU32 outline = ImGui::GetColorU32(ImGuiCol_Border);
  const float outline_width = style.PopupBorderSize;
  const float radius = style.PopupRounding;
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0);
  ImGui::BeginTooltip();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (const ImGuiWindow* w = ImGui::GetCurrentWindow(); w->BeginCount == 1) {  // once a frame
    const ImVec2 max(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
    ImDrawList* dl = w->DrawList;
    dl->PushClipRectFullScreen();
    paint_shadow(dl, w->Pos, max, radius, POPUP_SHADOW);
    dl->AddRectFilled(w->Pos, max, fill, radius);
    if (outline_width > 0) dl->AddRect(w->Pos, max, outline, radius, 0, outline_width);
    dl->PopClipRect();
  }
  if (fonts != nullptr) {
    fonts->need(text);
    ImFont* font = fonts->get(TIP_FONT);
    ImGui::PushFont(font);
    // The window's font scale multiplies the font's size in points.
    ImGui::SetWindowFontScale(fonts->pixel_size(TIP_FONT) /
                              (font->FontSize * ImGui::GetIO().FontGlobalScale));
  }
  ImGui::PushStyleColor(ImGuiCol_Text, vec(TIP_COLOUR));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + TOOLTIP_WIDTH);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (fonts != nullptr) {
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
  }
  ImGui::EndTooltip();
}

}  // namespace velmo_ui::theme
