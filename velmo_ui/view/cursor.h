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

// The zoom-in cursor's picture: a magnifying glass with a plus, `ZOOM_IN_SIZE` pixels square,
// straight-alpha RGBA; its hot spot is the lens's centre.
inline constexpr int ZOOM_IN_SIZE = 24;
inline constexpr int ZOOM_IN_HOT_X = 10;
inline constexpr int ZOOM_IN_HOT_Y = 10;
std::vector<std::uint8_t> zoom_in_pixels();

// The window's cursors. Made on the main thread once the window exists; switches off the
// toolkit's cursor changes in the current context.
class GlfwCursors {
 public:
  explicit GlfwCursors(GLFWwindow* window);
  ~GlfwCursors();
  GlfwCursors(const GlfwCursors&) = delete;
  GlfwCursors& operator=(const GlfwCursors&) = delete;

  // After each frame: shows the frame's cursor when it changed.
  void apply();
  Cursor shown() const { return shown_; }

 private:
  GLFWwindow* window_;
  std::array<GLFWcursor*, CURSOR_COUNT> cursors_{};
  Cursor shown_ = Cursor::Arrow;
};

}  // namespace velmo_ui::view
