#include "velmo_ui/dock/x11/server.h"

#include <algorithm>

namespace velmo_ui::dock::x11::tracker {

std::unique_ptr<XServer> XServer::open(const std::string& display, std::string klass,
                                       std::function<Screen()> screen) {
  auto c = xlib::Connection::open(display, true);
  if (!c) return nullptr;
  return std::unique_ptr<XServer>(new XServer(std::move(c), std::move(klass), std::move(screen)));
}

Rect XServer::to_dock(Rect r) const { return screen_ ? screen_().to_dock(r) : r; }

bool XServer::is_lightroom(std::uint64_t id) {
  auto known = classes_.find(id);
  if (known != classes_.end()) return known->second;
  auto c = xlib::wm_class(connection_->get(), id);
  const bool yes = c && xlib::same_class(c->klass, klass_);
  // A window without a class yet may get one: only a read class is kept.
  if (c) classes_[id] = yes;
  return yes;
}

std::vector<Client> XServer::lightroom_windows() {
  auto* d = connection_->get();
  std::vector<xlib::WindowId> stacking = xlib::client_list_stacking(d);
  // Forget the classes of windows that have gone.
  std::erase_if(classes_, [&](const auto& entry) {
    return std::find(stacking.begin(), stacking.end(), entry.first) == stacking.end();
  });
  std::vector<Client> out;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (!is_lightroom(*it)) continue;
    const xlib::WmState state = xlib::wm_state(d, *it);
    // A seam for tests (set_between_reads): another program ends the window here.
    if (between_reads_) between_reads_(*it);
    Client c;
    c.id = *it;
    c.pid = xlib::wm_pid(d, *it).value_or(0);
    c.minimized = state.hidden || xlib::iconic(d, *it);
    c.fullscreen = state.fullscreen;
    c.ordinary = xlib::ordinary(d, *it);
    const auto extents = xlib::frame_extents(d, *it);
    // The geometry last: a window that went while it was read fails it, and is left out.
    auto g = xlib::geometry(d, *it);
    if (!g) continue;
    c.frame = to_dock(xlib::outer(g->client, extents.value_or(xlib::Extents{})));
    c.on_screen = g->viewable && !c.minimized;
    out.push_back(c);
  }
  return out;
}

std::optional<Client> XServer::window(std::uint64_t id) {
  auto* d = connection_->get();
  const auto extents = xlib::frame_extents(d, id);
  // A seam for tests (set_between_reads), as above.
  if (between_reads_) between_reads_(id);
  const bool hidden = xlib::wm_state(d, id).hidden;
  auto g = xlib::geometry(d, id);  // last, as above
  if (!g) return std::nullopt;
  Client c;
  c.id = id;
  c.frame = to_dock(xlib::outer(g->client, extents.value_or(xlib::Extents{})));
  c.on_screen = g->viewable && !hidden;
  return c;
}

std::optional<std::int64_t> XServer::active_lightroom_pid() {
  auto* d = connection_->get();
  auto active = xlib::active_window(d);
  if (!active || !is_lightroom(*active)) return std::nullopt;
  return xlib::wm_pid(d, *active).value_or(0);
}

bool XServer::left_button_down() {
  auto p = xlib::pointer(connection_->get());
  return p && p->left;
}

}  // namespace velmo_ui::dock::x11::tracker
