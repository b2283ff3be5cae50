// The fake Velmo service as a small program, for running the window by hand:
//   fake-service [--port N] [--accounts FILE]
// Agent calls are answered by the road model (testing/road_model.h: the welcome's examples and a
// few more), each answer's cost taken from the account's credits; the account routes answer as
// the web host does: account checks without a token are refused so that the window offers Sign
// in, and every device sign-in is granted on its second poll.
// With --accounts the signed-in devices are kept in that file, so a window that signed in before
// is still signed in after a restart. The update manifest names this build's own version, so no
// update is offered. It runs until it is stopped (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/run_service.h"

int main(int argc, char** argv) {
  unsigned port = 8787;
  std::string accounts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--accounts") == 0 && i + 1 < argc) {
      accounts = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake-service [--port N] [--accounts FILE]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads started below inherit the mask
  velmo::testing::FakeService service(static_cast<std::uint16_t>(port));
  velmo::testing::FakeWeb web(service);
  velmo::testing::serve_for_run(service, web, accounts);
  std::printf("fake service listening on %s\n", service.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
