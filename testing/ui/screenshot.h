// Screenshots of the view in a real window with the OpenGL renderer (needs an X display).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <imgui.h>

#include "base/result.h"
#include "testing/ui/png.h"

namespace velmo::testing::ui {

// Opens a window of that size in points, draws `frames` frames of `draw` in a window covering it
// (the font atlas is rebuilt and uploaded between frames as the program does) and returns the
// last frame. At a scale (pixels per point) other than 1 the window is that many times larger in
// pixels and the fonts are baked for it, as on a dense screen. `before_close` runs while the
// OpenGL context still exists (to free textures). The pointer rests at `pointer` (points in the
// window) in every frame, or off the window when none is given.
velmo::Result<Picture, std::string> render_window(int width, int height, int frames,
                                                  const std::function<void()>& draw,
                                                  const std::function<void()>& before_close = {},
                                                  float scale = 1,
                                                  std::optional<ImVec2> pointer = std::nullopt);

}  // namespace velmo::testing::ui
