// picker-sheet OUTPUT.png: renders the window with the point picker open on an image of the
// fixture chat, three points marked and read, in a real window, and writes it as a PNG.
#include <cstdio>
#include <fstream>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "testing/ui/window_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picker-sheet OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  using Item = velmo_core::agent::transcript::Item;
  velmo::testing::TempDir dir("picker-sheet");
  const std::string render = dir / "render-2.jpg";
  std::ofstream(render, std::ios::binary)
      << velmo::testing::images::jpeg(velmo::testing::images::picture(1200, 800));

  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  chat->transcript.items.push_back({Item::Image{render, "After: Exposure +0.35, Temperature +250", 1200, 800}});
  chat->open_picker(render);
  if (!chat->picker) {
    std::fprintf(stderr, "picker-sheet: the picker did not open on %s\n", render.c_str());
    return 1;
  }
  for (auto [x, y] : {std::pair{0.22, 0.30}, std::pair{0.58, 0.62}, std::pair{0.84, 0.18}}) {
    chat->picker->add(x, y);
  }

  return write_window_picture("picker-sheet", *chat, clock, argv[1]);
}
