/*
 * Maps the view's cursor choices onto the toolkit's per-frame cursor request and back, draws the
 * zoom-in magnifier as an RGBA picture, and shows the frame's cursor on a GLFW window. Widgets
 * call set_cursor during a frame. After the frame, GlfwCursors::apply reads the request back
 * through frame_cursor, remakes the zoom-in cursor if the window's content scale changed, and sets
 * the matching GLFW cursor only when it differs from the one shown. The constructor switches off
 * the toolkit's own cursor changes so that apply alone sets the system cursor. The GlfwCursors
 * object destroys every cursor it made.
 */
#include "velmo_ui/view/cursor.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace velmo_ui::view {

namespace {

// The toolkit knows no crosshair or zoom cursor: they travel in its cursor slot past its own.
constexpr ImGuiMouseCursor CROSSHAIR_SLOT = ImGuiMouseCursor_COUNT;
// Both extra slots lie past the toolkit's own values, so frame_cursor can tell them apart from
// every cursor the toolkit defines.
constexpr ImGuiMouseCursor ZOOM_IN_SLOT = ImGuiMouseCursor_COUNT + 1;

float distance_to_segment(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  // The nearest point on the segment is found by projecting onto it and clamping t to [0, 1]. For
  // example, the point (5, 3) against the segment (0, 0)–(10, 0) gives t = 0.5 and a distance of
  // 3.
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

void set_cursor(Cursor c) {
  switch (c) {
    case Cursor::Arrow: ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow); break;
    case Cursor::Hand: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
    case Cursor::Text: ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput); break;
    case Cursor::Crosshair: ImGui::SetMouseCursor(CROSSHAIR_SLOT); break;
    case Cursor::ResizeHorizontal: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case Cursor::ResizeVertical: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case Cursor::ZoomIn: ImGui::SetMouseCursor(ZOOM_IN_SLOT); break;
  }
}

Cursor frame_cursor() {
  // Any value not listed maps to the arrow, including the arrow itself and toolkit cursors the
  // view has no member for.
  switch (ImGui::GetMouseCursor()) {
    case ImGuiMouseCursor_Hand: return Cursor::Hand;
    case ImGuiMouseCursor_TextInput: return Cursor::Text;
    case ImGuiMouseCursor_ResizeEW: return Cursor::ResizeHorizontal;
    case ImGuiMouseCursor_ResizeNS: return Cursor::ResizeVertical;
    case CROSSHAIR_SLOT: return Cursor::Crosshair;
    case ZOOM_IN_SLOT: return Cursor::ZoomIn;
    default: return Cursor::Arrow;
  }
}

namespace {

// A non-finite, zero or negative scale falls back to 1, so every size and coordinate derived from
// it stays positive.
float usable(float scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0f; }

}  // namespace

int zoom_in_size(float scale) {
  // The size is 24 points rounded to pixels: 36 at 1.5 and 48 at 2. The max keeps it at least one
  // pixel.
  return std::max(1, static_cast<int>(std::lround(ZOOM_IN_SIZE * usable(scale))));
}

int zoom_in_hot(float scale) {
  // The hot spot is the centre of point 10, scaled and truncated: 10.5 gives 10 at scale 1, 15.75
  // gives 15 at 1.5, and 21 at 2.
  return static_cast<int>((ZOOM_IN_HOT_X + 0.5f) * usable(scale));
}

