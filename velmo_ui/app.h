// The application the window runs on the main thread: once per frame it drains what the
// background threads sent into the chat state, keeps the dock controller in step with the
// window's focus and copies its state for the view, draws the window, carries out the actions
// the drawing returned, starts a photo switch that had to wait, and says when it wants the next
// frame. On exit it saves the dock settings and lets the threads go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "velmo_ui/account.h"
#include "velmo_ui/dock/start.h"
#include "velmo_ui/state/chat.h"
#include "velmo_ui/updates.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/frame.h"
#include "velmo_ui/view/textures.h"
#include "velmo_ui/worker.h"

namespace velmo_ui::app {

// While something runs, the next frame comes this soon.
inline constexpr double kBusyRepaint = 0.1;

// What the application needs of the window around it.
class Host {
 public:
  virtual ~Host() = default;
  // Whether the window has the keyboard focus (unknown counts as no).
  virtual bool focused() = 0;
  // Asks for the keyboard focus for the window.
  virtual void focus() = 0;
};

// The frame's drawing: the view over the chat state, replaceable by tests.
using Draw = std::function<view::Drawn(state::ChatState& state, view::Textures& textures,
                                       view::FrameMemory& memory)>;

// The background threads as the application reaches them: the agent worker, the account
// thread and the update checker. Draining never blocks; a thread that has gone reads as empty.
class Threads {
 public:
  virtual ~Threads() = default;
  virtual void send(worker::Command command) = 0;
  virtual std::optional<worker::Update> try_update() = 0;
  // Stop: cancels the running turn.
  virtual void cancel_turn() = 0;
  virtual void request(account::AccountRequest request) = 0;
  virtual std::optional<account::AccountUpdate> try_account_update() = 0;
  // The next version found by the update checker; none without one.
  virtual std::optional<std::string> try_version() = 0;
};

// The threads of the window: the worker, the account worker and the update checker (if any).
std::unique_ptr<Threads> threads(worker::Worker worker, account::AccountWorker account,
                                 std::optional<updates::UpdateChecker> updates);

class App {
 public:
  // Builds the application: the account is checked, the dismissed update read, and the first
  // chat opened (the photo asked for, else the one selected in Lightroom). `dock` is none when
  // docking did not start.
  App(std::unique_ptr<Threads> threads, std::optional<std::int64_t> open_photo,
      std::shared_ptr<dock::SharedController> dock, std::optional<std::string> support,
      std::unique_ptr<Host> host, view::Textures textures,
      velmo::Clock& clock = velmo::system_clock(), Draw draw = {});

  // One frame, inside the toolkit's frame; the seconds until the next frame it wants, if any.
  std::optional<double> update();
  // Whether what the last frame's actions did, carried out after it was drawn, changed what the
  // window shows: it shows from the next frame on.
  bool view_changed() const { return view_changed_; }
  // As the window closes, the last call: the dock settings are saved, then the background threads
  // are let go (the running turn and any sign-in under way cancelled, the running flag cleared,
  // the channels dropped), none waited for. The process may end right after it.
  void on_exit();
  // Whether the dock's state differs from the copy the view drew last (the pointer aside, which
  // matters only while the window's own input moves it): after the dock's timers and events ran
  // between frames, only such a change needs a frame.
  bool dock_changed();

  // Carries out one action of the frame (the frame's actions go through here in order).
  void apply(const view::Action& action);

  state::ChatState& state() { return state_; }
  const std::shared_ptr<dock::SharedController>& dock() const { return dock_; }

 private:
  void send(std::optional<worker::Command> command);
  void hand_requests();
  void drain();
  void fill_dock();
  void apply_dock(const dock::DockAction& action);
  void answer(bool yes);
  void dismiss_update();

  state::ChatState state_;
  std::unique_ptr<Threads> threads_;
  view::Textures textures_;
  view::FrameMemory memory_;
  std::optional<std::string> support_;
  std::shared_ptr<dock::SharedController> dock_;
  std::unique_ptr<Host> host_;
  velmo::Clock* clock_;
  Draw draw_;
  bool had_focus_ = false;
  bool was_busy_ = false;
  bool view_changed_ = false;
};

}  // namespace velmo_ui::app
