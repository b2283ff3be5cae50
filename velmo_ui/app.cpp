/*
 * Runs one window of the app: the constructor asks the account thread for a check and the worker
 * to open a photo, and each update() call then drains the worker, account and update-checker
 * queues into the chat state, keeps the dock view in step with the shared dock controller, draws a
 * frame and carries out the actions that frame returned. The three background workers sit behind
 * the Threads interface, so App only sends commands and requests and polls for results. Account
 * requests that the state queues in state_.requests reach the account thread only through
 * hand_requests, which update, drain and apply call after each step that may queue one.
 */
#include "velmo_ui/app.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "base/version.h"
#include "velmo_ui/view/draw.h"

namespace velmo_ui::app {
namespace {

using velmo_ui::dock::DockAction;
using velmo_ui::dock::controller::Controller;
using velmo_ui::dock::controller::DockStatus;
using velmo_ui::state::Account;
using velmo_ui::state::Busy;
using velmo_ui::state::Confirm;
using velmo_ui::view::Action;
using velmo_ui::worker::Command;

// The sign-in flow covers both the waiting state and the state that shows a code, so either one
// counts as signing in.
bool signing_in(const Account& a) { return a.is<Account::SigningIn>() || a.is<Account::CodeShown>(); }

// The range is closed, so 0.0 and 1.0 pass and 1.0001 fails.
bool fraction(double v) { return v >= 0.0 && v <= 1.0; }  // NaN fails both

}  // namespace

namespace {

// Forwards each call to the worker that owns it, and owns all three workers for as long as the
// object lives.
class WindowThreads : public Threads {
 public:
  WindowThreads(worker::Worker w, account::AccountWorker a, std::optional<updates::UpdateChecker> u)
      : worker_(std::move(w)), account_(std::move(a)), updates_(std::move(u)) {}
  void send(Command c) override { worker_.send(std::move(c)); }
  std::optional<worker::Update> try_update() override { return worker_.try_update(); }
  void cancel_turn() override { worker_.cancel().cancel(); }
  void request(account::AccountRequest r) override { account_.request(std::move(r)); }
  std::optional<account::AccountUpdate> try_account_update() override { return account_.try_update(); }
  std::optional<std::string> try_version() override {
    // Without an update checker there is never a version, so the version loop in drain ends at
    // once.
    return updates_ ? updates_->try_version() : std::nullopt;
  }

