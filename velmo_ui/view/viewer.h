// The image viewer and the point picker: an image of the chat shown large under a title row
// (Back, or Cancel and Done while points are marked), and while the picker is open a guidance
// panel with the list of marked points and their readings. Clicking the image marks points.
// The geometry (the number of list rows, the image's fit, the point under the pointer) is plain
// arithmetic, apart from the drawing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "velmo_core/agent/transcript.h"
#include "velmo_core/photo.h"
#include "velmo_ui/state/picker.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/frame.h"
#include "velmo_ui/view/measure.h"
#include "velmo_ui/view/textures.h"

namespace velmo_ui::view {

//-----------------------------------------------------------------------------------------------
// [SECTION] Sizes and colours
//-----------------------------------------------------------------------------------------------

inline constexpr float VIEWER_TITLE_HEIGHT = 48;
inline constexpr float VIEWER_TITLE_MARGIN_Y = 8;
inline constexpr float GUIDANCE_MARGIN_Y = 12;
inline constexpr float GUIDANCE_MIN_HEIGHT = 20;
inline constexpr ImU32 VIEWER_PANEL_FILL = theme::rgb(0x333333);
inline constexpr ImU32 VIEWER_IMAGE_FILL = theme::rgb(0x1E1E1E);
inline constexpr float VIEWER_IMAGE_MARGIN = 16;  // around the image inside its area
inline constexpr float VIEWER_COLUMN = 440;       // the chat column the image lines up with
inline constexpr float VIEWER_SNAP = 24;          // how near the column's width snaps to it
inline constexpr float POINT_ROW_HEIGHT = 24;
inline constexpr float POINT_HIT_RADIUS = 10;

// The ids of the viewer's panels, its list's scroll area and the slot in the toolkit's memory
// that keeps the point under the image's pointer for the next frame.
inline constexpr const char* VIEWER_TITLE_ID = "##velmo-viewer-title";
inline constexpr const char* VIEWER_GUIDANCE_ID = "##velmo-viewer-guidance";
inline constexpr const char* VIEWER_IMAGE_ID = "##velmo-viewer-image";
inline constexpr const char* POINT_LIST_ID = "##velmo-point-list";
inline constexpr const char* HOVERED_POINT_SLOT = "velmo-hovered-point";

//-----------------------------------------------------------------------------------------------
// [SECTION] Geometry
//-----------------------------------------------------------------------------------------------

// The point list's rows that fit a window that high: what is left under 45 % of it and the
// panels' fixed parts, in rows of 24, within 2..6.
int point_rows(float window_height);

// The image's size in an area that size, for a texture that size: fitted inside the area less
// 16 on every side, enlarged only by whole factors that keep it within the 440 column, and
// when it ends up wider than the column by less than 24, shrunk to the column's width.
ImVec2 fit_image(ImVec2 area, ImVec2 texture);

// Where the image is drawn in the area [min, max]: its fitted size, centred inside the margins.
struct ImageRect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  ImVec2 size() const { return ImVec2(max.x - min.x, max.y - min.y); }
  bool contains(ImVec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
};
ImageRect image_rect(ImVec2 min, ImVec2 max, ImVec2 texture);

// The first point (fractions of the image) whose place on the image lies within 10 points of
// the pointer.
std::optional<std::size_t> point_under(const ImageRect& image, const state::PointList& points,
                                       ImVec2 pointer);

// The width that Back and Cancel share, so that the title does not move between them.
float back_width();

//-----------------------------------------------------------------------------------------------
// [SECTION] What the viewer reads
//-----------------------------------------------------------------------------------------------

using TranscriptItems = std::vector<velmo_core::agent::transcript::Item>;

struct ViewerInput {
  std::string file;                               // the image shown
  const state::Picker* picker = nullptr;          // the open picker, if any
  state::PointList waiting;                       // the points waiting for the next message
  std::optional<std::string> waiting_image;       // the image they belong to
  std::optional<velmo_core::photo::PhotoInfo> photo;
  const TranscriptItems* transcript = nullptr;    // required

  bool picking() const { return picker != nullptr; }
  // Done has something to keep or to clear: points, or waiting points of this image.
  bool ready() const;
  // The file is one of the chat's images (an image row or a measured render): only those can
  // be marked.
  bool chat_image() const;
};

// The title's texts: its first line, and the candidates for its second, longest first.
struct TitleLines {
  std::string first;
  std::vector<std::string> second;
};
TitleLines title_lines(const ViewerInput& in);

// The guidance line's texts for n points, longest first.
std::vector<std::string> guidance_choices(std::size_t n);

//-----------------------------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------------------------

// The viewer over the area [min, max]: the title panel, the guidance panel while picking, and
// the image.
void viewer(ImVec2 min, ImVec2 max, const ViewerInput& in, Textures& textures, Drawn& out);

// The two-line title in a block `width` wide whose top-left is `at`.
void viewer_title(ImVec2 at, float width, const ViewerInput& in);

// The guidance line of the open picker with n points: what to do, and "Clear all".
void guidance(std::size_t n, Actions& actions);

// What the picker shows while it has no points, with the warning that waiting points on
// another image would be replaced.
void picker_empty(const ViewerInput& in);

// The table of points, one 24-point row each: its mark, its number, its reading and its remove
// button. `highlighted` (when given) is also shown highlighted. Returns the row under the
// pointer or whose button has the keyboard focus.
std::optional<std::size_t> point_list(const state::Picker& picker, const ListLayout& layout,
                                      std::optional<std::size_t> highlighted, Actions& actions);

}  // namespace velmo_ui::view
