// state-sheet SCENE OUTPUT.png: renders the window in one of the states below in a real window
// and writes it as a PNG, for looking at.
//   smallest  the free window's least size (320 x 300), signed out, a seven-line draft
//   measure   the default docked width (340), the photographer's points read with warnings
//   welcome   the default docked width, 420 high, a photo open and nothing said yet: the
//             welcome, taller than its room, from its top
//   dialog    a question over the chat, the panels' lines under its backdrop
//   points    the default docked width, the point picker with readings that carry warnings
//   long      the default docked width, a chat three times the fixture's and a ten-line draft,
//             both taller than their room: their scroll bars
//   list      the default docked width, 420 high, the point picker with six points in a list
//             that shows two: its scroll bar
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "testing/ui/chat_fixture.h"
#include "testing/ui/window_fixture.h"

namespace {

using Item = velmo_core::agent::transcript::Item;
using namespace velmo_ui::state;

constexpr int kDockedWidth = 340;

std::string picture_file(const velmo::testing::TempDir& dir, const std::string& name, int w, int h) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary)
      << velmo::testing::images::jpeg(velmo::testing::images::picture(w, h));
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state-sheet smallest|measure|welcome|dialog|points|long|list OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  const std::string scene = argv[1];
  velmo::testing::TempDir dir("state-sheet");
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  chat->dock.present = true;
  int width = WINDOW_WIDTH, height = WINDOW_HEIGHT;

  if (scene == "smallest") {
    width = 320;
    height = 300;
    chat->account = Account{Account::SignedOut{}};
    chat->composer = "Warmer light on the walls\nbut keep the sky blue\nlift the shadows a little\n"
                     "less orange in the skin\nstraighten the horizon\ncrop a bit tighter\nthen show me";
  } else if (scene == "measure") {
    width = kDockedWidth;
    const std::string render = picture_file(dir, "render-2.jpg", 1200, 800);
    const std::string c1 = picture_file(dir, "closeup-1.jpg", 160, 160);
    const std::string c2 = picture_file(dir, "closeup-2.jpg", 160, 160);
    auto snow = reading("point 1", 0.3, 0.7, 96, -3, 1, 250, 251, 249);
    snow.spread = 9;
    snow.gamut_edge = 0.2;
    auto sky = reading("point 2", 0.72, 0.2, 62, -6, -31, 96, 151, 210);
    auto& items = chat->transcript.items;
    items.push_back({Item::Photographer{"Is the snow white now, and the sky?"}});
    items.push_back({Item::Measurements{{{snow, c1}, {sky, c2}}, render, true}});
    chat->errors.clear();
  } else if (scene == "welcome") {
    width = kDockedWidth;
    height = 420;
    chat->transcript.items.clear();
    chat->errors.clear();
    chat->composer.clear();
  } else if (scene == "dialog") {
    chat->confirm = Confirm{Confirm::RevertAll{3}};
  } else if (scene == "points") {
    width = kDockedWidth;
    const std::string render = picture_file(dir, "render-2.jpg", 1200, 800);
    chat->transcript.items.push_back({Item::Image{render, "After: Exposure +0.35", 1200, 800}});
    chat->open_picker(render);
    if (!chat->picker) {
      std::fprintf(stderr, "state-sheet: the picker did not open on %s\n", render.c_str());
      return 1;
    }
    chat->picker->add(0.22, 0.30);
    chat->picker->add(0.58, 0.62);
    auto warm = reading("point 1", 0.22, 0.30, 52, -31, 44, 90, 140, 40);
    warm.spread = 9;
    warm.clipped = 0.2;
    warm.gamut_edge = 0.3;
    auto plain = reading("point 2", 0.58, 0.62, 71, 4, 12, 190, 172, 150);
    plain.gamut_edge = 0.3;
    chat->picker->marks = {warm, plain};
  } else if (scene == "long") {
    width = kDockedWidth;
    auto& items = chat->transcript.items;
    const auto once = items;
    for (int i = 0; i < 2; ++i) items.insert(items.end(), once.begin(), once.end());
    chat->errors.clear();
    chat->composer = "Warmer light on the walls\nbut keep the sky blue\nlift the shadows a little\n"
                     "less orange in the skin\nstraighten the horizon\ncrop a bit tighter\n"
                     "a touch more clarity\nno vignette\nkeep the grain\nthen show me";
  } else if (scene == "list") {
    width = kDockedWidth;
    height = 420;
    const std::string render = picture_file(dir, "render-2.jpg", 1200, 800);
    chat->transcript.items.push_back({Item::Image{render, "After: Exposure +0.35", 1200, 800}});
    chat->open_picker(render);
    if (!chat->picker) {
      std::fprintf(stderr, "state-sheet: the picker did not open on %s\n", render.c_str());
      return 1;
    }
    const double at[6][2] = {{0.2, 0.3}, {0.6, 0.6}, {0.8, 0.2}, {0.3, 0.8}, {0.5, 0.4}, {0.9, 0.7}};
    for (const auto& p : at) chat->picker->add(p[0], p[1]);
    chat->picker->marks.clear();
    for (std::size_t i = 0; i < 6; ++i) {
      chat->picker->marks.push_back(reading("point " + std::to_string(i + 1), at[i][0], at[i][1], 52, -31,
                                            44, 90, 140, 40));
    }
  } else {
    std::fprintf(stderr, "state-sheet: no scene %s\n", scene.c_str());
    return 2;
  }
  return write_window_picture("state-sheet", *chat, clock, argv[2], width, height);
}
