// dock-sheet FOLDER: renders the dock's controls in a real window each (on the display named by
// DISPLAY) and writes one PNG per scene into the folder: the "Window" button, the notices, the
// "Window" dialog in three states, the edge strip on either side, the collapsed window idle, with
// a new reply and working, and the handles while calibrating.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/dock_controls.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using dock::DockView;
using dock::controller::DockNotice;
using dock::controller::DockStatus;
using dock::settings::Calibration;
using dock::settings::DockMode;
using dock::settings::Side;
using view::dock::Area;
using Kind = DockStatus::Kind;

// Marks the dock as present with the given status, mode and side; every other field keeps its
// default.
DockView with(DockStatus status, DockMode mode = DockMode::Sidecar, Side side = Side::Right) {
  DockView d;
  d.present = true;
  d.status = status;
  d.settings.mode = mode;
  d.settings.side = side;
  return d;
}

// The dialog in a frame like the shared modal's (without its shadow), over a dimmed backdrop.
void dialog_in_window(const DockView& d) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Dims the whole display with black at alpha 150 before the dialog is drawn over it.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 150));
  const float width = view::dock::dialog_width(display.x);
  // The pivot (0.5, 0) centres the dialog horizontally and hangs its top 24 points below the
  // display's top.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, 24), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::rgb(0x383838));
  ImGui::PushStyleColor(ImGuiCol_Border, theme::rgb(0x141414));
  ImGui::Begin("##dialog", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings);
  // The pops match the two colours and three style vars pushed before Begin. Once Begin has taken
  // them for the frame, the dialog's contents run with the styles that were in force before.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  view::dock::dialog(d, width, false);
  ImGui::End();
}

// A stand-in for the window's panels in the area the edge strip leaves.
void panels(Area a) {
  // Fills the given area and labels it "panels" 8 points in from its top-left corner.
  ImGui::GetWindowDrawList()->AddRectFilled(a.min, a.max, theme::rgb(0x2D2D2D));
  ImGui::GetWindowDrawList()->AddText(ImVec2(a.min.x + 8, a.min.y + 8), theme::rgb(0x9A9A9A),
                                      "panels");
}

// `name` is both the PNG's file name and the label in error messages. `draw` runs inside a window
// of `width` x `height`.
struct Scene {
  const char* name;
  int width, height;
  std::function<void()> draw;
};

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  out.push_back({"button", 220, 48, [] {
                   ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(220, 48),
                                                             theme::PANEL_FILL);
                   ImGui::SetCursorScreenPos(ImVec2(180, 12));
                   // The button is placed at x 180, near the right end of the 220-wide scene.
                   view::dock::header_button(with(DockStatus::docked(Side::Right, false)));
                 }});
  out.push_back({"notices", 400, 330, [] {
                   DockView d = with(DockStatus::of(Kind::NeedsPermission));
                   d.notice = DockNotice::LightroomClosed;
                   d.calibrating = true;
                   ImGui::SetCursorScreenPos(ImVec2(12, 12));
                   // The child limits the banners to 376 x 320 inside the 400 x 330 scene.
                   ImGui::BeginChild("##notices", ImVec2(376, 320));
                   view::dock::banners(d);
                   ImGui::EndChild();
                 }});
  out.push_back({"dialog-beside", 416, 330, [] {
                   DockView d = with(DockStatus::docked(Side::Right, false));
                   d.settings.calibration = Calibration{30, 40};
                   dialog_in_window(d);
                 }});
  out.push_back({"dialog-permission", 416, 330,
                 [] { dialog_in_window(with(DockStatus::of(Kind::NeedsPermission))); }});
  out.push_back({"dialog-free", 416, 330, [] {
                   DockView d = with(DockStatus::of(Kind::Free), DockMode::Free);
                   d.settings.auto_collapse = false;
                   dialog_in_window(d);
                 }});
  // Makes two scenes in one loop. `side` is captured by value, so each lambda draws its own side.
  for (Side side : {Side::Right, Side::Left}) {
    out.push_back({side == Side::Right ? "strip-right" : "strip-left", 200, 200, [side] {
                     panels(view::dock::edge_strip(with(DockStatus::docked(side, true))).rest);
                   }});
  }
  out.push_back({"collapsed-idle", 40, 160, [] {
                   view::dock::collapsed_tab(with(DockStatus::docked(Side::Right, true)), false);
                 }});
  out.push_back({"collapsed-reply", 40, 160, [] {
                   DockView d = with(DockStatus::docked(Side::Right, true));
                   d.new_reply = true;
                   view::dock::collapsed_tab(d, false);
                 }});
  out.push_back({"collapsed-working-left", 40, 160, [] {
                   // Fixes ImGui's clock so that the spinner draws the same frame on every run.
                   GImGui->Time = 1.2;  // a moment when the spinner's arc is long
                   view::dock::collapsed_tab(with(DockStatus::docked(Side::Left, true)), true);
                 }});
  out.push_back({"calibrating", 340, 300, [] {
                   DockView d = with(DockStatus::docked(Side::Right, false));
                   d.window_frame = dock::geometry::Rect{1000, 100, 340, 300};
                   d.target_frame = dock::geometry::Rect{300, 60, 1400, 400};
                   d.calibrating = true;
                   panels(view::dock::whole_window());
                   view::dock::handles(d);
                 }});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2. A scene that fails to render or write exits with 1 at the first
  // failure, and the scenes after it are not made.
  if (argc != 2) {
    std::fprintf(stderr, "usage: dock-sheet OUTPUT_FOLDER\n");
    return 2;
  }
  using namespace velmo::testing::ui;
  for (const Scene& scene : scenes()) {
    auto picture = render_window(scene.width, scene.height, 4, scene.draw);
    if (!picture) {
      std::fprintf(stderr, "dock-sheet: %s: %s\n", scene.name, picture.error().c_str());
      return 1;
    }
    // Each scene is written to the output folder as its name plus ".png".
    const std::string path = std::string(argv[1]) + "/" + scene.name + ".png";
    if (!write_png(path, *picture)) {
      std::fprintf(stderr, "dock-sheet: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
