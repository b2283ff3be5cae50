// ui-sheet OUTPUT.png: renders the sheet of buttons, banners and texts in a real window (on the
// display named by DISPLAY) and writes it as a PNG.
#include <cstdio>
#include <string>
#include <vector>

#include <memory>
#include <optional>

#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "testing/ui/sheet.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/textures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui-sheet OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  std::vector<std::string> clicked;
  std::optional<velmo_ui::view::Textures> textures;
  velmo_ui::view::TexturePtr zoom;
  // The texture maker and the zoom cursor's texture are created on the first draw call, inside
  // render_window's frames. Each later frame reuses them.
  auto draw = [&] {
    if (!textures) {
      textures.emplace(std::make_shared<velmo_ui::view::GlTextureMaker>());
      zoom = textures->upload("zoom-in", {velmo_ui::view::ZOOM_IN_SIZE, velmo_ui::view::ZOOM_IN_SIZE,
                                          velmo_ui::view::zoom_in_pixels()});
    }
    // The draw lambda sets `zoom` on its first call, before this line reads its id.
    draw_sheet(clicked, zoom->id);
  };
  auto picture = render_window(static_cast<int>(SHEET_WIDTH), static_cast<int>(SHEET_HEIGHT), 4,
                               draw, [&] {
                                 // The cleanup drops the zoom texture handle first, then the
                                 // Textures it was uploaded through.
                                 zoom.reset();
                                 textures.reset();
                               });
  // A render failure exits with 1, a bad command line with 2.
  if (!picture) {
    std::fprintf(stderr, "ui-sheet: %s\n", picture.error().c_str());
    return 1;
  }
  if (!write_png(argv[1], *picture)) {
    std::fprintf(stderr, "ui-sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
