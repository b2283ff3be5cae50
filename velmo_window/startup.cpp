#include "velmo_window/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "base/version.h"
#include "bridge_client/portfile.h"
#include "velmo_api_client/transport.h"
#include "velmo_core/editor.h"
#include "velmo_core/live_bridge.h"
#include "velmo_ui/dock/settings.h"
#include "velmo_ui/dock/x11/xlib.h"
#include "velmo_ui/instance.h"
#include "velmo_window/command_line.h"
#include "velmo_window/creator.h"

namespace velmo_window {
namespace {

constexpr const char* kProgram = "velmo-window";

// A diagnostic line on standard error: "velmo-window: {text}".
void say(const std::string& text) {
  const std::string line = std::string(kProgram) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The longest the window's end waits for the dock, the toolkit and the clipboard manager to let go
// (a few milliseconds, unless another program holds the X server).
constexpr std::chrono::seconds kLettingGo{3};

// The window as it opens: 560 × 760 points, at least 320 × 300.
native::Options window_options(std::optional<native::Point> position) {
  native::Options o;
  o.app_name = "Velmo";
  o.title = "Velmo";
  o.width = 560;
  o.height = 760;
  o.min_width = 320;
  o.min_height = 300;
  o.position = position;
  // The window's exit step has saved the dock settings and let the threads go. Letting go of the
  // dock and the toolkit then waits on the X server, and on the clipboard manager that keeps text
  // copied from the window: the process ends when that is done, or once it has taken kLettingGo.
  o.after_exit = [] {
    std::thread([] {
      std::this_thread::sleep_for(kLettingGo);
      end_process(0);
    }).detach();
  };
  return o;
}

}  // namespace

std::optional<std::int64_t> take_fresh_request(const std::string& support_dir, double now) {
  velmo_ui::instance::remove_abandoned_claims(support_dir, now);
  auto request = velmo_ui::instance::take_request(support_dir);
  if (!request || !velmo_ui::instance::is_fresh(*request, now)) return std::nullopt;
  return request->photo_id;
}

void end_process(int status) {
  // Standard error is written unbuffered, and other threads may be held writing to it.
  std::fflush(stdout);
#ifdef __SANITIZE_ADDRESS__
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

int main(std::vector<std::string> args) {
  if (wants_help(args)) {
    const std::string text = usage() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // libcurl is set up, and SIGPIPE ignored, before any thread starts.
  velmo_api_client::transport::global_init();

  if (std::find(args.begin(), args.end(), "--port-file") == args.end())
    bridge_client::portfile::adopt_legacy_support_dir_and_say(kProgram);

  velmo_protocol::ClientInfo client_info{kProgram, velmo::kVersion,
                                         nlohmann::json::object()};

  auto options = parse(std::move(args), velmo_core::editor::default_data_dir);
  if (!options) {
    const std::string text =
        std::string(kProgram) + ": " + options.error() + "\n\n" + usage() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }

  const std::optional<std::string> support = velmo_ui::instance::support_dir(options->port_file);
  std::optional<velmo_ui::instance::Lock> lock;
  if (support) {
    auto taken = velmo_ui::instance::acquire(*support);
    if (std::holds_alternative<velmo_ui::instance::Held>(taken)) {
      say("Velmo is already open");
      return 0;
    }
    if (auto* failed = std::get_if<velmo_ui::instance::LockError>(&taken)) {
      say("cannot take the instance lock: " + failed->message);
    } else {
      lock.emplace(std::move(std::get<velmo_ui::instance::Lock>(taken)));
    }
  }

  std::optional<std::string> settings_path;
  if (support) settings_path = velmo_ui::instance::support_file(*support, "server.json");
  auto connection = velmo_api_client::settings::connect(options->server, settings_path);
  if (!connection) {
    say(connection.error());
    return 2;
  }
  auto client = connection->client();
  if (!client) {
    say(client.error().to_string());
    return 2;
  }
  say("server " + connection->describe() + "; sign-in at " +
      velmo_api_client::settings::without_credentials(connection->web));
  velmo_ui::account::SharedClient shared_client(std::move(*client));

  velmo_core::bridge::LiveBridge::Options bridge_options;
  // Renders are never taken from the window's own files.
  bridge_options.own_folders = {options->data_dir};
  auto bridge = velmo_core::bridge::LiveBridge::create(options->port_file, std::move(bridge_options));
  if (!bridge) {
    say(bridge.error().to_string());
    return 1;
  }
  velmo_core::bridge::Shared shared_bridge(
      std::make_unique<velmo_core::bridge::LiveBridge>(std::move(*bridge)));

  std::optional<std::int64_t> open_photo;
  if (support) open_photo = take_fresh_request(*support, velmo_ui::instance::now_seconds());

  auto net = velmo_ui::net::Net::create();
  if (!net) {
    say("cannot start the network runtime: " + net.error());
    return 1;
  }

  std::optional<native::Point> first_position;
  if (support) {
    const auto dock = velmo_ui::dock::settings::DockSettings::load(*support);
    if (dock.free_frame) first_position = native::Point{dock.free_frame->x, dock.free_frame->y};
  }

  Settled settled{std::move(client_info),
                  std::move(options->model),
                  options->effort,
                  std::move(options->data_dir),
                  support,
                  std::move(*connection),
                  std::move(shared_client),
                  std::move(shared_bridge),
                  open_photo,
                  std::move(*net)};
  // A display that goes away ends the process at once, on one path (its connections are
  // opened from here on).
  velmo_ui::dock::x11::xlib::install_io_error_handler();
  auto ran = native::run(window_options(first_position), [&](native::CreationContext& context) {
    return create(settled, context);
  });
  if (!ran) {
    say(ran.error());
    return 1;
  }
  return 0;
}

}  // namespace velmo_window
