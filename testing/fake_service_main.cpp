// The fake Velmo service as a small program, for running the window by hand:
//   fake-service [--port N]
// Agent calls are answered by the road model (brighter, darker, warmer, crop to 3:2, measure
// the sky); the account routes answer as the web host does: the first account check is refused so
// that the window offers Sign in, and a device sign-in is granted on its second poll.
// It runs until it is stopped (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "testing/fake_service.h"
#include "testing/fake_web.h"
#include "testing/road_model.h"

int main(int argc, char** argv) {
  unsigned port = 8787;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: fake-service [--port N]\n");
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
  using Step = velmo::testing::FakeWeb::Step;
  using Outcome = velmo::testing::FakeWeb::Outcome;
  web.script_polls({Step(Outcome::Pending), Step(Outcome::Granted)});
  velmo::testing::serve_road_model(service);
  // A service that wants a sign-in: the window's first account check, made without a token, is
  // refused, so the window offers Sign in.
  service.script("GET", "/v1/me",
                 velmo::testing::Reply::error(401, "authentication_error", "sign in first"));
  std::printf("fake service listening on %s\n", service.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
