// ui-sheet OUTPUT.png: renders the sheet of buttons, banners and texts in a real window (on the
// display named by DISPLAY) and writes it as a PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "testing/ui/sheet.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui-sheet OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  std::vector<std::string> clicked;
  auto picture = render_window(static_cast<int>(SHEET_WIDTH), static_cast<int>(SHEET_HEIGHT), 4,
                               [&] { draw_sheet(clicked); });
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