 private:
  worker::Worker worker_;
  account::AccountWorker account_;
  std::optional<updates::UpdateChecker> updates_;
};

}  // namespace

std::unique_ptr<Threads> threads(worker::Worker worker, account::AccountWorker account,
                                 std::optional<updates::UpdateChecker> updates) {
  return std::make_unique<WindowThreads>(std::move(worker), std::move(account), std::move(updates));
}

// The constructor's steps run in this order: the dismissed version is loaded before any checker
// version is drained, and busy is set to Opening before the Open command goes out, so the first
// frame already shows the open in progress.
App::App(std::unique_ptr<Threads> threads, std::optional<std::int64_t> open_photo,
         std::shared_ptr<dock::SharedController> dock, std::optional<std::string> support,
         std::unique_ptr<Host> host, view::Textures textures, velmo::Clock& clock, Draw draw)
    : state_(clock),
      threads_(std::move(threads)),
      textures_(std::move(textures)),
      support_(std::move(support)),
      dock_(std::move(dock)),
      host_(std::move(host)),
      clock_(&clock),
      draw_(std::move(draw)) {
  // A draw passed in replaces view::draw. The default captures this and reads the clock the
  // constructor was given.
  if (!draw_) {
    draw_ = [this](state::ChatState& s, view::Textures& t, view::FrameMemory& m) {
      return view::draw(s, t, m, *clock_);
    };
  }
  threads_->request({account::AccountRequest::Check{}});
  if (support_) state_.dismissed_version = updates::load_dismissed(*support_);
  state_.busy = Busy{Busy::Opening{}};
  threads_->send({Command::Open{open_photo, false}});
  // The dock view is filled before the first frame, so that frame shows the controller's saved
  // state.
  fill_dock();
}

void App::send(std::optional<Command> command) {
  if (command) threads_->send(std::move(*command));
}

// Exchanging with an empty list leaves state_.requests empty, so each queued request is forwarded
// once.
void App::hand_requests() {
  for (auto& r : std::exchange(state_.requests, {})) threads_->request(std::move(r));
}

void App::drain() {
  // The worker's updates, each with the commands it causes.
  while (auto u = threads_->try_update()) {
    // An open request from elsewhere raises the window and the dock before the state handles the
    // update.
    if (u->get<worker::Update::OpenRequested>() != nullptr) {
      host_->focus();
      if (dock_) dock_->with([](Controller& c) { c.bring_front(); });
    }
    for (Command& c : state_.update(std::move(*u))) threads_->send(std::move(c));
  }
  // The account requests queued by the state, then the account thread's reports.
  hand_requests();
  while (auto u = threads_->try_account_update()) state_.account_update(*u);
  // Account reports may queue new requests, and the second call forwards them in the same drain
  // rather than one frame later.
  hand_requests();
  // Versions found by the update checker.
  while (auto v = threads_->try_version()) state_.update_available_for(velmo::kVersion, *v);
}

namespace {

// The controller's state as the view reads it, with the view's own flags that follow from it;
// the pointer is read by the caller.
void copy_dock(Controller& c, dock::DockView& v) {
  v.present = true;
  v.settings = c.settings();
  v.window_frame = c.window_frame();
  v.target_frame = c.target_frame();
  v.status = c.status();
  v.notice = c.notice();
  if (c.collapsed() && v.status.is(DockStatus::Kind::Docked)) {
    v.collapsed = v.status.inside;
    if (v.collapsed) {
      v.calibrating = false;
    } else {
      v.new_reply = false;
    }
  } else {
    v.collapsed = false;
    v.new_reply = false;
    if (!v.status.is(DockStatus::Kind::Docked)) v.calibrating = false;
  }
}

}  // namespace

void App::fill_dock() {
  if (!dock_) return;
  dock_->with([&](Controller& c) {
    copy_dock(c, state_.dock);
    state_.dock.pointer = c.window().pointer();
  });
}

// Works on a copy, so state_.dock is left as it is. The copy keeps the stored pointer, so a change
// in the pointer alone does not count as a change.
bool App::dock_changed() {
  bool changed = false;
  if (!dock_) return changed;
  dock_->with([&](Controller& c) {
    dock::DockView now = state_.dock;
    copy_dock(c, now);
    changed = !(now == state_.dock);
  });
  return changed;
}

std::optional<double> App::update() {
  drain();

  // The dock follows the window's focus.
  if (dock_ && !dock_->in_use()) {
    const bool focused = host_->focused();
    // Only a change in focus reaches the controller, not every frame with the same focus.
    if (focused != had_focus_) {
      dock_->with([&](Controller& c) { c.focus_changed(focused); });
    }
    had_focus_ = focused;
    fill_dock();
  }

  // A turn that ended while the window was collapsed leaves a mark on the tab.
  const bool busy = state_.busy.has_value();
  // Only the step from busy to idle sets the mark. copy_dock clears it once the dock is no longer
  // collapsed.
  if (!busy && was_busy_ && state_.dock.collapsed) state_.dock.new_reply = true;
  was_busy_ = busy;

  view::Drawn drawn = draw_(state_, textures_, memory_);
  // The actions are carried out after the frame was drawn, so what they change shows in the next
  // frame, which is asked for at once: a click may complete in a frame that no input follows.
  // A dock action that left the dock as the view showed it (a width handle held still appends its
  // width every frame) asks for none.
  const dock::DockView shown_dock = state_.dock;
  bool changed = false;
  for (const Action& a : drawn.actions) {
    apply(a);
    // Any action other than a dock action counts as a change. Dock actions count only through the
    // comparison below.
    changed = changed || !a.is<Action::Dock>();
  }
  changed = changed || !(state_.dock == shown_dock);

  // A photo switch that had to wait starts once nothing runs and no image is open.
  if (!state_.busy && !state_.viewer && !state_.picker) {
    // The exchange clears the pending switch, so it is sent once.
    if (auto photo = std::exchange(state_.pending_switch, std::nullopt)) {
      send(state_.switch_to(*photo, std::nullopt));
      changed = true;
    }
  }
  hand_requests();
  // Records whether this frame changed anything.
  view_changed_ = changed;

  // For example, with repaint_after 2.0 and the app busy, the result is the smaller of 2.0 and
  // kBusyRepaint. If something changed, it is 0. If the app is idle with no request from the view,
  // it can be nullopt.
  std::optional<double> next = drawn.repaint_after;
  if (changed) next = 0.0;
  if (state_.busy || signing_in(state_.account)) {
    next = next ? std::min(*next, kBusyRepaint) : kBusyRepaint;
  }
  return next;
}

void App::answer(bool yes) {
  if (!state_.confirm) return;
  // A sign-out answer is left to the state, which may return an account request. The confirm is
  // not cleared here.
  if (state_.confirm->get<Confirm::SignOut>() != nullptr) {
    if (auto r = state_.answer_sign_out(yes)) threads_->request(std::move(*r));
    return;
  }
  const Confirm question = std::move(*state_.confirm);
  state_.confirm.reset();
  // Any other question is cleared first, so a "no", or an answer given while busy, just closes it.
  if (!yes || state_.busy) return;
  // Restoring is set before the undo goes out. RevertAll undoes everything, and UndoAnyway passes
  // its own all flag.
  state_.busy = Busy{Busy::Restoring{}};
  if (question.get<Confirm::RevertAll>() != nullptr) {
    threads_->send({Command::Undo{true, false}});
  } else if (const auto* anyway = question.get<Confirm::UndoAnyway>()) {
    threads_->send({Command::Undo{anyway->all, true}});
  }
}

// Does nothing when no update is offered. The dismissal holds in memory even if saving it fails,
// and the failure is only written to stderr.
void App::dismiss_update() {
  auto version = std::exchange(state_.update_available, std::nullopt);
  if (!version) return;
  state_.dismissed_version = *version;
  if (!support_) return;
  if (auto saved = updates::save_dismissed(*support_, *version); !saved) {
    const std::string line =
        "velmo-window: could not save the dismissed update: " + saved.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// The view flags change first, then the controller gets at most one call for the action, and
// fill_dock then copies the controller back into the view, which can undo a flag set above
// (calibrating is cleared unless docked and not collapsed).
void App::apply_dock(const DockAction& action) {
  dock::DockView& v = state_.dock;
  if (action.get<DockAction::OpenDialog>()) v.dialog_open = true;
  if (action.get<DockAction::CloseDialog>()) v.dialog_open = false;
  if (action.get<DockAction::Calibrate>()) {
    v.dialog_open = false;
    v.calibrating = true;
  }
  if (action.get<DockAction::EndCalibration>()) v.calibrating = false;
  if (action.get<DockAction::Collapse>()) {
    v.dialog_open = false;
    v.calibrating = false;
  }
  if (!dock_) return;
  dock_->with([&](Controller& c) {
    // OpenDialog, CloseDialog and EndCalibration change only view flags, so no branch here matches
    // them.
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, DockAction::SetMode>) c.set_mode(a.mode);
          if constexpr (std::is_same_v<T, DockAction::SetSide>) c.set_side(a.side);
          if constexpr (std::is_same_v<T, DockAction::SetWidth>) c.set_width(a.width);
          if constexpr (std::is_same_v<T, DockAction::Calibrate>) c.begin_calibration();
          if constexpr (std::is_same_v<T, DockAction::SetCalibration>) {
            c.set_calibration(dock::settings::Calibration{a.top, a.bottom});
          }
          if constexpr (std::is_same_v<T, DockAction::ClearCalibration>) c.set_calibration(std::nullopt);
          if constexpr (std::is_same_v<T, DockAction::OpenAccessibilitySettings>) {
            c.open_permission_settings();
          }
          if constexpr (std::is_same_v<T, DockAction::DismissNotice>) c.dismiss_notice();
          if constexpr (std::is_same_v<T, DockAction::Collapse>) c.set_collapsed(true);
          if constexpr (std::is_same_v<T, DockAction::BringFront>) c.bring_front();
          if constexpr (std::is_same_v<T, DockAction::SetAutoCollapse>) c.set_auto_collapse(a.on);
        },
        action.value);
  });
  fill_dock();
}

