// velmo-window: the Velmo chat window beside Lightroom Classic.
#include <string>
#include <vector>

#include "velmo_window/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmo_window::main(std::move(args));
}
