// The window's one dark look: its fonts (three Inter faces built into the program, with system
// faces behind them for every other character), text styles, spacing, colours and widget looks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

struct ImGuiContext;

namespace velmo_ui::theme {

// An opaque colour written as 0xRRGGBB, in the toolkit's packed form.
constexpr ImU32 rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
  return (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT) |
         (((hex >> 16) & 0xFF) << IM_COL32_R_SHIFT) | (((hex >> 8) & 0xFF) << IM_COL32_G_SHIFT) |
         ((hex & 0xFF) << IM_COL32_B_SHIFT);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------------------------

// A font family: an ordered list of faces where earlier faces win.
enum class Family { Proportional, Medium, Semibold, Monospace };

// The name the family goes by ("inter-medium"; the proportional and monospace families are the
// toolkit's own and are named "proportional" and "monospace").
std::string_view family_name(Family f);

// A font: its size in points (the em size, as type is measured) and its family.
struct Font {
  float size = 13;
  Family family = Family::Proportional;
  bool operator==(const Font&) const = default;
  auto operator<=>(const Font&) const = default;
};

// The text styles.
inline constexpr Font SMALL{11, Family::Proportional};
inline constexpr Font BODY{13, Family::Proportional};
inline constexpr Font BUTTON{12, Family::Medium};
inline constexpr Font HEADING{14, Family::Semibold};
inline constexpr Font MONOSPACE{12, Family::Monospace};

// Candidate groups of fallback font files: from each group the first file that reads whole is
// used. These are the Debian fonts that stand in for the system's wide-coverage faces.
std::vector<std::vector<std::string>> fallback_fonts();

// The font set of one toolkit context: the built-in faces, the fallbacks read at start and the
// atlas they are baked into. Characters outside the baked ranges are added by rebuilding the
// atlas between frames (`refresh`) once text that holds them has been seen (`need`).
// Sizes are points; the glyphs are baked at the desktop's scale (pixels per point), so that text
// drawn in points on a dense screen is as sharp as on a plain one.
// Owned by the application, outliving the context it is installed in (`apply`). It may be made
// on any thread, as it touches nothing shared until `apply` installs it; after that, main thread
// only.
class Fonts {
 public:
  // Reads the fallbacks (the first readable file of each group; unreadable ones are skipped
  // without a message) and bakes every font the view uses at that scale.
  explicit Fonts(const std::vector<std::vector<std::string>>& fallback_groups = fallback_fonts(),
                 float scale = 1);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // The font set of the current toolkit context, or null when none has been applied to it.
  static Fonts* current();

  ImFontAtlas& atlas() { return *atlas_; }

  // The registered face names in order: "inter-regular", "inter-medium", "inter-semibold",
  // "dejavu-sans-mono" (the monospace face), then "fallback-0", "fallback-1"…
  std::vector<std::string> faces() const;
  // The files the fallbacks were read from, in registration order.
  const std::vector<std::string>& fallback_files() const { return fallback_files_; }
  // The face names of a family, earlier faces first; only faces that were registered.
  std::vector<std::string> family(Family f) const;

  // The baked font for a text style. A size not baked yet is added at the next `refresh`;
  // until then the nearest baked size of the family stands in (drawn scaled).
  ImFont* get(Font f);
  // Notes text about to be drawn: characters without a glyph that may be in a fallback face are
  // remembered for the next `refresh`.
  void need(std::string_view utf8);
  // True when `need` has seen characters that the next `refresh` will try to add.
  bool has_pending() const { return !pending_.empty() || !pending_fonts_.empty(); }
  // Between frames: rebuilds the atlas when characters or sizes were asked for since the last
  // build. Returns true when it rebuilt (the renderer must upload the texture again).
  bool refresh();
  // How many times the atlas has been built.
  int builds() const { return builds_; }

  // The pixels per point the glyphs are baked at.
  float scale() const { return scale_; }
  // Bakes every font made so far, with every character added since, at another scale (a value
  // that is not a positive number counts as 1). Returns true when it rebuilt (the renderer must
  // upload the texture again); the fonts keep their addresses.
  bool set_scale(float scale);

  // The size the toolkit draws a font at, in points: the em size times the face's ascent minus
  // descent over its units per em, since the toolkit sizes a face by its full height. Its glyphs
  // are baked at this size times the scale.
  float pixel_size(Font f) const;

 private:
  struct Face {
    std::string name;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    float height_per_em = 1.2f;  // (ascent − descent) / units per em
  };
  void add_instance(Font f);
  void rebuild_ranges();
  bool build();

