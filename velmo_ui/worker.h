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

namespace velmo_ui::worker {

using velmo_core::agent::transcript::Item;
using Image = images::Image;
using Repaint = std::function<void()>;

// The longest side of every thumbnail and of the header preview as decoded.
inline constexpr std::uint32_t kThumbSide = 480;
// The size the plug-in is asked to render the header preview at.
inline constexpr std::uint32_t kHeaderPreviewSize = 400;
// How often the plug-in's open requests are looked for, and the selected photo asked for.
inline constexpr std::chrono::milliseconds kRequestEvery{300};
inline constexpr std::chrono::seconds kPollEvery{2};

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

// What the window asks of the agent thread.
struct Command {
  struct Open {  // open the chat of a photo
    std::optional<std::int64_t> photo;  // none: the photo selected in Lightroom
    bool fresh = false;                 // start a new chat instead of resuming the latest
  };
  struct Send {  // run one turn
    Send(std::string text, std::optional<velmo_core::agent::session::Points> points,
         velmo::Cancel cancel = velmo::Cancel())
        : text(std::move(text)), points(std::move(points)), cancel(std::move(cancel)) {}

    std::string text;
    std::optional<velmo_core::agent::session::Points> points;
    // The turn's own cancel handle, fresh when the photographer presses Send; Stop cancels it.
    // Nothing clears it, so a Stop pressed before the agent thread takes the command holds.
    velmo::Cancel cancel;
  };
  struct Undo {
    bool all = false;    // revert every step of Velmo's rather than the last one
    bool force = false;  // although the photo was changed by hand since the last step
  };
  struct PhotoNow {};  // show the photo as it is now
  using Kind = std::variant<Open, Send, Undo, PhotoNow>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// What the worker's threads tell the window. Items carry absolute image paths.
struct Update {
  struct Opened {
    velmo_core::photo::PhotoInfo photo;
    std::vector<Item> items;          // the chat's rows rebuilt from its log; empty for a new chat
    std::optional<std::string> date;  // the capture date's label
    std::optional<std::string> folder;
    std::uint64_t steps = 0;          // steps in the photo's undo journal
  };
  struct OpenFailed {
    std::optional<std::int64_t> photo;
    std::string error;
  };
  struct Event {
    velmo_core::agent::session::AgentEvent event;
  };
  struct Thumbnail {  // an image of the chat
    std::string path;
    Image image;
  };
  struct MeasureThumbnail {  // a measured render or a spot's close-up
    std::string path;
    Image image;
  };
  struct HeaderPreview {  // the header's picture of a chat without images
    Image image;
  };
  struct TurnEnded {
    std::string text;  // the message of the turn, given back
    velmo_core::agent::session::TurnEnd end;
    double cost = 0;  // US dollars
    std::uint64_t steps = 0;
  };
  struct Undone {
    std::vector<Item> items;
    std::uint64_t steps = 0;
  };
  struct UndoNeedsConfirm {
    std::vector<std::string> changed;  // settings changed by hand since Velmo's last step
    bool all = false;
  };
  struct UndoFailed {
    std::string text;
  };
  struct PhotoNow {
    std::vector<Item> items;
  };
  struct PhotoNowFailed {
    std::string text;
  };
  struct Polled {  // the selected photo, or the bridge's failure as text
    std::variant<velmo_core::photo::PhotoInfo, std::string> result;
  };
  struct OpenRequested {
    std::int64_t photo = 0;
  };
  using Kind = std::variant<Opened, OpenFailed, Event, Thumbnail, MeasureThumbnail, HeaderPreview, TurnEnded,
                            Undone, UndoNeedsConfirm, UndoFailed, PhotoNow, PhotoNowFailed, Polled,
                            OpenRequested>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

static_assert(std::variant_size_v<Command::Kind> == 4);
static_assert(std::variant_size_v<Update::Kind> == 14);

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

// The agent thread's body: carries out commands until the window's side is gone. Each turn runs
// against its own Send's cancel handle.
void run(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config,
         velmo::Channel<Command>::Receiver commands, Out out);

// The path joined to the folder (an absolute path stays as it is); unchanged without a folder.
// Invalid UTF-8 is replaced.
std::string absolute(const std::optional<std::string>& folder, std::string_view path);
// The items with their image files made absolute: images, crop overlays, measured renders and
// close-ups.
std::vector<Item> absolute_items(std::vector<Item> items, const std::optional<std::string>& folder);
// The close-up files made absolute.
void absolute_spots(std::vector<velmo_core::agent::log::Measurement>& measurements,
                    const std::optional<std::string>& folder);

// The thumbnails of the items, in order: chat images and crop overlays as Thumbnail, measured
// renders and close-ups as MeasureThumbnail. Files that cannot be decoded send nothing.
void send_thumbs(const std::vector<Item>& items, const Out& out);
// The measured render (unless already decoded in this batch; it is noted now) and every close-up.
void send_measure_thumbs(const std::optional<std::string>& render,
                         const std::vector<velmo_core::agent::log::Measurement>& measurements,
                         std::set<std::string>& decoded, const Out& out);

}  // namespace velmo_ui::worker
