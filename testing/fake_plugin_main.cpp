// The fake plug-in as a small program: serves one synthetic raw photo until interrupted, so the
// window can be run by hand without Lightroom. Its renders are drawn from the photo's develop
// settings, so every edit shows. The port file goes where --port-file says, or into a temporary
// HOME whose path is printed; with --photo the photo's settings are kept in that file, so that a
// restart finds the photo as it was left, as Lightroom's catalogue keeps it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "testing/fake_plugin.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  std::string photo;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      port_file = argv[++i];
    } else if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc) {
      photo = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake-plugin [--port-file PATH] [--photo PATH]\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  auto plugin = port_file.empty() ? std::make_unique<velmo::testing::FakePlugin>()
                                  : std::make_unique<velmo::testing::FakePlugin>(port_file);
  if (!photo.empty()) plugin->keep_settings_in(photo);
  std::printf("fake-plugin: serving photo 42 on ports %u (commands) and %u (replies)\n",
              unsigned(plugin->command_port()), unsigned(plugin->reply_port()));
  if (!photo.empty()) std::printf("fake-plugin: the photo's settings are kept in %s\n", photo.c_str());
  std::printf("fake-plugin: port file %s\n", plugin->port_file().c_str());
  if (port_file.empty())
    std::printf("fake-plugin: run the window with VELMO_PORT_FILE=\"%s\"\n", plugin->port_file().c_str());
  std::fflush(stdout);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
