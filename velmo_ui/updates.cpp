/*
 * Runs the update checks on a detached thread and keeps the dismissed version in update.json in
 * the support folder. spawn_with links the thread and the returned UpdateChecker by two channels:
 * the checker holds the stop sender and the version receiver, and the thread owns the other ends.
 * The thread loops through wait, fetch, send and repaint, picking the next delay from the outcome.
 * load_dismissed and save_dismissed work on the file alone and never touch the thread.
 */
#include "velmo_ui/updates.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/version.h"
#include "velmo_api_client/updates.h"
#include "velmo_ui/instance.h"
#include "velmo_protocol/version.h"

namespace velmo_ui::updates {

namespace {

// The prefix, text and newline are joined before the single write and flushed at once, so the
// message reaches stderr even when std::abort follows.
void diagnose(const std::string& text) {
  std::string line = "velmo-window: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string update_file(const std::string& support_dir) {
  return instance::support_file(support_dir, "update.json");
}

}  // namespace

// Only ASCII letters are lowered, and the match is exact: " OFF \t" trims to "OFF", lowers to
// "off" and gives false, while "yes" or "1" give the fallback.
bool enabled_by(std::optional<std::string_view> value, bool fallback) {
  if (!value) return fallback;
  const std::string_view trimmed = velmo::text::trim(*value);
  if (trimmed.empty()) return fallback;
  std::string lower(trimmed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "on") return true;
  if (lower == "off") return false;
  return fallback;
}

bool enabled() {
  const char* value = std::getenv("VELMO_UPDATE_CHECK");
  // An unset or non-UTF-8 value counts as unset, so checks stay on.
  if (!value || !velmo::text::is_valid_utf8(value)) return enabled_by(std::nullopt, true);
  return enabled_by(std::string_view(value), true);
}

UpdateChecker UpdateChecker::spawn(std::string web, std::shared_ptr<velmo_api_client::transport::Runtime> runtime,
                                   Repaint repaint) {
  return spawn_with(std::move(web), std::move(runtime), std::move(repaint), Delays{}, velmo::system_clock());
}

UpdateChecker UpdateChecker::spawn_with(std::string web,
                                        std::shared_ptr<velmo_api_client::transport::Runtime> runtime,
                                        Repaint repaint, Delays delays, velmo::Clock& clock) {
  // The thread exits when the stop sender held by the checker is dropped (senders_gone) or when
  // the version receiver is gone and a send fails.
  auto [stop_tx, stop_rx] = velmo::Channel<Stop>::make();
  auto [version_tx, version_rx] = velmo::Channel<std::string>::make();
  auto body = [web = std::move(web), runtime = std::move(runtime), repaint = std::move(repaint), delays,
               &clock, stop = std::move(stop_rx), versions = std::move(version_tx)]() mutable {
    // The repaint callback runs on this thread, under this name.
    pthread_setname_np(pthread_self(), "updates");
    std::chrono::seconds delay = delays.first;
    for (;;) {
      // A stop, or the window's end gone, ends the thread; the delay running out checks.
      if (stop.recv_until(clock.now() + delay, clock) || stop.senders_gone()) return;
      auto latest = velmo_api_client::updates::latest_for_this_platform(web, runtime);
      if (!latest) {
        diagnose("update check: " + latest.error());
        // A failed check sends nothing and retries after after_failure rather than after_success.
        delay = delays.after_failure;
        continue;
      }
      // A manifest that names no version for this platform yields the program's own version, so
      // every successful check sends one.
      if (!versions.send(latest->value_or(velmo::kVersion))) return;
      if (repaint) repaint();
      delay = delays.after_success;
    }
  };
  try {
    // The closure owns copies of everything except the clock, which it holds by reference, so the
    // clock must outlive the detached thread.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    diagnose(std::string("spawn the updates thread: ") + e.what());
    std::abort();
  }
  return UpdateChecker(std::move(stop_tx), std::move(version_rx));
}

std::optional<std::string> UpdateChecker::try_version() { return versions_.try_recv(); }

std::optional<std::string> load_dismissed(const std::string& support_dir) {
  // The read is bounded by 1 << 20, and a missing or unreadable file gives none.
  auto text = velmo::files::read(update_file(support_dir), 1 << 20);
  if (!text) return std::nullopt;
  // With duplicate keys the last "dismissed" counts.
  auto record = velmo::json::parse(*text, velmo::json::Repeated::LastWins);
  if (!record || !record->is_object()) return std::nullopt;
  auto dismissed = record->find("dismissed");
  if (dismissed == record->end() || !dismissed->is_string()) return std::nullopt;
  std::string version = dismissed->get<std::string>();
  // The string is returned untouched once parse_version accepts it.
  if (!velmo_protocol::parse_version(version)) return std::nullopt;
  return version;
}

velmo::Result<void, std::string> save_dismissed(const std::string& support_dir, std::string_view version) {
  velmo::json::Writer w;
  // The content is, for example, {"dismissed":"1.0.0"} followed by a newline.
  std::string content = w.begin_object().member("dismissed", version).end_object().take() + "\n";
  // If the folder cannot be made, its error is returned and nothing is written.
  if (auto made = velmo::files::create_dirs(support_dir, 0777); !made) return made;
  return velmo::files::write_atomic(update_file(support_dir), content);
}

}  // namespace velmo_ui::updates
