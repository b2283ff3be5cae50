// chat-sheet OUTPUT.png: renders the whole window over the fixture chat (header, transcript with
// an error row, composer and the status row) in a real window and writes it as a PNG.
#include <cstdio>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/ui/window_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chat-sheet OUTPUT.png\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  velmo::testing::FakeClock clock;
  auto chat = fixture_chat(clock);
  return write_window_picture("chat-sheet", *chat, clock, argv[1]);
}
