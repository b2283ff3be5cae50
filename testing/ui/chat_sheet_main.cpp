// chat-sheet OUTPUT.png [SCALE [X Y]]: renders the whole window over the fixture chat (header,
// transcript with thumbnails and an error row, composer and the status row) in a real window and
// writes it as a PNG; at SCALE pixels per point (1 when not given), as on a dense screen; with
// the pointer resting at X, Y (points in the window) when they are given.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <imgui.h>

#include "testing/fake_clock.h"
#include "testing/ui/window_fixture.h"

namespace {

// The number in `s`, or none when `s` is not wholly one.
std::optional<float> number(const char* s) {
  char* end = nullptr;
  const float v = std::strtof(s, &end);
  if (end == s || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<float> scale = argc >= 3 ? number(argv[2]) : std::optional<float>(1);
  std::optional<ImVec2> pointer;
  if (argc == 5) {
    const std::optional<float> x = number(argv[3]), y = number(argv[4]);
    if (x && y) pointer = ImVec2(*x, *y);
  }
  if ((argc != 2 && argc != 3 && argc != 5) || !scale || !(*scale > 0) || (argc == 5 && !pointer)) {
    std::fprintf(stderr, "usage: chat-sheet OUTPUT.png [SCALE [X Y]]\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  return write_window_picture("chat-sheet", *chat, clock, argv[1], WINDOW_WIDTH, WINDOW_HEIGHT, *scale,
                              pointer);
}
