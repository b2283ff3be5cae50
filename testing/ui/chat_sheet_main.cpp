// chat-sheet OUTPUT.png [SCALE]: renders the whole window over the fixture chat (header,
// transcript with an error row, composer and the status row) in a real window and writes it as a
// PNG; at SCALE pixels per point (1 when not given), as on a dense screen.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/ui/window_fixture.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const float scale = argc == 3 ? std::strtof(argv[2], &end) : 1;
  if ((argc != 2 && argc != 3) || (argc == 3 && (*end != '\0' || !(scale > 0)))) {
    std::fprintf(stderr, "usage: chat-sheet OUTPUT.png [SCALE]\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  return write_window_picture("chat-sheet", *chat, clock, argv[1], WINDOW_WIDTH, WINDOW_HEIGHT, scale);
}
