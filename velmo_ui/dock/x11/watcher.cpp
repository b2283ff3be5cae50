/*
 * Runs a thread on an X connection of its own that listens for property changes on the root window
 * and for structure and property changes on windows of Lightroom's class, and turns each relevant
 * event into flags in the shared Signals followed by a call to `wake`. Loop keeps three things:
 * which listed windows match the class, the size it last saw for each matching window, and the
 * front-to-back order of the matching windows. `rescan` rebuilds these from the stacking client
 * list. The thread waits on both the X connection and an eventfd, and the destructor writes to
 * that eventfd to end the loop before joining.
 */
#include "velmo_ui/dock/x11/watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "velmo_ui/dock/x11/xlib.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_ui::dock::x11::tracker {
namespace {

// What the thread knows of one window of Lightroom's class.
struct Seen {
  // The last client size seen, which a ConfigureNotify is compared against to tell a resize from a
  // plain move.
  int w = 0;
  int h = 0;
};

class Loop {
 public:
  Loop(std::unique_ptr<xlib::Connection> c, std::string klass, std::shared_ptr<Signals> signals,
       std::function<void()> wake)
      : c_(std::move(c)),
        d_(c_->get()),
        klass_(std::move(klass)),
        signals_(std::move(signals)),
        wake_(std::move(wake)) {
    client_list_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    stacking_ = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    net_state_ = XInternAtom(d_, "_NET_WM_STATE", False);
    wm_state_ = XInternAtom(d_, "WM_STATE", False);
    // Root property changes are selected before the first rescan, so a client list change made
    // during the scan still arrives as an event.
    XSelectInput(d_, xlib::root(d_), PropertyChangeMask);
    rescan();
    XFlush(d_);
  }

  void run(int stop_fd) {
    pollfd fds[2] = {{c_->fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      // Events that Xlib has already read into its own queue leave nothing on the socket for poll
      // to report, so they are drained first.
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
      }
      fds[0].revents = fds[1].revents = 0;
      // A failed poll is retried rather than ending the thread.
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      // An error or hang-up on the connection ends the thread; the destructor's write to the
      // eventfd still lets it join.
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

 private:
  void wake() { wake_(); }

  // Watches the Lightroom windows that are new in the client list and forgets those that left
  // it. Whether the set changed, and whether the front-to-back order of Lightroom's windows did.
  std::pair<bool, bool> rescan() {
    std::vector<xlib::WindowId> list = xlib::client_list_stacking(d_);
    bool changed = false;
    std::vector<xlib::WindowId> order;
    for (xlib::WindowId w : list) {
      auto known = classes_.find(w);
      if (known == classes_.end()) {
        auto c = xlib::wm_class(d_, w);
        // A window without a class is kept out of `classes_`, so the next rescan reads it again.
        if (!c) continue;  // read again once it has a class
        const bool mine = xlib::same_class(c->klass, klass_);
        // Windows of other classes are remembered too, so the class of each window is read only
        // once.
        classes_[w] = mine;
        if (mine) {
          XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
          Seen s;
          if (auto g = xlib::geometry(d_, w)) {
            s.w = int(g->client.w);
            s.h = int(g->client.h);
          }
          seen_[w] = s;
          changed = true;
        }
        known = classes_.find(w);
      }
      if (known->second) order.push_back(w);
    }
    // Entries missing from the new list are dropped, but only a Lightroom window leaving counts as
    // a change.
    for (auto it = classes_.begin(); it != classes_.end();) {
      if (std::find(list.begin(), list.end(), it->first) == list.end()) {
        if (it->second) changed = true;
        seen_.erase(it->first);
        it = classes_.erase(it);
      } else {
        ++it;
      }
    }
    // For example, with Lightroom windows A and B listed as [A, B] and then as [B, A], the order
    // differs while the set does not, so only the children are flagged stale.
    const bool reordered = order != order_;
    order_ = std::move(order);
    return {changed, reordered};
  }

  bool mine(::Window w) const {
    auto it = classes_.find(w);
    return it != classes_.end() && it->second;
  }

  // The flags are set before waking, so the woken loop already sees them.
  void flag(bool other, bool children, bool window) {
    if (other) signals_->other_event = true;
    if (children) signals_->children_stale = true;
    if (window) signals_->window_stale = true;
    wake();
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case PropertyNotify: {
        const XPropertyEvent& p = e.xproperty;
        if (p.window == xlib::root(d_)) {
          if (p.atom == client_list_ || p.atom == stacking_) {
            auto [changed, reordered] = rescan();
            if (changed) flag(true, true, true);
            else if (reordered) flag(false, true, false);
          } else if (p.atom == active_) {
            flag(true, false, false);
          }
        } else if (mine(p.window) && (p.atom == net_state_ || p.atom == wm_state_)) {
          flag(true, false, false);
        }
        break;
      }
      case ConfigureNotify: {
        const XConfigureEvent& c = e.xconfigure;
        if (!mine(c.window)) break;
        Seen& s = seen_[c.window];
        // A move keeps the width and height, so a window that is not the main one marks the
        // children stale only when it is resized.
        const bool resized = s.w != c.width || s.h != c.height;
        s.w = c.width;
        s.h = c.height;
        // For the main window, both moves and resizes just wake the loop and set no flag.
        if (c.window == signals_->main_window.load()) wake();
        else if (resized) flag(false, true, false);
        break;
      }
      case MapNotify:
        if (mine(e.xmap.window)) flag(true, true, true);
        break;
      case UnmapNotify:
        if (mine(e.xunmap.window)) flag(true, false, true);
        break;
      case DestroyNotify:
        if (mine(e.xdestroywindow.window)) {
          // Erased at once so that `mine` is false for any later event about this window.
          classes_.erase(e.xdestroywindow.window);
          seen_.erase(e.xdestroywindow.window);
          flag(true, false, true);
        }
        break;
      default:
        break;
    }
  }

  std::unique_ptr<xlib::Connection> c_;
  xlib::XDisplay* d_;
  std::string klass_;
  std::shared_ptr<Signals> signals_;
  std::function<void()> wake_;
  Atom client_list_ = 0;
  Atom stacking_ = 0;
  Atom active_ = 0;
  Atom net_state_ = 0;
  Atom wm_state_ = 0;
  std::map<xlib::WindowId, bool> classes_;
  std::map<xlib::WindowId, Seen> seen_;
  std::vector<xlib::WindowId> order_;
};

}  // namespace

std::unique_ptr<Watcher> Watcher::start(const std::string& display, std::string klass,
                                        std::shared_ptr<Signals> signals,
                                        std::function<void()> wake) {
  auto c = xlib::Connection::open(display, true);
  if (!c) return nullptr;
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // The Loop is built on the calling thread, so its first rescan is done before `start` returns;
  // the lambda's copy of the pointer keeps it alive for the thread.
  auto loop = std::make_shared<Loop>(std::move(c), std::move(klass), std::move(signals),
                                     std::move(wake));
  std::unique_ptr<Watcher> w(new Watcher());
  w->stop_fd_ = fd;
  w->thread_ = std::thread([loop, fd] {
    pthread_setname_np(pthread_self(), "dock");
    loop->run(fd);
  });
  return w;
}

Watcher::~Watcher() {
  const std::uint64_t one = 1;
  // When the write fails, the thread is detached and the eventfd stays open.
  if (write(stop_fd_, &one, sizeof one) == sizeof one) {
    thread_.join();
    close(stop_fd_);
  } else {
    thread_.detach();  // it cannot be told to stop; it ends with the process
  }
}

}  // namespace velmo_ui::dock::x11::tracker
