/*
 * Tracks Lightroom's main window on X11 by choosing on each snapshot between a quick path, which
 * reads only the last known window by id, and a full path, which lists every Lightroom window,
 * attaches to one process and picks its main window. The event thread's Signals flags, raised off
 * the main thread, are read here and consumed with exchange; they decide which path runs and when
 * the panels are re-read. pace drives the 60 Hz timer after a move. attached_ holds the chosen
 * process's last full result, which the quick path and fallback build on. Dragging is inferred by
 * comparing frames while the left button is down.
 */
#include "velmo_ui/dock/x11/tracker.h"

#include <algorithm>
#include <cmath>

#include "velmo_ui/dock/x11/server.h"
#include "velmo_ui/dock/x11/watcher.h"

namespace velmo_ui::dock::x11::tracker {
namespace {

using namespace std::chrono_literals;

// Also bounds how old the last full reading may be before the quick path is refused.
constexpr auto kTimer = 250ms;               // the age of a full reading; the slow timer unreported
// The slow timer while the event thread reports every change of Lightroom's windows that X
// reports: a reading on each report, and this often for what X does not (the displays, a panel
// that moves without changing its size, a window that lost its stacking).
constexpr auto kReportedTimer = 2s;
constexpr velmo::Clock::Duration kFast = std::chrono::microseconds(16667);  // about 60 Hz
constexpr auto kFastFor = 3s;                // how long the fast timer runs after a move
constexpr auto kChildrenEvery = 33ms;        // panels re-read at most this often while resized

// Sizes within half a unit count as equal, so a size change that small shifts the panels instead
// of re-reading them.
bool same_size(const Rect& a, const Rect& b) {
  return std::fabs(a.w - b.w) <= 0.5 && std::fabs(a.h - b.h) <= 0.5;
}

double area(const Rect& r) { return std::max(r.w, 0.0) * std::max(r.h, 0.0); }

}  // namespace

// Because the comparison is >=, a later window wins a tie, and the starting area of -1 lets even a
// zero-area window be chosen; 0 is returned only when no window qualifies.
std::uint64_t main_window(const std::vector<Client>& windows) {
  std::uint64_t best = 0;
  double best_area = -1;
  for (const Client& c : windows) {
    if (!c.ordinary || !(c.on_screen || c.minimized)) continue;
    if (area(c.frame) >= best_area) {
      best = c.id;
      best_area = area(c.frame);
    }
  }
  return best;
}

X11Tracker::X11Tracker(std::unique_ptr<WindowServer> server, std::shared_ptr<Signals> signals,
                       std::shared_ptr<Wakeups> wakeups, bool reported, velmo::Clock& clock)
    : server_(std::move(server)),
      signals_(std::move(signals)),
      wakeups_(std::move(wakeups)),
      clock_(clock) {
  // For example, with reported set, the slow timer first fires 2 s from now and then every 2 s.
  const velmo::Clock::Duration every = reported ? velmo::Clock::Duration(kReportedTimer)
                                                : velmo::Clock::Duration(kTimer);
  wakeups_->start_timer(clock_.now() + every, every);
}

std::unique_ptr<X11Tracker> X11Tracker::for_class(const std::string& display, std::string klass,
                                                  std::function<Screen()> screen,
                                                  std::function<void()> wake,
                                                  std::shared_ptr<Wakeups> wakeups,
                                                  velmo::Clock& clock) {
  auto server = XServer::open(display, klass, std::move(screen));
  if (!server) return nullptr;
  auto signals = std::make_shared<Signals>();
  // Without its event thread the tracker still follows Lightroom, on its quicker timer.
  auto watcher = Watcher::start(display, std::move(klass), signals, std::move(wake));
  // A tracker counts as reported only when the event thread started; watcher_ is set afterwards
  // because the constructor takes no watcher.
  auto tracker = std::make_unique<X11Tracker>(std::move(server), signals, wakeups,
                                              watcher != nullptr, clock);
  tracker->watcher_ = std::move(watcher);
  return tracker;
}

// Detaching first zeroes the main window that the event thread compares against, before the
// watcher is dropped and the wakeups are stopped.
X11Tracker::~X11Tracker() {
  detach();
  watcher_.reset();
  wakeups_->stop();
}

void X11Tracker::set_listener(std::function<void()> listener) {
  wakeups_->set_listener(std::move(listener));
}

// Starts a fresh attachment with both stale flags raised, so the next full reading searches for
// the main window and reads its panels.
void X11Tracker::attach(std::int64_t pid) {
  attached_ = Attached{};
  attached_->pid = pid;
  signals_->children_stale = true;
  signals_->window_stale = true;
}

void X11Tracker::detach() {
  attached_.reset();
  signals_->main_window = 0;
}

std::vector<Client> X11Tracker::windows_of(std::int64_t pid) {
  std::vector<Client> mine;
  for (Client& c : server_->lightroom_windows()) {
    if (c.pid == pid) mine.push_back(std::move(c));
  }
  return mine;
}

// True only when the active Lightroom window's pid equals the attached pid; with nothing attached
// it is false.
bool X11Tracker::active() {
  auto pid = server_->active_lightroom_pid();
  return pid && attached_ && *pid == attached_->pid;
}

// changed_at_ moves only when a previous frame exists and differs, so the first frame seen never
// starts the fast timer. For example, after a move at t = 0, every call before t = 3 s restarts
// the fast timer, and the first call at or after 3 s stops it, even a call with no frame.
void X11Tracker::pace(const std::optional<Rect>& frame, Instant now) {
  if (pace_frame_ && frame && !(*pace_frame_ == *frame)) changed_at_ = now;
  if (frame) pace_frame_ = frame;
  if (changed_at_ && now - *changed_at_ < kFastFor) {
    wakeups_->start_fast(now + kFast, kFast);
  } else {
    wakeups_->stop_fast();
  }
}

// The windows come front to back, so top is the frontmost shown window of the process, or the main
// window when none is shown.
void X11Tracker::read_children(const Rect& frame, const std::vector<Client>& mine, Instant now) {
  Attached& a = *attached_;
  a.children.clear();
  std::optional<std::uint64_t> top;
  for (const Client& c : mine) {
    if (c.id == a.id) {
      a.on_screen = c.on_screen;
    }
    if (!c.on_screen) continue;
    if (!top) top = c.id;
    if (c.id != a.id) a.children.push_back(c.frame);
  }
  a.top_id = top.value_or(a.id);
  a.children_frame = frame;
  a.read_at = now;
}

// Moves the panels with the frame while keeping their sizes; for example, a frame going from (100,
// 80) to (130, 70) moves every panel by dx = 30 and dy = -10.
void X11Tracker::shift_children(const Rect& frame) {
  Attached& a = *attached_;
  if (!a.children_frame) return;
  const double dx = frame.x - a.children_frame->x;
  const double dy = frame.y - a.children_frame->y;
  for (Rect& c : a.children) {
    c.x += dx;
    c.y += dy;
  }
  a.children_frame->x = frame.x;
  a.children_frame->y = frame.y;
}

// last_was_quick reports the value recorded in quick_. drag_frame_ is the frame seen when the
// button went down, and moving is set once the frame differs from it. The record is dropped when
// the button is released or when no window is seen.
Snapshot X11Tracker::snapshot() {
  const Instant now = clock_.now();
  std::optional<Snapshot> result = quick(now);
  quick_ = result.has_value();
  if (!result) result = full(now);

  // Dragging: the left button is down and the frame left the place it had when it went down.
  if (result->kind != Snapshot::Kind::Window || !server_->left_button_down()) {
    drag_frame_.reset();
  } else if (!drag_frame_) {
    drag_frame_ = result->window.frame;
  } else {
    result->window.moving = !(*drag_frame_ == result->window.frame);
  }
  return *result;
}

std::optional<Snapshot> X11Tracker::quick(Instant now) {
  // No drag events reach us on X11, so only a recent full reading allows the quick path.
  if (signals_->other_event || signals_->window_stale || !attached_ || !attached_->last ||
      !attached_->last_at || now - *attached_->last_at >= kTimer) {
    return std::nullopt;
  }
  Attached& a = *attached_;
  auto w = server_->window(a.last->id);
  if (!w || w->frame.w <= 0 || w->frame.h <= 0) return std::nullopt;
  const Rect frame = w->frame;
  pace(frame, now);

  // The panels are re-read only when the size changed and the last read was at least 33 ms ago, or
  // when the stale flag was raised. For example, after a read at t, a resize at t + 20 ms only
  // shifts them, and the next resize at t + 40 ms re-reads them.
  bool read = true;
  if ((a.children_frame && same_size(*a.children_frame, frame)) ||
      (a.read_at && now - *a.read_at < kChildrenEvery)) {
    read = signals_->children_stale.exchange(false);
  }
  if (read) {
    // Clears the flag on the read path that did not exchange it, so an earlier request counts as
    // served.
    signals_->children_stale = false;
    read_children(frame, windows_of(a.pid), now);
  } else {
    shift_children(frame);
  }

  // Starts from the last full result, so minimized and fullscreen keep their values from the full
  // reading.
  TargetWindow t = *a.last;
  t.children = a.children;
  t.id = a.id;
  t.top_id = a.top_id;
  t.frame = frame;
  t.on_screen = w->on_screen;
  t.active = active();
  t.hidden = false;
  t.moving = false;
  return Snapshot::of(std::move(t));
}

Snapshot X11Tracker::full(Instant now) {
  // Cleared before the read, so an event that arrives during it raises the flag again for the next
  // snapshot.
  signals_->other_event = false;
  const std::vector<Client> all = server_->lightroom_windows();
  // The process attached to stays while it has windows; else the frontmost window's.
  std::optional<std::int64_t> pid;
  for (const Client& c : all) {
    if (attached_ && c.pid == attached_->pid) pid = c.pid;
  }
  if (!pid && !all.empty()) pid = all.front().pid;
  if (!pid) {
    detach();
    pace(std::nullopt, now);
    return Snapshot::not_running();
  }
  if (!attached_ || attached_->pid != *pid) {
    detach();
    attach(*pid);
  }
  Attached& a = *attached_;
  std::vector<Client> mine;
  for (const Client& c : all) {
    if (c.pid == *pid) mine.push_back(c);
  }

  // Finding a different main window marks the panels stale, so they are read for the new window.
  if (signals_->window_stale || a.main == 0) {
    const std::uint64_t found = main_window(mine);
    if (found != a.main) {
      a.main = found;
      signals_->main_window = found;
      signals_->children_stale = true;
    }
    signals_->window_stale = false;
  }

  auto m = std::find_if(mine.begin(), mine.end(), [&](const Client& c) { return c.id == a.main; });
  if (a.main == 0 || m == mine.end()) {
    // Raised only when a main window had been chosen, so the next full reading searches for it
    // again.
    if (a.main != 0) signals_->window_stale = true;
    return fallback(now);
  }
  const Rect frame = m->frame;
  a.id = a.main;
  pace(frame, now);

  // The stale flag is consumed here even when another condition forces the read.
  const bool stale = signals_->children_stale.exchange(false);
  if (!a.read_at || now - *a.read_at >= kTimer || stale || !a.children_frame ||
      !same_size(*a.children_frame, frame)) {
    read_children(frame, mine, now);
  } else {
    shift_children(frame);
  }
  a.on_screen = m->on_screen;

  TargetWindow t;
  t.id = a.id;
  t.top_id = a.top_id;
  t.frame = frame;
  t.children = a.children;
  t.minimized = m->minimized;
  t.hidden = false;
  t.fullscreen = m->fullscreen;
  t.on_screen = a.on_screen;
  t.active = active();
  t.moving = false;
  // Only this line and fallback record last and last_at, which are the base the quick path needs.
  a.last = t;
  a.last_at = now;
  return Snapshot::of(std::move(t));
}

// Follows the last known window by id and moves its panels by the same offset. When that window
// has gone, last is cleared, which keeps the quick path from running until a full reading finds a
// window again.
Snapshot X11Tracker::fallback(Instant now) {
  Attached& a = *attached_;
  if (a.last) {
    auto w = server_->window(a.last->id);
    if (w && w->frame.w > 0 && w->frame.h > 0) {
      pace(w->frame, now);
      TargetWindow t = *a.last;
      const double dx = w->frame.x - t.frame.x;
      const double dy = w->frame.y - t.frame.y;
      for (Rect& c : t.children) {
        c.x += dx;
        c.y += dy;
      }
      t.frame = w->frame;
      t.on_screen = w->on_screen;
      a.last = t;
      a.last_at = now;
      return Snapshot::of(std::move(t));
    }
  }
  pace(std::nullopt, now);
  a.last.reset();
  return Snapshot::no_window();
}

}  // namespace velmo_ui::dock::x11::tracker
