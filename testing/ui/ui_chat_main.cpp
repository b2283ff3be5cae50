// ui-chat OUTPUT.png: renders the fixture conversation (every kind of row) in a real window on
// the display named by DISPLAY, and writes it as a PNG.
#include <cstdio>
#include <optional>

#include "testing/ui/chat_fixture.h"
#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "velmo_ui/view/textures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui-chat OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  ChatFixture chat = ChatFixture::conversation();
  std::optional<velmo_ui::view::Textures> textures;
  velmo_ui::view::Actions actions;
  auto draw = [&] {
    if (!textures) textures.emplace(std::make_shared<velmo_ui::view::GlTextureMaker>());
    chat.draw_window(*textures, actions);
  };
  auto picture = render_window(static_cast<int>(CHAT_WIDTH), static_cast<int>(CHAT_HEIGHT), 6, draw,
                               [&] { textures.reset(); });
  if (!picture) {
    std::fprintf(stderr, "ui-chat: %s\n", picture.error().c_str());
    return 1;
  }
  if (!write_png(argv[1], *picture)) {
    std::fprintf(stderr, "ui-chat: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