void App::apply(const Action& action) {
  using velmo_ui::account::AccountRequest;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Dock>) {
          apply_dock(a.action);
        } else if constexpr (std::is_same_v<T, Action::ComposerText>) {
          state_.composer = a.text;
        } else if constexpr (std::is_same_v<T, Action::Send>) {
          send(state_.submit());
        } else if constexpr (std::is_same_v<T, Action::Stop>) {
          if (state_.busy) {
            // The stopping flag makes a second Stop in the same turn do nothing, so the worker is
            // asked to cancel only once. Stop does nothing outside a turn.
            if (Busy::Turn* turn = state_.busy->template get<Busy::Turn>(); turn && !turn->stopping) {
              turn->stopping = true;
              threads_->cancel_turn();
            }
          }
        } else if constexpr (std::is_same_v<T, Action::Retry>) {
          send(state_.retry(a.index));
        } else if constexpr (std::is_same_v<T, Action::Undo>) {
          send(state_.undo());
        } else if constexpr (std::is_same_v<T, Action::AskRevertAll>) {
          // A revert is offered only when idle, with a photo open and at least one step to revert.
          if (!state_.busy && state_.photo && state_.steps > 0) {
            state_.confirm = Confirm{Confirm::RevertAll{state_.steps}};
          }
        } else if constexpr (std::is_same_v<T, Action::Answer>) {
          answer(a.yes);
        } else if constexpr (std::is_same_v<T, Action::NewChat>) {
          send(state_.new_chat());
        } else if constexpr (std::is_same_v<T, Action::OpenViewer>) {
          // Opening a viewer drops any picker, so points are never added to an image other than
          // the one shown.
          state_.viewer = a.path;
          state_.picker.reset();
        } else if constexpr (std::is_same_v<T, Action::CloseViewer>) {
          state_.viewer.reset();
          state_.picker.reset();
        } else if constexpr (std::is_same_v<T, Action::DonePoints>) {
          state_.done();
        } else if constexpr (std::is_same_v<T, Action::MarkPoints>) {
          send(state_.mark_points());
        } else if constexpr (std::is_same_v<T, Action::MarkOnImage>) {
          if (state_.viewer) state_.open_picker(*state_.viewer);
        } else if constexpr (std::is_same_v<T, Action::AddPoint>) {
          // A point outside 0..1 on either axis, or one given with no viewer, is dropped. A picker
          // opened for another path is replaced before the point is added.
          if (!state_.viewer || !fraction(a.x) || !fraction(a.y)) return;
          if (!state_.picker || state_.picker->path != *state_.viewer) {
            state_.open_picker(*state_.viewer);
          }
          if (state_.picker) state_.picker->add(a.x, a.y);
        } else if constexpr (std::is_same_v<T, Action::Unmark>) {
          state_.unmark(a.index);
        } else if constexpr (std::is_same_v<T, Action::ClearPoints>) {
          if (state_.picker) {
            state_.picker->points.clear();
            state_.picker->marks.clear();
          }
        } else if constexpr (std::is_same_v<T, Action::DropPoints>) {
          state_.points.clear();
          state_.points_image.reset();
        } else if constexpr (std::is_same_v<T, Action::SignIn>) {
          const Account& acc = state_.account;
          // Sign-in starts only from these states, so a second click while a sign-in runs starts
          // nothing new.
          if (acc.is<Account::Checking>() || acc.is<Account::Unreachable>() ||
              acc.is<Account::SignedOut>()) {
            state_.account = Account{Account::SigningIn{}};
            state_.account_notice.reset();
            threads_->request({AccountRequest::SignIn{}});
          }
        } else if constexpr (std::is_same_v<T, Action::CancelSignIn>) {
          if (signing_in(state_.account)) {
            state_.account = Account{Account::SignedOut{}};
            threads_->request({AccountRequest::CancelSignIn{}});
          }
        } else if constexpr (std::is_same_v<T, Action::OpenSignInPage>) {
          if (const auto* shown = state_.account.get<Account::CodeShown>()) {
            threads_->request({AccountRequest::OpenUrl{shown->page}});
          }
        } else if constexpr (std::is_same_v<T, Action::OpenAccount>) {
          // The account dialog is not opened while a confirmation is shown, and only when signed
          // in.
          if (state_.account.is<Account::SignedIn>() && !state_.confirm) state_.account_dialog = true;
        } else if constexpr (std::is_same_v<T, Action::CloseAccount>) {
          state_.account_dialog = false;
        } else if constexpr (std::is_same_v<T, Action::OpenPage>) {
          state_.account_dialog = false;
          threads_->request({AccountRequest::OpenPage{std::string(a.path)}});
        } else if constexpr (std::is_same_v<T, Action::SignUp>) {
          if (state_.account.is<Account::SignedOut>()) {
            state_.account_dialog = false;
            threads_->request({AccountRequest::OpenPage{"/sign-up"}});
          }
        } else if constexpr (std::is_same_v<T, Action::AskSignOut>) {
          state_.ask_sign_out();
        } else if constexpr (std::is_same_v<T, Action::DismissSignInError>) {
          state_.account_notice.reset();
        } else if constexpr (std::is_same_v<T, Action::OpenLink>) {
          // The index comes from the view and is checked against the error list before it is used.
          if (a.index < state_.errors.size() && state_.errors[a.index].link) {
            threads_->request({AccountRequest::OpenUrl{*state_.errors[a.index].link}});
          }
        } else if constexpr (std::is_same_v<T, Action::DismissUpdate>) {
          dismiss_update();
        }
      },
      action.value);
  // Forwards any account request the action's state call queued.
  hand_requests();
}

// Saves the dock settings, then destroys the workers. After this threads_ is null, and update,
// drain and apply dereference it.
void App::on_exit() {
  if (dock_) dock_->with([](Controller& c) { c.save(); });
  threads_.reset();
}

}  // namespace velmo_ui::app