  std::unique_ptr<ImFontAtlas> atlas_;
  std::vector<Face> faces_;  // inter-regular, inter-medium, inter-semibold, mono, fallbacks
  std::vector<std::vector<unsigned char>> fallback_bytes_;
  std::vector<std::string> fallback_files_;
  std::map<Font, ImFont*> fonts_;
  std::set<Font> pending_fonts_;
  std::set<ImWchar> extra_;    // characters added beyond the fixed ranges
  std::set<ImWchar> pending_;  // characters seen without a glyph, to try at the next build
  std::set<ImWchar> tried_;    // characters no face has: never tried again
  std::vector<ImWchar> ranges_;
  std::vector<float> point_sizes_;  // the size in points of each entry of the atlas's faces
  float scale_ = 1;
  int builds_ = 0;
  bool installed_ = false;  // entered in the registry of installed sets, by `apply`
  friend void apply(ImGuiContext* ctx, Fonts& fonts);
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Colours and sizes
//-----------------------------------------------------------------------------------------------

inline constexpr ImU32 WINDOW_FILL = rgb(0x383838);
inline constexpr ImU32 WINDOW_OUTLINE = rgb(0x141414);
inline constexpr float WINDOW_RADIUS = 6;
inline constexpr float MENU_RADIUS = 3;
inline constexpr ImU32 PANEL_FILL = rgb(0x333333);
inline constexpr ImU32 TEXT_EDIT_BG = rgb(0x222222);
inline constexpr ImU32 SELECTION_FILL = rgb(0x5A5A5A);
inline constexpr ImU32 SELECTION_OUTLINE = rgb(0x141414);
inline constexpr ImU32 LINK = rgb(0xE6E6E6);
inline constexpr ImU32 FAINT_BG = rgb(0x2D2D2D);
inline constexpr ImU32 EXTREME_BG = rgb(0x2D2D2D);
inline constexpr float TEXT_CURSOR_WIDTH = 1.5f;
inline constexpr ImU32 TEXT_CURSOR = rgb(0xE6E6E6);
// The border of a widget that has the keyboard focus.
inline constexpr ImU32 FOCUS_BORDER = rgb(0x9A9A9A);
// The least size of an interactive element.
inline constexpr float INTERACT_WIDTH = 40;
inline constexpr float INTERACT_HEIGHT = 24;
inline constexpr float TOOLTIP_WIDTH = 280;
// Scroll bars float over the contents and take no room from them: a handle, no track, 4 wide
// (6 while pointed at or dragged), 3 from the area's edge, at least 24 long.
inline constexpr float SCROLL_BAR_WIDTH = 6;
inline constexpr float SCROLL_BAR_FLOATING_WIDTH = 4;
inline constexpr float SCROLL_BAR_OUTER_MARGIN = 3;
inline constexpr float SCROLL_HANDLE_SHORTEST = 24;
// Hover tips: 11 points, proportional, #D0D0D0.
inline constexpr Font TIP_FONT = SMALL;
inline constexpr ImU32 TIP_COLOUR = rgb(0xD0D0D0);

// A soft shadow under a box: moved `right` and `down`, blurred over `blur` points, in `colour`
// (its alpha the shadow's strength), no spread.
struct Shadow {
  float right;
  float down;
  float blur;
  ImU32 colour;
};
// Menus, popups and hover tips.
inline constexpr Shadow POPUP_SHADOW{0, 2, 8, rgb(0x000000, 100)};

// Paints a shadow of the box from `min` to `max` with corners of `radius`: the shadow's colour
// under the box, fading to nothing `blur` / 2 beyond its edges. Paint it before the box.
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Shadow& shadow);

// How a widget looks in one interaction state. Outline and foreground are 1-point strokes.
struct WidgetLook {
  ImU32 fill;       // widgets that always have a background
  ImU32 weak_fill;  // widgets whose background is optional, such as buttons
  ImU32 outline;
  float outline_width;
  ImU32 foreground;  // the text and icon colour
  float radius;
  float expansion;  // how much the widget grows on interaction
};

struct WidgetLooks {
  WidgetLook noninteractive, inactive, hovered, active, open;
};

// The looks in force: the theme's, or those of the innermost open scope.
const WidgetLooks& looks();

// Replaces the looks until it is destroyed (scopes nest).
class LooksScope {
 public:
  explicit LooksScope(const WidgetLooks& looks);
  ~LooksScope();
  LooksScope(const LooksScope&) = delete;
  LooksScope& operator=(const LooksScope&) = delete;
};

// The theme's own looks.
const WidgetLooks& default_looks();

//-----------------------------------------------------------------------------------------------
// [SECTION] Installing the theme
//-----------------------------------------------------------------------------------------------

// Installs the fonts and the style on a context, outside a frame. The font set must outlive the
// context (or be applied to another one first). The context works in points: its fonts' glyphs
// are baked at the font set's scale and drawn at 1 / scale of their baked size.
void apply(ImGuiContext* ctx, Fonts& fonts);

// Outside a frame: bakes the context's font set at another scale and keeps the context's text in
// points. True when the atlas was rebuilt (its texture must be uploaded again).
bool rescale(ImGuiContext* ctx, Fonts& fonts, float scale);

// True once a font set is installed on the current context (the view skips frames until then).
bool fonts_ready();

// Shows a hover tip now, with the text at 11 points in #D0D0D0 and 280 points wide at most.
// Callers show it while the item it explains is hovered.
void tip(std::string_view text);

}  // namespace velmo_ui::theme
