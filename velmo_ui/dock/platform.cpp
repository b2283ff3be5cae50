/*
 * Turns a window's stacking state and a snapshot of the target application into short text for
 * logs.
 */
#include "velmo_ui/dock/platform.h"

namespace velmo_ui::dock::platform {

std::string log_text(const Stacking& s) {
  switch (s.kind) {
    case Stacking::Kind::Normal: return "Normal";
    case Stacking::Kind::Floating: return "Floating";
    // Only Below and Above print the id they carry.
    case Stacking::Kind::Below: return "Below(" + std::to_string(s.id) + ")";
    case Stacking::Kind::Above: return "Above(" + std::to_string(s.id) + ")";
    case Stacking::Kind::Hidden: return "Hidden";
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "";
}

std::string log_text(const Snapshot& s) {
  switch (s.kind) {
    case Snapshot::Kind::NotRunning: return "NotRunning";
    case Snapshot::Kind::NoWindow: return "NoWindow";
    // Only the Window case goes on to the detailed line; the other two return their name alone.
    case Snapshot::Kind::Window: break;
  }
  const TargetWindow& t = s.window;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = geometry::log_text(t.frame);
  out += " min ";
  out += flag(t.minimized);
  out += " hidden ";
  out += flag(t.hidden);
  out += " full ";
  out += flag(t.fullscreen);
  out += " on-screen ";
  out += flag(t.on_screen);
  out += " active ";
  out += flag(t.active);
  // Only the count of child panels is logged, not their rectangles.
  out += " panels " + std::to_string(t.children.size());
  return out;
}

}  // namespace velmo_ui::dock::platform
