// Scripted stand-ins for Lightroom's window tracker and the chat window, for tests of the dock.
// The window behaves as a real one would (it keeps the frame it is given, hides and shows with its
// stacking) and records every command in order, as text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/platform.h"

namespace velmo_ui::dock::testing {

using geometry::Display;
using geometry::Point;
using geometry::Rect;
using platform::Snapshot;
using platform::Stacking;

class RecordingTracker : public platform::TargetWindowTracker {
 public:
  bool missing_permission = false;  // the answer to permission()
  Snapshot next = Snapshot::not_running();
  int permission_asked = 0;
  int settings_opened = 0;
  int snapshots = 0;
  std::function<void()> listener;

  bool permission() override {
    ++permission_asked;
    return missing_permission;
  }
  void open_permission_settings() override { ++settings_opened; }
  Snapshot snapshot() override {
    ++snapshots;
    return next;
  }
  void set_listener(std::function<void()> l) override { listener = std::move(l); }
};

class RecordingWindow : public platform::DockWindow {
 public:
  std::optional<Rect> current;  // the window's frame; none: it cannot report one
  bool visible = true;
  bool active = false;  // the chat window's application is the active one
  std::vector<Display> screens;
  std::optional<Point> mouse;
  std::vector<std::string> calls;  // the commands, in order

  void set_docked(bool docked) override {
    calls.push_back(docked ? "set_docked true" : "set_docked false");
  }
  void set_frame(const Rect& frame) override {
    calls.push_back("set_frame " + geometry::log_text(frame));
    if (current) current = frame;
  }
  std::optional<Rect> frame() override { return current; }
  void set_stacking(const Stacking& s) override {
    calls.push_back("set_stacking " + platform::log_text(s));
    visible = s.kind != Stacking::Kind::Hidden;
  }
  bool is_visible() override { return visible; }
  std::vector<Display> displays() override { return screens; }
  bool is_active() override { return active; }
  void bring_front() override {
    calls.push_back("bring_front");
    visible = true;
    active = true;
  }
  std::optional<Point> pointer() override { return mouse; }

  // The commands recorded since the last call.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

}  // namespace velmo_ui::dock::testing
