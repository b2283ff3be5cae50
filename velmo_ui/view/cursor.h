// The pointer's shape: widgets ask for one during the frame; after the frame the window shows it
// through GLFW (the toolkit's own cursor changes are switched off).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct GLFWwindow;
struct GLFWcursor;

namespace velmo_ui::view {

enum class Cursor { Arrow, Hand, Text, Crosshair, ResizeHorizontal, ResizeVertical, ZoomIn };
inline constexpr int CURSOR_COUNT = 7;

// Asks for a cursor for the rest of this frame (the last request wins).
void set_cursor(Cursor c);
// The cursor asked for in the current or last frame, by the view or by the toolkit's own
// widgets (a text field asks for the text cursor).
Cursor frame_cursor();

// The zoom-in cursor's picture: a magnifying glass with a plus, `ZOOM_IN_SIZE` points square,
// straight-alpha RGBA; its hot spot is the lens's centre. At a scale (pixels per point) the
// picture is `zoom_in_size(scale)` pixels square, its hot spot at `zoom_in_hot(scale)`; at 1 they
// are the sizes below.
inline constexpr int ZOOM_IN_SIZE = 24;
inline constexpr int ZOOM_IN_HOT_X = 10;
inline constexpr int ZOOM_IN_HOT_Y = 10;
int zoom_in_size(float scale);
int zoom_in_hot(float scale);
std::vector<std::uint8_t> zoom_in_pixels(float scale = 1);

// The window's cursors. Made on the main thread once the window exists; switches off the
// toolkit's cursor changes in the current context.
class GlfwCursors {
 public:
  explicit GlfwCursors(GLFWwindow* window);
  ~GlfwCursors();
  GlfwCursors(const GlfwCursors&) = delete;
  GlfwCursors& operator=(const GlfwCursors&) = delete;

  // After each frame: shows the frame's cursor when it changed (the zoom-in picture is made
  // again when the desktop's scale changed).
  void apply();
  Cursor shown() const { return shown_; }

 private:
  // The zoom-in cursor at the window's scale now.
  void make_zoom_in();

  GLFWwindow* window_;
  std::array<GLFWcursor*, CURSOR_COUNT> cursors_{};
  Cursor shown_ = Cursor::Arrow;
  float zoom_scale_ = 0;  // the scale the zoom-in cursor was made at
};

}  // namespace velmo_ui::view
