// The live window server of the tracker: Lightroom's windows as the window manager's EWMH
// properties and the X server show them, in dock coordinates (points). A window that goes while
// it is read is left out: what the dock decides from holds no window whose end its reads met.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "velmo_ui/dock/x11/screen.h"
#include "velmo_ui/dock/x11/tracker.h"
#include "velmo_ui/dock/x11/xlib.h"

namespace velmo_ui::dock::x11::tracker {

class XServer : public WindowServer {
 public:
  // Its own quiet connection to the display; `screen` gives where dock coordinates meet root
  // pixels now. None when the display cannot be opened.
  static std::unique_ptr<XServer> open(const std::string& display, std::string klass,
                                       std::function<Screen()> screen);

  std::vector<Client> lightroom_windows() override;
  std::optional<Client> window(std::uint64_t id) override;
  std::optional<std::int64_t> active_lightroom_pid() override;
  bool left_button_down() override;

  // For tests of a window that goes while it is read: when set, it is called with each window
  // that lightroom_windows or window reads, part-way through: in lightroom_windows once the
  // window's class is known and its _NET_WM_STATE read, in window after its frame extents, and
  // in both before its geometry, which is read last. None by default.
  void set_between_reads(std::function<void(std::uint64_t)> hook) {
    between_reads_ = std::move(hook);
  }

 private:
  XServer(std::unique_ptr<xlib::Connection> c, std::string klass, std::function<Screen()> screen)
      : connection_(std::move(c)), klass_(std::move(klass)), screen_(std::move(screen)) {}
  bool is_lightroom(std::uint64_t id);
  Rect to_dock(Rect r) const;

  std::unique_ptr<xlib::Connection> connection_;
  std::string klass_;
  std::function<Screen()> screen_;
  std::map<std::uint64_t, bool> classes_;  // whether a window is Lightroom's, as read once
  std::function<void(std::uint64_t)> between_reads_;
};

}  // namespace velmo_ui::dock::x11::tracker
