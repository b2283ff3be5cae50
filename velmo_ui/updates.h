// The update checker: a background thread that fetches the service's update manifest now and
// then and hands each version found to the window, and the dismissed update kept in update.json.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "velmo_api_client/transport.h"

namespace velmo_ui::updates {

// Asks the window for a frame; callable from any thread.
using Repaint = std::function<void()>;

// Whether update checks run: VELMO_UPDATE_CHECK read by enabled_by, on by default.
bool enabled();
// "on" and "off" in any letter case, white space around them ignored; anything else (or
// nothing) gives the fallback.
bool enabled_by(std::optional<std::string_view> value, bool fallback);

// The pauses of the checker, each counted from the end of the previous check.
struct Delays {
  std::chrono::seconds first{10};
  std::chrono::seconds after_success{86400};
  std::chrono::seconds after_failure{3600};
};

// The window's end of the "updates" thread. Dropping it ends the thread at once when it waits.
class UpdateChecker {
 public:
  // Starts the thread for the web address with the usual delays; the program stops when it
  // cannot.
  static UpdateChecker spawn(std::string web, std::shared_ptr<velmo_api_client::transport::Runtime> runtime,
                             Repaint repaint);
  // The same with other delays, waiting on the clock.
  static UpdateChecker spawn_with(std::string web, std::shared_ptr<velmo_api_client::transport::Runtime> runtime,
                                  Repaint repaint, Delays delays, velmo::Clock& clock);

  // The next version found (every successful check sends one: the program's own version when
  // the manifest names none), without blocking.
  std::optional<std::string> try_version();

 private:
  struct Stop {};
  UpdateChecker(velmo::Channel<Stop>::Sender stop, velmo::Channel<std::string>::Receiver versions)
      : stop_(std::move(stop)), versions_(std::move(versions)) {}
  velmo::Channel<Stop>::Sender stop_;
  velmo::Channel<std::string>::Receiver versions_;
};

// The version the photographer dismissed, kept in update.json in the support folder: none when
// the file is missing, unreadable, not the record or not a version "X.Y.Z".
std::optional<std::string> load_dismissed(const std::string& support_dir);
// Keeps the dismissed version, creating the support folder when missing; the failure's text.
velmo::Result<void, std::string> save_dismissed(const std::string& support_dir, std::string_view version);

}  // namespace velmo_ui::updates
