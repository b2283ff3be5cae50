// chat-sheet OUTPUT.png: renders the whole window over the fixture chat (header, transcript with
// an error row, composer and the status row) in a real window and writes it as a PNG.
#include <cstdio>
#include <memory>
#include <optional>

#include "testing/fake_clock.h"
#include "testing/ui/window_fixture.h"
#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "velmo_ui/view/draw.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chat-sheet OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  std::optional<velmo_ui::view::Textures> textures;
  velmo_ui::view::FrameMemory memory;
  auto draw = [&] {
    if (!textures) textures.emplace(std::make_shared<velmo_ui::view::GlTextureMaker>());
    velmo_ui::view::draw(*chat, *textures, memory, clock);
  };
  auto picture = render_window(WINDOW_WIDTH, WINDOW_HEIGHT, 6, draw, [&] { textures.reset(); });
  if (!picture) {
    std::fprintf(stderr, "chat-sheet: %s\n", picture.error().c_str());
    return 1;
  }
  if (!write_png(argv[1], *picture)) {
    std::fprintf(stderr, "chat-sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
