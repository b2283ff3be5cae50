/*
 * Decides, at each update, whether the chat window is free, waiting, hidden or docked beside or
 * over Lightroom's window, and drives the window handle to match. update asks the tracker for
 * permission (again every two seconds while it is missing), then for a snapshot, and styles or
 * unstyles the window, sets its frame and orders it. The cached docked_, window_frame_ and
 * stacking_ let repeated updates skip platform calls that would change nothing. The setters change
 * the settings, push a save half a second ahead and run an update at once; the save itself happens
 * inside a later update.
 */
#include "velmo_ui/dock/controller.h"

#include <cmath>
#include <cstdio>

#include "velmo_ui/dock/layout.h"
#include "velmo_ui/dock/regions.h"

namespace velmo_ui::dock::controller {
namespace {

using namespace std::chrono_literals;
using platform::Snapshot;

// Each change moves the deadline, so a burst of changes is written once: a change at 0 ms sets 500
// ms, and another at 300 ms moves it to 800 ms.
constexpr auto kSaveDelay = 500ms;
// Spacing of permission requests while the permission is missing; once it has been granted, only a
// reset of asked_at_ asks again.
constexpr auto kPermissionInterval = 2s;

// The newline is added before a single fwrite so that each line is written in one call, and the
// flush makes it appear at once.
void to_stderr(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string log_text(const DockStatus& s) {
  switch (s.kind) {
    case DockStatus::Kind::Free: return "Free";
    case DockStatus::Kind::NeedsPermission: return "NeedsPermission";
    case DockStatus::Kind::WaitingForLightroom: return "WaitingForLightroom";
    case DockStatus::Kind::Hidden: return "Hidden";
    case DockStatus::Kind::Docked: break;
  }
  // Only Docked carries a side and inside, so only its text shows them.
  return "Docked { side: " + settings::log_text(s.side) +
         ", inside: " + (s.inside ? "true" : "false") + " }";
}

std::string log_text(const std::optional<DockNotice>& n) {
  return n ? "Some(LightroomClosed)" : "None";
}

// settings_ is declared before folder_, so it is initialised first and loads from the folder
// before the folder is moved from.
Controller::Controller(std::unique_ptr<TargetWindowTracker> tracker,
                       std::unique_ptr<DockWindow> window, std::optional<std::string> folder,
                       std::function<void()> repaint, velmo::Clock& clock)
    : settings_(folder ? DockSettings::load(*folder) : DockSettings{}),
      folder_(std::move(folder)),
      tracker_(std::move(tracker)),
      window_(std::move(window)),
      repaint_(std::move(repaint)),
      log_(clock),
      clock_(clock),
      diagnostics_(to_stderr) {}

bool Controller::effectively_collapsed() const {
  // collapsed_ may stay true while the window is beside or hidden; it counts only while docked
  // over the panels.
  return collapsed_ && status_.is(DockStatus::Kind::Docked) && status_.inside;
}

void Controller::say(std::string_view line) {
  // echo_ holding any value means echoing is on.
  if (echo_) diagnostics_("dock: " + std::string(line));
  log_.write(line);
}

void Controller::schedule_save(Instant from) { save_at_ = from + kSaveDelay; }

void Controller::read_window_frame() {
  if (auto f = window_->frame()) window_frame_ = *f;
}

// A save is scheduled only when the frame differs from the stored one, so steady updates in free
// mode write nothing.
void Controller::record_free_frame(Instant now) {
  auto f = window_->frame();
  if (!f) return;
  if (!settings_.free_frame || geometry::differs(*settings_.free_frame, *f)) {
    settings_.free_frame = *f;
    schedule_save(now);
  }
}

void Controller::style() {
  if (docked_) return;
  // The free frame is taken before docking so that unstyle can put the window back there.
  if (auto f = window_->frame()) {
    settings_.free_frame = *f;
    schedule_save(now());
  }
  window_->set_docked(true);
  docked_ = true;
  // Clearing the caches forces the next set_frame and stack to reach the window.
  window_frame_.reset();
  stacking_.reset();
}

void Controller::unstyle() {
  if (!docked_) return;
  window_->set_docked(false);
  docked_ = false;
  window_frame_.reset();
  stacking_.reset();
  if (settings_.free_frame) window_->set_frame(*settings_.free_frame);
}

void Controller::go_free() {
  unstyle();
  stack(Stacking::normal());
  window_frame_ = window_->frame();
}

void Controller::set_frame(const Rect& frame) {
  std::optional<Rect> current = window_->frame();
  if (!current) current = window_frame_;
  // With neither the window's frame nor a cached one, the frame is always set.
  if (current && !geometry::differs(*current, frame)) return;
  window_->set_frame(frame);
  window_frame_ = frame;
}

void Controller::stack(const Stacking& s) {
  using K = Stacking::Kind;
  // A repeated Normal is skipped outright, without the loss check below.
  if (s.kind == K::Normal && stacking_ && stacking_->kind == K::Normal) return;
  const bool visible = s.kind != K::Normal && window_->is_visible();
  const std::string line = "stacking " + platform::log_text(s);
  if (!stacking_ || !(*stacking_ == s)) {
    apply_stacking(s, line);
    return;
  }
  // The same stacking again: the system may have undone it behind our back.
  const bool lost = s.kind == K::Hidden ? visible : !visible;
  if (lost) apply_stacking(s, line + " (again: the window had lost it)");
}

void Controller::apply_stacking(const Stacking& s, const std::string& line) {
  say(line);
  window_->set_stacking(s);
  // Stored only after being applied, so a differing stacking_ always leads to a call.
  stacking_ = s;
}

void Controller::update(Instant now) {
  using K = DockStatus::Kind;
  // The values before this step, compared at the end to decide whether to log and repaint.
  const DockStatus was = status_;
  const std::optional<DockNotice> notice_was = notice_;
  const bool collapsed_was = effectively_collapsed();
  // Read once, before this step moves or restacks the window.
  const bool chat_active = window_->is_active();

  if (settings_.mode == DockMode::Free) {
    unstyle();
    stack(Stacking::normal());
    read_window_frame();
    notice_.reset();
    record_free_frame(now);
    status_ = DockStatus::of(K::Free);
  } else {
    if (!asked_at_ || (needs_permission_ && now - *asked_at_ >= kPermissionInterval)) {
      needs_permission_ = tracker_->permission();
      asked_at_ = now;
    }
    if (needs_permission_) {
      unstyle();
      stack(Stacking::normal());
      read_window_frame();
      status_ = DockStatus::of(K::NeedsPermission);
    } else {
      // Taken only with the permission present; without it the tracker is not asked for a
      // snapshot.
      const Snapshot snap = tracker_->snapshot();
      if (echo_) {
        std::string text = platform::log_text(snap);
        // Only a snapshot line that differs from the last echoed one is echoed.
        if (text != *echo_) {
          diagnostics_("dock: " + text);
          echo_ = std::move(text);
        }
      }
      switch (snap.kind) {
        case Snapshot::Kind::NotRunning:
          if (docked_) {
            notice_ = DockNotice::LightroomClosed;
            target_frame_.reset();
            unstyle();
          } else {
            // Coming from NeedsPermission, Lightroom being closed is reported just as if the
            // window had been docked.
            if (was.is(K::NeedsPermission)) notice_ = DockNotice::LightroomClosed;
            target_frame_.reset();
          }
          stack(Stacking::normal());
          read_window_frame();
          record_free_frame(now);
          status_ = DockStatus::of(K::WaitingForLightroom);
          break;
        case Snapshot::Kind::NoWindow:
          // Docked: hide with Lightroom; not docked: wait without touching the window.
          if (docked_) {
            stack(Stacking::hidden());
            status_ = DockStatus::of(K::Hidden);
          } else {
            status_ = DockStatus::of(K::WaitingForLightroom);
          }
          break;
        case Snapshot::Kind::Window: {
          const platform::TargetWindow& t = snap.window;
          target_frame_ = t.frame;
          notice_.reset();
          if (t.minimized || t.hidden || !t.on_screen) {
            style();
            stack(Stacking::hidden());
            status_ = DockStatus::of(K::Hidden);
            break;
          }
          const layout::Target target{regions::classify(t.frame, t.children), t.frame,
                                      t.fullscreen};
          const layout::Placement p = layout::place(target, window_->displays(), settings_);
          if (p.kind == layout::Placement::Kind::Free) {
            go_free();
            status_ = DockStatus::of(K::Free);
          } else if (p.kind == layout::Placement::Kind::Hidden) {
            style();
            stack(Stacking::hidden());
            status_ = DockStatus::of(K::Hidden);
          } else {
            if (t.active && !chat_active) {
              // Lightroom has just come to the front: collapse the overlay when asked to.
              const bool already = lightroom_front_;
              lightroom_front_ = true;
              if (p.inside && !already && settings_.auto_collapse) collapsed_ = true;
            } else {
              lightroom_front_ = false;
            }
            // Beside Lightroom there is no tab, so a collapse is dropped.
            if (!p.inside) collapsed_ = false;
            style();
            set_frame(p.inside && collapsed_ ? layout::tab(p.frame, p.side) : p.frame);
            // Order matters: a drag hides first; an active Lightroom or chat floats; otherwise
            // over the panels it sits above Lightroom's front window, beside it below Lightroom's
            // main window.
            Stacking s = t.moving       ? Stacking::hidden()
                         : t.active     ? Stacking::floating()
                         : chat_active  ? Stacking::floating()
                         : p.inside     ? Stacking::above(t.top_id)
                                        : Stacking::below(t.id);
            stack(s);
            status_ = DockStatus::docked(p.side, p.inside);
          }
          break;
        }
      }
    }
  }

  if (save_at_ && now >= *save_at_) {
    // Cleared before saving, so a failed save is not retried.
    save_at_.reset();
    save();
  }

  const bool collapsed_now = effectively_collapsed();
  // Logs and repaints only when the status, the notice or the effective collapse changed.
  if (!(status_ == was) || notice_ != notice_was || collapsed_now != collapsed_was) {
    std::string line = log_text(status_) + " " + log_text(notice_);
    if (collapsed_now) line += " collapsed";
    say(line);
    if (repaint_) repaint_();
  }
}

void Controller::set_collapsed(bool collapsed) {
  if (collapsed == collapsed_) return;
  collapsed_ = collapsed;
  update(now());
  // Repaints even when the update found no change to report.
  if (repaint_) repaint_();
}

void Controller::set_auto_collapse(bool on) {
  if (on == settings_.auto_collapse) return;
  settings_.auto_collapse = on;
  schedule_save(now());
  update(now());
}

void Controller::set_mode(DockMode mode) {
  settings_.mode = mode;
  notice_.reset();
  // Makes the next update ask for the permission again instead of waiting out the interval.
  if (needs_permission_) asked_at_.reset();
  schedule_save(now());
  update(now());
}

void Controller::set_side(Side side) {
  settings_.side = side;
  schedule_save(now());
  update(now());
}

void Controller::set_width(double width) {
  double w = settings::normalise_width(width);
  // Example: docked on the left with 500 points free, 1000 becomes 500; over the panels of a 901
  // wide window, floor(450.5) gives 450; neither limit goes under kMinWidth.
  if (status_.is(DockStatus::Kind::Docked) && target_frame_) {
    if (!status_.inside) {
      if (auto free = layout::room(*target_frame_, status_.side, window_->displays()))
        w = std::fmin(w, std::fmax(std::floor(*free), settings::kMinWidth));
    } else {
      // Over the panels the window takes at most half of Lightroom's: the stored width stops
      // there too, so that it stays the width the photographer sees.
      w = std::fmin(w, std::fmax(std::floor(target_frame_->w / 2), settings::kMinWidth));
    }
  }
  if (w == settings_.width) return;
  settings_.width = w;
  schedule_save(now());
  update(now());
}

void Controller::set_calibration(std::optional<Calibration> calibration) {
  if (!calibration) {
    if (!settings_.calibration) return;
    settings_.calibration.reset();
    schedule_save(now());
    update(now());
    return;
  }
  // Rounded and kept at zero or above: {12.4, -3} becomes {12, 0}.
  double top = std::round(std::fmax(calibration->top, 0));
  double bottom = std::round(std::fmax(calibration->bottom, 0));
  if (target_frame_) {
    // The two edges together leave at least 200 points of Lightroom's height: a 500 high window
    // allows 300.
    const double limit = std::fmax(target_frame_->h - 200, 0);
    if (top + bottom > limit) {
      // The edge that moved gives way.
      if (settings_.calibration && settings_.calibration->top != top)
        top = std::fmax(limit - bottom, 0);
      else
        bottom = std::fmax(limit - top, 0);
    }
  }
  const Calibration c{top, bottom};
  if (settings_.calibration && *settings_.calibration == c) return;
  settings_.calibration = c;
  schedule_save(now());
  update(now());
}

void Controller::bring_front() {
  if (collapsed_) {
    collapsed_ = false;
    update(now());
  }
  window_->bring_front();
  // Marks the stacking as floating without telling the window, so the next update finds a
  // difference and reapplies its own stacking.
  if (docked_ && !status_.is(DockStatus::Kind::Hidden)) stacking_ = Stacking::floating();
}

void Controller::dismiss_notice() {
  notice_.reset();
  if (repaint_) repaint_();
}

void Controller::open_permission_settings() {
  tracker_->open_permission_settings();
  // Reset whether or not the permission is missing, so the next update asks once more.
  asked_at_.reset();
}

void Controller::focus_changed(bool gained) {
  if (gained && needs_permission_) asked_at_.reset();
  update(now());
}

void Controller::begin_calibration() {
  if (settings_.calibration || !window_frame_ || !target_frame_) return;
  const Rect& w = *window_frame_;
  const Rect& t = *target_frame_;
  // Top is the window's top below Lightroom's, bottom the gap from the window's bottom to
  // Lightroom's; set_calibration then applies its limits.
  set_calibration(Calibration{w.y - t.y, (t.y + t.h) - (w.y + w.h)});
}

void Controller::save() {
  // Without a folder the settings live only in memory.
  if (!folder_) return;
  if (auto saved = settings_.save(*folder_); !saved)
    diagnostics_("velmo-window: cannot save the dock settings: " + saved.error());
}

void Controller::log_events_to(const std::string& path) { log_.open(path); }

// Written to the log only, never echoed, unlike the lines passed to say.
void Controller::event(std::string_view text) { log_.write(text); }

void Controller::set_echo(bool on) {
  // Starts from an empty remembered line; the echoed snapshot lines compare against it.
  if (on) echo_ = std::string();
  else echo_.reset();
}

}  // namespace velmo_ui::dock::controller
