/*
 * Opens a real GLFW window with an OpenGL 3.0 context, draws frames of the caller's content
 * through a toolkit context of its own and the OpenGL backend, and reads the last frame's back
 * buffer into a picture whose rows run from the top. Everything it creates is torn down in reverse
 * order before it returns, with before_close run while the GL context still exists.
 */
#include "testing/ui/screenshot.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "testing/ui/harness.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/input_queue.h"

namespace velmo::testing::ui {

velmo::Result<Picture, std::string> render_window(int width, int height, int frames,
                                                  const std::function<void()>& draw,
                                                  const std::function<void()>& before_close,
                                                  float scale, std::optional<ImVec2> pointer) {
  // Zero, negative and NaN scales all fall back to 1, since NaN fails the comparison too.
  if (!(scale > 0)) scale = 1;
  if (glfwInit() != GLFW_TRUE) return velmo::Err(std::string("GLFW could not start"));
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // The window is sized in pixels, e.g. 560 by 760 points at scale 1.5 opens 840 by 1140.
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(std::lround(static_cast<float>(width) * scale)),
                                        static_cast<int>(std::lround(static_cast<float>(height) * scale)),
                                        "velmo-window sheet", nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return velmo::Err(std::string("the window could not be opened"));
  }
  glfwMakeContextCurrent(window);

  Picture picture;
  {
    // The block scopes fonts and cursors so they are destroyed before the window and GLFW.
    velmo_ui::theme::Fonts fonts(velmo_ui::theme::fallback_fonts(), scale);
    ImGuiContext* ctx = ImGui::CreateContext(&fonts.atlas());
    ImGui::SetCurrentContext(ctx);
    velmo_ui::theme::apply(ctx, fonts);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.MousePos = pointer.value_or(velmo_ui::view::POINTER_AWAY);
    velmo_ui::view::GlfwCursors cursors(window);
    ImGui_ImplOpenGL3_Init("#version 130");

    for (int i = 0; i < frames; ++i) {
      glfwPollEvents();
      // A changed atlas is uploaded again from the second frame on; in the first, the backend
      // creates the font texture itself in its first NewFrame.
      if (fonts.refresh() && i > 0) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }
      int fb_w = 0, fb_h = 0;
      glfwGetFramebufferSize(window, &fb_w, &fb_h);
      // Display size stays in points while the framebuffer scale carries the pixel density, so
      // layout is in points and drawing in pixels.
      io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
      io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_w) / static_cast<float>(width),
                                          static_cast<float>(fb_h) / static_cast<float>(height));
      io.DeltaTime = 1.0f / 60.0f;
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      in_covering_window(draw);
      ImGui::Render();
      cursors.apply();
      glViewport(0, 0, fb_w, fb_h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      // Only the last frame is read back, before the swap, while the back buffer still holds it.
      if (i + 1 == frames) {
        picture.width = fb_w;
        picture.height = fb_h;
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(fb_w) * fb_h * 4);
        // An alignment of 1 makes each row exactly fb_w*4 bytes, with no padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        // OpenGL's rows run from the bottom.
        picture.rgba.resize(rows.size());
        const std::size_t stride = static_cast<std::size_t>(fb_w) * 4;
        for (int y = 0; y < fb_h; ++y) {
          // Row y of the picture is row fb_h-1-y of OpenGL's, e.g. with fb_h 760 the top row comes
          // from row 759.
          std::memcpy(&picture.rgba[static_cast<std::size_t>(y) * stride],
                      &rows[static_cast<std::size_t>(fb_h - 1 - y) * stride], stride);
        }
      }
      glfwSwapBuffers(window);
    }
    if (before_close) before_close();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return picture;
}

}  // namespace velmo::testing::ui