std::vector<std::uint8_t> zoom_in_pixels(float scale) {
  // The shape is measured in points; its edges are smoothed over one pixel.
  scale = usable(scale);
  const int size = zoom_in_size(scale);
  constexpr float cx = ZOOM_IN_HOT_X + 0.5f, cy = ZOOM_IN_HOT_Y + 0.5f;
  constexpr float lens = 7.0f;   // radius of the lens ring's centre line
  constexpr float ring = 2.0f;   // its width
  constexpr float outline = 1.25f;
  // The signed distance in points is converted to pixels. A pixel centre on the edge is half
  // covered, one half pixel inside is fully covered, and one half pixel outside is clear.
  const auto coverage = [scale](float d) { return std::clamp(0.5f - d * scale, 0.0f, 1.0f); };
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Each pixel's centre is mapped back into points, so the shape is the same at every scale.
      const float fx = (static_cast<float>(x) + 0.5f) / scale;
      const float fy = (static_cast<float>(y) + 0.5f) / scale;
      const float r = std::hypot(fx - cx, fy - cy);
      // This is negative within one point of the circle of radius 7 around the hot spot.
      const float d_ring = std::abs(r - lens) - ring * 0.5f;
      // The plus has two 7-point arms through the centre, each one point thick on either side.
      const float d_plus = std::min(distance_to_segment(fx, fy, cx - 3.5f, cy, cx + 3.5f, cy),
                                    distance_to_segment(fx, fy, cx, cy - 3.5f, cx, cy + 3.5f)) -
                           1.0f;
      const float d_handle =
          distance_to_segment(fx, fy, cx + 5.8f, cy + 5.8f, cx + 11.5f, cy + 11.5f) - 1.6f;
      const float d_black = std::min({d_ring, d_plus, d_handle});
      // White covers a 1.25-point outline band around every black shape, plus the inside of the
      // lens.
      const float d_white = std::min(d_black - outline, r - lens);  // outline and lens glass
      const float black = coverage(d_black);
      const float white = coverage(d_white);
      // Black is composited over white. The colour is white's share divided by alpha, which keeps
      // the colour straight (not premultiplied). For example, black 0.5 over white 1 gives alpha 1
      // and a grey value of 0.5.
      const float alpha = black + white * (1.0f - black);
      const float value = alpha > 0 ? white * (1.0f - black) / alpha : 0;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::lround(value * 255));
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return px;
}

GlfwCursors::GlfwCursors(GLFWwindow* window) : window_(window) {
  if (ImGui::GetCurrentContext() != nullptr) {
    // The toolkit's cursor changes are switched off only when a toolkit context already exists.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  }
  // Each slot is indexed by the enum value. A standard cursor that GLFW cannot make stays null.
  cursors_[static_cast<int>(Cursor::Arrow)] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
  cursors_[static_cast<int>(Cursor::Hand)] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  cursors_[static_cast<int>(Cursor::Text)] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
  cursors_[static_cast<int>(Cursor::Crosshair)] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  cursors_[static_cast<int>(Cursor::ResizeHorizontal)] =
      glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  cursors_[static_cast<int>(Cursor::ResizeVertical)] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  make_zoom_in();
}

void GlfwCursors::make_zoom_in() {
  float scale = 1;
  float unused = 1;
  // Only the horizontal content scale is used.
  glfwGetWindowContentScale(window_, &scale, &unused);
  scale = usable(scale);
  // zoom_scale_ starts at 0, so the first call always builds the picture. Later calls rebuild it
  // only when the scale has changed.
  if (scale == zoom_scale_) return;
  zoom_scale_ = scale;
  // This is a reference into the array, so the new cursor replaces the old one in its slot.
  GLFWcursor*& zoom = cursors_[static_cast<int>(Cursor::ZoomIn)];
  if (zoom != nullptr) glfwDestroyCursor(zoom);  // GLFW puts the arrow back if it was shown
  std::vector<std::uint8_t> pixels = zoom_in_pixels(scale);
  const int size = zoom_in_size(scale);
  GLFWimage image{size, size, pixels.data()};
  zoom = glfwCreateCursor(&image, zoom_in_hot(scale), zoom_in_hot(scale));
  // Destroying the shown cursor put the arrow back, so the new picture is shown again if the
  // zoom-in cursor is current.
  if (shown_ == Cursor::ZoomIn) glfwSetCursor(window_, zoom);
}

GlfwCursors::~GlfwCursors() {
  for (GLFWcursor* c : cursors_) {
    if (c != nullptr) glfwDestroyCursor(c);
  }
}

void GlfwCursors::apply() {
  make_zoom_in();
  const Cursor want = frame_cursor();
  // GLFW is called only on a change, so a cursor held steady costs nothing per frame.
  if (want == shown_) return;
  shown_ = want;
  // A cursor the system could not make shows as the arrow.
  glfwSetCursor(window_, cursors_[static_cast<int>(want)]);
}

}  // namespace velmo_ui::view
