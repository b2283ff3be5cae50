// Screenshots of the view in a real window with the OpenGL renderer (needs an X display).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "testing/ui/png.h"

namespace velmo::testing::ui {

// Opens a window of that size, draws `frames` frames of `draw` in a window covering it (the font
// atlas is rebuilt and uploaded between frames as the program does) and returns the last frame.
// `before_close` runs while the OpenGL context still exists (to free textures).
velmo::Result<Picture, std::string> render_window(int width, int height, int frames,
                                                  const std::function<void()>& draw,
                                                  const std::function<void()>& before_close = {});

}  // namespace velmo::testing::ui
