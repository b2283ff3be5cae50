/*
 * Runs the photo agent and two polling loops off the window's thread, and all of them report back
 * through one channel of Updates. Worker::spawn makes the command and update channels. It starts
 * the "agent" thread, which builds one AgentThread and visits each Command with it in the order
 * received. It also starts the "requests" loop, only when a support folder is set, and the "poll"
 * loop; both pause on one shared timer. Those loops share the running flag and the stopping cancel
 * handle with the Worker, whose stop() clears the flag and cancels the handle, so each loop ends
 * at its next check or pause. Paths in the chat log are relative to the chat's folder, and they
 * are joined to it on the agent thread before any row, event or thumbnail is sent.
 */
#include "velmo_ui/worker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "velmo_core/editor.h"
#include "velmo_ui/instance.h"

namespace velmo_ui::worker {

namespace fs = std::filesystem;
using velmo_core::agent::log::Entry;
using velmo_core::agent::log::Measurement;
using velmo_core::agent::log::SessionLog;
using velmo_core::agent::session::Agent;
using velmo_core::agent::session::AgentEvent;
using velmo_core::agent::session::Points;
using velmo_core::agent::session::TurnEnd;
using velmo_core::editor::Editor;
using velmo_core::editor::EditorError;

namespace {

// The longest side of every thumbnail and of the header preview as decoded.
constexpr std::uint32_t kThumbSide = 480;
// The size the plug-in is asked to render the header preview at.
constexpr std::uint32_t kHeaderPreviewSize = 400;
// How often the plug-in's open requests are looked for, and the selected photo asked for.
constexpr std::chrono::milliseconds kRequestEvery{300};
constexpr std::chrono::seconds kPollEvery{2};

// The agent thread's body: carries out commands until the window's side is gone. Each turn runs
// against its own Send's cancel handle.
void run(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config,
         velmo::Channel<Command>::Receiver commands, Out out);

// The close-up files made absolute.
void absolute_spots(std::vector<velmo_core::agent::log::Measurement>& measurements,
                    const std::optional<std::string>& folder);

// The measured render (unless already decoded in this batch; it is noted now) and every close-up.
void send_measure_thumbs(const std::optional<std::string>& render,
                         const std::vector<velmo_core::agent::log::Measurement>& measurements,
                         std::set<std::string>& decoded, const Out& out);


constexpr std::string_view kNoPhoto = "no photo is open";

// The system clock as a shared clock that nobody owns.
std::shared_ptr<velmo::Clock> system_clock_shared() {
  // The deleter does nothing, so the process-wide clock is never freed when the last shared_ptr
  // goes; it can then fill config_.clock and the timer the same way an owned clock would.
  return std::shared_ptr<velmo::Clock>(&velmo::system_clock(), [](velmo::Clock*) {});
}

// Starts a detached, named thread; the program cannot go on without it.
template <class F>
void start_thread(const char* name, const char* what, F&& body) {
  // std::thread's constructor throws std::system_error when no thread can be started. The message
  // is written straight to stderr and the process aborts rather than running without one of its
  // threads.
  try {
    std::thread([name, body = std::forward<F>(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    std::string line = std::string("velmo-window: ") + what + ": " + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
  }
}

// The path relative to the folder when it lies inside it (compared part by part); none otherwise.
std::optional<std::string> inside(const std::string& folder, const std::string& file) {
  // Both paths are normalized lexically, with no filesystem access, so "a/./b" matches "a/b" but a
  // symbolic link into the folder does not.
  const fs::path base = fs::path(folder).lexically_normal();
  const fs::path path = fs::path(file).lexically_normal();
  auto b = base.begin();
  auto p = path.begin();
  // Every component of the folder must equal the file's component at the same place. Example:
  // folder "/c/x/" iterates as "/", "c", "x", "" and the empty last one is skipped, so file
  // "/c/x/img/1.jpg" leaves p at "img" and the result is "img/1.jpg".
  for (; b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *b != *p) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // A file equal to the folder itself leaves nothing after it, so it counts as not inside.
  if (rest.empty()) return std::nullopt;
  return velmo::text::from_utf8_lossy(rest.generic_string());
}

// The open chat's folder, as the log names it.
std::optional<std::string> folder_of(const Agent& agent) {
  const std::string& folder = agent.log().folder();
  // An empty folder name becomes none, and absolute then leaves paths as they are.
  if (folder.empty()) return std::nullopt;
  return folder;
}

// The length of the editor's undo journal, reported with Opened, TurnEnded and Undone.
std::uint64_t steps_of(const Agent& agent) { return agent.editor().journal().steps().size(); }

// The rows of the log entries from `from` on, with absolute image paths.
std::vector<Item> rows_since(const Agent& agent, std::size_t from) {
  // from is clamped to the entry count, so a from past the end gives no rows instead of an
  // iterator out of range; with 10 entries and from 8, rows come from entries 8 and 9.
  const auto& entries = agent.log().entries();
  std::vector<Entry> added(entries.begin() + static_cast<std::ptrdiff_t>(std::min(from, entries.size())),
                           entries.end());
  const auto folder = folder_of(agent);
  return absolute_items(velmo_core::agent::transcript::from_log(added, folder), folder);
}

void send_thumbnail(const std::string& path, const Out& out) {
  // A file that cannot be decoded sends nothing.
  if (auto image = images::decode_file(path, kThumbSide)) out.send({Update::Thumbnail{path, std::move(*image)}});
}

// The agent thread's state and the handling of each command.
class AgentThread {
 public:
  AgentThread(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config, Out out)
      : bridge_(std::move(bridge)), config_(std::move(config)), out_(std::move(out)) {
    if (!config_.clock) config_.clock = system_clock_shared();
    // A configured model is used as given; otherwise every agent shares one live model over the
    // service client and the chosen clock.
    model_ = config_.model ? config_.model : std::make_shared<account::LiveModel>(std::move(client), *config_.clock);
  }

  void operator()(const Command::Open& c) {
    // The previous agent is dropped first, so after a failed open no chat is open, and Send, Undo
    // and PhotoNow answer with kNoPhoto.
    agent_.reset();
    auto shared = std::make_shared<velmo_core::bridge::Shared>(bridge_);
    auto pinned = c.photo ? Editor::pin_photo(shared, *c.photo, config_.data_dir)
                          : Editor::pin_current(shared, config_.data_dir);
    // The failure carries the requested id, which is none when the selected photo was asked for.
    if (!pinned) {
      out_.send({Update::OpenFailed{c.photo, pinned.error().to_string()}});
      return;
    }
    Editor editor = std::move(*pinned);
    editor.set_clock(config_.clock);
    velmo::Clock& clock = *config_.clock;

    std::vector<Item> rows;
    std::optional<Agent> agent;
    std::optional<std::string> unreadable;  // the folder of a chat that could not be read
    // The latest chat for the photo's uuid is resumed unless a fresh one is asked; a log that is
    // found but cannot be opened is remembered, and a new chat is created below.
    if (!c.fresh) {
      if (auto found = SessionLog::latest_for(config_.data_dir, editor.photo().uuid)) {
        if (auto log = SessionLog::open(*found, clock)) {
          const std::optional<std::string> folder = log->folder().empty() ? std::nullopt
                                                                          : std::optional(log->folder());
          rows = velmo_core::agent::transcript::from_log(log->entries(), folder);
          // The editor is moved only on this path; when no chat is resumed it is still whole for
          // Agent::create.
          agent.emplace(Agent::resume(std::move(editor), model_, std::move(*log), config_.agent));
        } else {
          unreadable = velmo::text::from_utf8_lossy(*found);
        }
      }
    }
    if (!agent) {
      auto log = SessionLog::create(config_.data_dir, editor.photo().photo_id, clock);
      if (!log) {
        out_.send({Update::OpenFailed{c.photo, "could not create the chat log: " + log.error().text()}});
        return;
      }
      auto made = Agent::create(std::move(editor), model_, std::move(*log), config_.agent);
      if (!made) {
        out_.send({Update::OpenFailed{c.photo, "could not write the chat log: " + made.error().text()}});
        return;
      }
      agent.emplace(std::move(*made));
      // The photographer is told why the chat they had is not there, and where it still is.
      if (unreadable)
        rows.push_back(Item{Item::Notice{
            "The last chat could not be read, so a new one was started. Its folder is kept: " + *unreadable + "."}});
    }
    agent->set_clock(config_.clock);

    const auto folder = folder_of(*agent);
    // The folder comes from the agent's log, so resumed rows get absolute paths only now; the
    // notice row has no file and passes unchanged.
    rows = absolute_items(std::move(rows), folder);
    std::optional<std::string> date;
    if (const auto& capture = agent->editor().capture()) date = capture->date_label();
    const bool has_image = std::any_of(rows.begin(), rows.end(), [](const Item& i) { return i.get<Item::Image>(); });
    const velmo_core::photo::PhotoInfo photo = agent->editor().photo();
    // Opened is sent before any thumbnail of its rows.
    out_.send({Update::Opened{photo, rows, date, folder, steps_of(*agent)}});

    // Every image of the chat gets its thumbnail; a chat without a picture of the photo gets
    // the header's from a small preview.
    send_thumbs(rows, out_);
    if (!has_image) {
      // The plug-in renders a preview at kHeaderPreviewSize, which is then decoded to at most
      // kThumbSide; a failed render or decode sends no HeaderPreview and the open still succeeds.
      auto preview = bridge_.with([&](velmo_core::bridge::Bridge& b) { return b.preview(photo.photo_id, kHeaderPreviewSize); });
      if (preview) {
        if (auto image = images::decode(preview->jpeg, kThumbSide)) out_.send({Update::HeaderPreview{std::move(*image)}});
      }
    }
    // The agent is installed last, after Opened and the thumbnails have been sent.
    agent_ = std::move(agent);
  }

  void operator()(const Command::Send& c) {
    if (!agent_) {
      out_.send({Update::TurnEnded{c.text, TurnEnd::failed(std::string(kNoPhoto)), 0, 0}});
      return;
    }
    const auto folder = folder_of(*agent_);
    std::optional<Points> points = c.points;
    // The points' file is made relative when it lies inside the chat folder: with folder "/c/x",
    // "/c/x/r.jpg" becomes "r.jpg". A file outside the folder stays as given.
    if (points && folder) {
      if (auto relative = inside(*folder, points->file)) points->file = std::move(*relative);
    }
    // One set for the whole turn: stored images and measured renders are noted in it, so a render
    // already decoded in this turn is not decoded again.
    std::set<std::string> decoded;
    auto on_event = [&](AgentEvent event) { forward(std::move(event), folder, decoded); };
    // The report comes back once the turn is over, whether it ended or c.cancel stopped it; its
    // cost and the journal's new length go out with TurnEnded.
    auto report = agent_->send_with(c.text, points, on_event, c.cancel);
    out_.send({Update::TurnEnded{c.text, std::move(report.end), report.cost, steps_of(*agent_)}});
  }

  void operator()(const Command::Undo& c) {
    if (!agent_) {
      out_.send({Update::UndoFailed{std::string(kNoPhoto)}});
      return;
    }
    // The entry count before the undo, so only the rows added by the undo and the snapshot are
    // sent.
    const std::size_t before = agent_->log().entries().size();
    // Without all, exactly one step is undone; none as the count undoes every step.
    auto undone = agent_->undo(c.all ? std::nullopt : std::optional<std::size_t>(1), c.force);
    if (!undone) {
      // A photo changed by hand since the last step is sent back for confirmation with the changed
      // keys and the same all, so the window can send the Undo again with force.
      if (undone.error().kind == EditorError::Kind::ChangedSince)
        out_.send({Update::UndoNeedsConfirm{undone.error().keys, c.all}});
      else
        out_.send({Update::UndoFailed{undone.error().to_string()}});
      return;
    }
    (void)agent_->snapshot(c.all ? "After the revert" : "After the undo");
    auto rows = rows_since(*agent_, before);
    send_thumbs(rows, out_);
    out_.send({Update::Undone{std::move(rows), steps_of(*agent_)}});
  }

  void operator()(const Command::PhotoNow&) {
    if (!agent_) {
      out_.send({Update::PhotoNowFailed{std::string(kNoPhoto)}});
      return;
    }
    // Only the entries the snapshot appends are turned into rows.
    const std::size_t before = agent_->log().entries().size();
    auto shot = agent_->snapshot("The photo now");
    if (!shot) {
      out_.send({Update::PhotoNowFailed{shot.error().to_string()}});
      return;
    }
    auto rows = rows_since(*agent_, before);
    send_thumbs(rows, out_);
    out_.send({Update::PhotoNow{std::move(rows)}});
  }

 private:
  // One event of the running turn: its files made absolute, each image's thumbnail sent before
  // the event that shows it.
  void forward(AgentEvent event, const std::optional<std::string>& folder, std::set<std::string>& decoded) {
    if (auto* stored = std::get_if<AgentEvent::ImageStored>(&event.value)) {
      // A stored image's thumbnail is decoded from the JPEG bytes carried by the event, not read
      // back from the file.
      stored->file = absolute(folder, stored->file);
      decoded.insert(stored->file);
      if (stored->jpeg) {
        if (auto image = images::decode(*stored->jpeg, kThumbSide))
          out_.send({Update::Thumbnail{stored->file, std::move(*image)}});
      }
    } else if (auto* measured = std::get_if<AgentEvent::Measured>(&event.value)) {
      // The render and every close-up are made absolute before their thumbnails are looked up, so
      // the paths match those in the event.
      if (measured->render) measured->render = absolute(folder, *measured->render);
      absolute_spots(measured->spots, folder);
      send_measure_thumbs(measured->render, measured->spots, decoded, out_);
    } else if (auto* shown = std::get_if<AgentEvent::ImageShown>(&event.value)) {
      if (shown->file) {
        shown->file = absolute(folder, *shown->file);
        // A shown image is decoded from its file every time; the decoded set is not consulted
        // here.
        send_thumbnail(*shown->file, out_);
      }
    }
    // The event goes out after its thumbnails, with its paths already absolute.
    out_.send({Update::Event{std::move(event)}});
  }

  // A copy of the shared bridge; the poll thread holds another copy.
  velmo_core::bridge::Shared bridge_;
  WorkerConfig config_;
  Out out_;
  // Shared by every agent that Open builds.
  std::shared_ptr<const velmo_core::agent::model::Model> model_;
  // Empty until an Open succeeds; each Open empties it first.
  std::optional<Agent> agent_;
};

void request_loop(const std::shared_ptr<std::atomic<bool>>& running, const velmo::Cancel& stopping,
                  velmo::Clock& timer, const Out& out, const std::string& folder) {
  // The acquire load pairs with the release store in Worker::stop.
  while (running->load(std::memory_order_acquire)) {
    if (auto request = instance::take_request(folder)) {
      // A failed send means the window's side is gone, so the loop ends.
      if (!out.send({Update::OpenRequested{request->photo_id}})) return;
    }
    (void)timer.sleep(kRequestEvery, stopping);
  }
}

void poll_loop(const std::shared_ptr<std::atomic<bool>>& running, const velmo::Cancel& stopping, velmo::Clock& timer,
               const Out& out, velmo_core::bridge::Shared& bridge) {
  while (running->load(std::memory_order_acquire)) {
    // An empty outer result skips this round with no update; otherwise the inner one holds the
    // photo or an error sent as text.
    auto polled = bridge.try_with([](velmo_core::bridge::Bridge& b) { return b.current_photo(); });
    if (polled) {
      Update::Polled update;
      if (*polled)
        update.result = std::move(**polled);
      else
        update.result = polled->error().to_string();
      if (!out.send({std::move(update)})) return;
    }
    (void)timer.sleep(kPollEvery, stopping);
  }
}

}  // namespace

bool Out::send(Update update) const {
  // The repaint is asked for even when the update was not delivered.
  const bool delivered = sender.send(std::move(update));
  if (repaint) repaint();
  return delivered;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Paths
//-----------------------------------------------------------------------------------------------

std::string absolute(const std::optional<std::string>& folder, std::string_view path) {
  if (!folder) return std::string(path);
  // An absolute right side replaces the folder: "/c/x" / "a.jpg" gives "/c/x/a.jpg", but "/c/x" /
  // "/t/b.jpg" gives "/t/b.jpg".
  const fs::path joined = fs::path(*folder) / fs::path(path);
  return velmo::text::from_utf8_lossy(joined.string());
}

// The items are taken by value, changed in place and returned.
std::vector<Item> absolute_items(std::vector<Item> items, const std::optional<std::string>& folder) {
  for (Item& item : items) {
    if (auto* image = std::get_if<Item::Image>(&item.value)) {
      image->file = absolute(folder, image->file);
    } else if (auto* shown = std::get_if<Item::Shown>(&item.value)) {
      if (shown->file) shown->file = absolute(folder, *shown->file);
    } else if (auto* measured = std::get_if<Item::Measurements>(&item.value)) {
      if (measured->render) measured->render = absolute(folder, *measured->render);
      absolute_spots(measured->readings, folder);
    }
  }
  return items;
}

namespace {

void absolute_spots(std::vector<Measurement>& measurements, const std::optional<std::string>& folder) {
  for (Measurement& m : measurements) m.closeup = absolute(folder, m.closeup);
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Thumbnails
//-----------------------------------------------------------------------------------------------

void send_thumbs(const std::vector<Item>& items, const Out& out) {
  // An image is noted only once it decodes, so a measured render with the same path is not decoded
  // a second time in this batch.
  std::set<std::string> decoded;
  for (const Item& item : items) {
    if (const auto* image = item.get<Item::Image>()) {
      if (auto decoded_image = images::decode_file(image->file, kThumbSide)) {
        decoded.insert(image->file);
        out.send({Update::Thumbnail{image->file, std::move(*decoded_image)}});
      }
    } else if (const auto* shown = item.get<Item::Shown>()) {
      if (shown->file) send_thumbnail(*shown->file, out);
    } else if (const auto* measured = item.get<Item::Measurements>()) {
      send_measure_thumbs(measured->render, measured->readings, decoded, out);
    }
  }
}

namespace {

void send_measure_thumbs(const std::optional<std::string>& render, const std::vector<Measurement>& measurements,
                         std::set<std::string>& decoded, const Out& out) {
  // insert().second is true only the first time; the render is noted even when decoding fails, so
  // it is not tried again in this batch.
  if (render && decoded.insert(*render).second) {
    if (auto image = images::decode_file(*render, kThumbSide))
      out.send({Update::MeasureThumbnail{*render, std::move(*image)}});
  }
  // Close-ups are decoded every time, without checking the set.
  for (const Measurement& m : measurements) {
    if (auto image = images::decode_file(m.closeup, kThumbSide))
      out.send({Update::MeasureThumbnail{m.closeup, std::move(*image)}});
  }
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] The threads
//-----------------------------------------------------------------------------------------------

namespace {

void run(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config,
         velmo::Channel<Command>::Receiver commands, Out out) {
  AgentThread thread(std::move(bridge), std::move(client), std::move(config), std::move(out));
  while (auto command = commands.recv()) std::visit(thread, command->value);
}

}  // namespace

Worker Worker::spawn(velmo_core::bridge::Shared bridge, account::SharedClient client, WorkerConfig config,
                     Repaint repaint) {
  auto [command_tx, command_rx] = velmo::Channel<Command>::make();
  auto [update_tx, update_rx] = velmo::Channel<Update>::make();
  velmo::Cancel stopping;
  auto running = std::make_shared<std::atomic<bool>>(true);
  // One timer is shared by the requests and poll threads.
  std::shared_ptr<velmo::Clock> timer = config.timer ? config.timer : system_clock_shared();
  const std::optional<std::string> support_dir = config.support_dir;

  // Each thread gets its own Out over a copy of update_tx.
  start_thread("agent", "spawn the worker thread",
               [bridge, client, config = std::move(config), commands = std::move(command_rx),
                out = Out{update_tx, repaint}]() mutable {
                 run(std::move(bridge), std::move(client), std::move(config), std::move(commands), std::move(out));
               });
  // Without a support folder, no request thread is started.
  if (support_dir) {
    start_thread("requests", "spawn the request thread",
                 [running, stopping, timer, out = Out{update_tx, repaint}, folder = *support_dir] {
                   request_loop(running, stopping, *timer, out, folder);
                 });
  }
  start_thread("poll", "spawn the poll thread",
               [running, stopping, timer, out = Out{update_tx, repaint}, bridge]() mutable {
                 poll_loop(running, stopping, *timer, out, bridge);
               });
  return Worker(std::move(command_tx), std::move(update_rx), std::move(running), std::move(stopping));
}

Worker::Worker(velmo::Channel<Command>::Sender commands, velmo::Channel<Update>::Receiver updates,
               std::shared_ptr<std::atomic<bool>> running, velmo::Cancel stopping)
    : commands_(std::move(commands)),
      updates_(std::move(updates)),
      running_(std::move(running)),
      stopping_(std::move(stopping)) {}

Worker::~Worker() { stop(); }

void Worker::stop() {
  // running_ is also null after a previous stop, so the steps below run once; the destructor calls
  // stop again harmlessly.
  if (!running_) return;  // moved from
  running_->store(false, std::memory_order_release);
  // The running turn is cancelled before the command channel closes, so the agent thread does not
  // wait out the whole turn.
  cancel_.cancel();
  // Wakes the request and poll threads from their pause so they see running false at once.
  stopping_.cancel();
  // Dropping the sender ends the agent thread's loop once it finishes its current command.
  commands_.reset();
  // With the receiver gone, the threads' sends return false, which ends the request and poll
  // loops.
  updates_.reset();
  running_.reset();
}

void Worker::send(Command command) {
  // The handle is kept before the command is queued, so Stop reaches a turn the agent thread has
  // not taken yet.
  if (const auto* turn = command.get<Command::Send>()) cancel_ = turn->cancel;
  // After stop, commands_ is empty and the command is dropped.
  if (commands_) (void)commands_->send(std::move(command));
}

std::optional<Update> Worker::try_update() {
  // After stop there is no receiver, so no update is returned.
  if (!updates_) return std::nullopt;
  return updates_->try_recv();
}

}  // namespace velmo_ui::worker
