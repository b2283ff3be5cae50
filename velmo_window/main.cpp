// velmo-window: the Velmo chat window beside Lightroom Classic.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "velmo_window/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = velmo_window::main(std::move(args));
  // The worker's threads are never joined: one may still be finishing a call to the plug-in as
  // the window closes. The process ends here, without tearing down the objects they still use.
  std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
