// The fake plug-in as a small program: serves one synthetic photo until interrupted, so the
// window can be run by hand without Lightroom. The port file goes where --port-file says, or into
// a temporary HOME whose path is printed.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "testing/fake_plugin.h"
#include "testing/test_images.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) {
      port_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake-plugin [--port-file PATH]\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  auto plugin = port_file.empty() ? std::make_unique<velmo::testing::FakePlugin>()
                                  : std::make_unique<velmo::testing::FakePlugin>(port_file);
  namespace img = velmo::testing::images;
  plugin->set_preview(img::jpeg(img::picture(2048, 1365), img::wide_gamut_profile()));
  plugin->set_export(img::jpeg(img::picture(2048, 1365)));
  std::printf("fake-plugin: serving photo 42 on ports %u (commands) and %u (replies)\n",
              unsigned(plugin->command_port()), unsigned(plugin->reply_port()));
  std::printf("fake-plugin: port file %s\n", plugin->port_file().c_str());
  if (port_file.empty())
    std::printf("fake-plugin: run the window with VELMO_PORT_FILE=\"%s\"\n", plugin->port_file().c_str());
  std::fflush(stdout);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
