// velmo-window: the Velmo chat window beside Lightroom Classic.
#include <string>
#include <vector>

#include "velmo_window/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The worker's threads are never joined: one may still be finishing a call to the plug-in as
  // the process ends. It ends without tearing down the objects they still use.
  velmo_window::end_process(velmo_window::main(std::move(args)));
}
