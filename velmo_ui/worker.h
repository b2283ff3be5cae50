// The agent worker: keeps all work on the photo and the agent off the window's thread. Three
// threads report to the window through one channel of Updates, each send followed by a repaint
// request: "agent" owns the agent of the open chat and carries out the window's Commands one at
// a time, "requests" takes the plug-in's open requests every 300 ms, and "poll" asks Lightroom
// for the selected photo every 2 s whenever the bridge is free at that moment. Image paths reach
// the window absolute, with their thumbnails decoded on the agent thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "base/channel.h"
#include "base/clock.h"
#include "velmo_core/agent/log.h"
#include "velmo_core/agent/model.h"
#include "velmo_core/agent/session.h"
#include "velmo_core/agent/transcript.h"
#include "velmo_core/bridge.h"
#include "velmo_core/photo.h"
#include "velmo_ui/account.h"
#include "velmo_ui/images.h"
#include "velmo_ui/net.h"
#include "velmo_ui/worker_messages.h"

namespace velmo_ui::worker {

using Repaint = std::function<void()>;

// What the agent thread is started with.
struct WorkerConfig {
  std::string data_dir;                              // chats ("sessions") and undo journals ("photos")
  velmo_core::agent::session::AgentConfig agent;     // copied into every agent built
  std::optional<std::string> support_dir;            // where open requests are looked for
  std::shared_ptr<net::Net> runtime;                 // the network runtime turns run on
  // The clock of the agents, their editors and chat logs; none: the system's.
  std::shared_ptr<velmo::Clock> clock;
  // The clock of the request and poll threads' pauses; none: the system's.
  std::shared_ptr<velmo::Clock> timer;
  // The model turns run with; none: the live model over the shared service client.
  std::shared_ptr<const velmo_core::agent::model::Model> model;
};

// How one thread reaches the window.
struct Out {
  velmo::Channel<Update>::Sender sender;
  Repaint repaint;

  // Sends, then asks for a repaint (also when the window has gone); false once it has.
  bool send(Update update) const;
};

// The window's handle on the worker. Dropping it stops the running turn and ends the threads:
// the agent thread after its current command, the others at their next pass.
class Worker {
 public:
  // Starts the threads; the program stops when one cannot be started.
  static Worker spawn(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config,
                      Repaint repaint);

  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) = delete;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Hands a command to the agent thread; dropped without a word when that thread is gone. A
  // Send's cancel handle becomes the one Stop reaches.
  void send(Command command);
  // The next waiting update, without blocking.
  std::optional<Update> try_update();
  // The cancel handle of the turn sent last: Stop cancels it, whether or not the turn has begun.
  const velmo::Cancel& cancel() const { return cancel_; }

 private:
  Worker(velmo::Channel<Command>::Sender commands, velmo::Channel<Update>::Receiver updates,
         std::shared_ptr<std::atomic<bool>> running, velmo::Cancel stopping);
  void stop();

  std::optional<velmo::Channel<Command>::Sender> commands_;
  std::optional<velmo::Channel<Update>::Receiver> updates_;
  velmo::Cancel cancel_;  // the last Send's
  std::shared_ptr<std::atomic<bool>> running_;
  velmo::Cancel stopping_;  // ends the request and poll threads' pauses at once
};

// The path joined to the folder (an absolute path stays as it is); unchanged without a folder.
// Invalid UTF-8 is replaced.
std::string absolute(const std::optional<std::string>& folder, std::string_view path);
// The items with their image files made absolute: images, crop overlays, measured renders and
// close-ups.
std::vector<Item> absolute_items(std::vector<Item> items, const std::optional<std::string>& folder);
// The thumbnails of the items, in order: chat images and crop overlays as Thumbnail, measured
// renders and close-ups as MeasureThumbnail. Files that cannot be decoded send nothing.
void send_thumbs(const std::vector<Item>& items, const Out& out);
}  // namespace velmo_ui::worker
