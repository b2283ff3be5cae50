// Index of this file:
// [SECTION] The status sentence
// [SECTION] The "Window" button and the notices
// [SECTION] The "Window" dialog
// [SECTION] The tab, the edge strip and the collapsed window
// [SECTION] The handles

#include "velmo_ui/view/dock_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using velmo_ui::dock::DockAction;
using velmo_ui::dock::DockView;
using velmo_ui::dock::controller::DockNotice;
using velmo_ui::dock::controller::DockStatus;
using velmo_ui::dock::geometry::Point;
using velmo_ui::dock::geometry::Rect;
using velmo_ui::dock::settings::Calibration;
using velmo_ui::dock::settings::DockMode;
using velmo_ui::dock::settings::Side;
using velmo_ui::view::dock::Area;
using velmo_ui::view::dock::DockActions;
using StatusKind = DockStatus::Kind;

// A dock with a controller in a status, the settings' mode and side given.
DockView with(DockStatus status, DockMode mode = DockMode::Sidecar, Side side = Side::Right) {
  DockView d;
  d.present = true;
  d.status = status;
  d.settings.mode = mode;
  d.settings.side = side;
  return d;
}
DockView docked(Side side, bool inside) { return with(DockStatus::docked(side, inside)); }

// The actions as text, for comparisons: "SetMode(2)", "SetWidth(345)", "Collapse"…
std::string describe(const DockAction& a) {
  constexpr const char* names[] = {"OpenDialog",      "CloseDialog",
                                   "SetMode",         "SetSide",
                                   "SetWidth",        "Calibrate",
                                   "SetCalibration",  "ClearCalibration",
                                   "EndCalibration",  "OpenAccessibilitySettings",
                                   "DismissNotice",   "Collapse",
                                   "BringFront",      "SetAutoCollapse"};
  std::string s = names[a.sub_code()];
  auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  if (auto* m = a.get<DockAction::SetMode>()) s += "(" + std::to_string(int(m->mode)) + ")";
  if (auto* m = a.get<DockAction::SetSide>()) s += m->side == Side::Left ? "(Left)" : "(Right)";
  if (auto* m = a.get<DockAction::SetWidth>()) s += "(" + num(m->width) + ")";
  if (auto* m = a.get<DockAction::SetCalibration>()) s += "(" + num(m->top) + "," + num(m->bottom) + ")";
  if (auto* m = a.get<DockAction::SetAutoCollapse>()) s += m->on ? "(true)" : "(false)";
  return s;
}
std::vector<std::string> describe(const DockActions& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(describe(a));
  return out;
}
using Names = std::vector<std::string>;

// Collects the actions of every frame a control draws.
struct Recorder {
  DockActions all;
  void add(const DockActions& a) { all.insert(all.end(), a.begin(), a.end()); }
  Names take() {
    Names n = describe(all);
    all.clear();
    return n;
  }
};

//-----------------------------------------------------------------------------------------------
// [SECTION] The status sentence
//-----------------------------------------------------------------------------------------------

TEST(DockStatusSentence, OnePerStatus) {
  const struct {
    DockStatus status;
    DockMode mode;
    Side side;
    const char* sentence;
  } cases[] = {
      {DockStatus::of(StatusKind::Free), DockMode::Free, Side::Right, "A free window."},
      {DockStatus::of(StatusKind::Free), DockMode::Overlay, Side::Right, "A free window for now."},
      {DockStatus::of(StatusKind::NeedsPermission), DockMode::Sidecar, Side::Right,
       "Needs Accessibility permission to sit beside Lightroom Classic."},
      {DockStatus::of(StatusKind::WaitingForLightroom), DockMode::Sidecar, Side::Right,
       "Lightroom Classic isn\u2019t open. Velmo docks beside it when it is."},
      {DockStatus::of(StatusKind::Hidden), DockMode::Sidecar, Side::Right,
       "Out of sight while Lightroom Classic\u2019s window is."},
      {DockStatus::docked(Side::Left, true), DockMode::Overlay, Side::Left,
       "Over Lightroom Classic\u2019s panels."},
      {DockStatus::docked(Side::Right, true), DockMode::Sidecar, Side::Right,
       "Over Lightroom Classic\u2019s panels: it\u2019s full screen, or there\u2019s no room "
       "beside it."},
      {DockStatus::docked(Side::Left, false), DockMode::Sidecar, Side::Left,
       "Docked beside Lightroom Classic."},
      {DockStatus::docked(Side::Right, false), DockMode::Sidecar, Side::Left,
       "Docked on the right: there\u2019s no room on the left."},
      {DockStatus::docked(Side::Left, false), DockMode::Sidecar, Side::Right,
       "Docked on the left: there\u2019s no room on the right."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::dock::status_sentence(with(c.status, c.mode, c.side)), c.sentence);
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The "Window" button and the notices
//-----------------------------------------------------------------------------------------------

TEST(DockControls, WithoutAControllerNothingShowsAndNothingIsPushed) {
  Harness h(ImVec2(400, 300));
  DockView d = with(DockStatus::of(StatusKind::NeedsPermission));
  d.present = false;
  d.notice = DockNotice::LightroomClosed;
  d.calibrating = true;
  Recorder r;
  h.frame([&] {
    r.add(view::dock::header_button(d));
    r.add(view::dock::banners(d));
  });
  EXPECT_TRUE(h.widgets().empty()) << h.names();
  // Nor does the collapsed tab bring anything to the front.
  h.frame([&] { r.add(view::dock::collapsed_tab(d, false).actions); });
  ASSERT_TRUE(h.click("Show Velmo", [&] { r.add(view::dock::collapsed_tab(d, false).actions); }));
  EXPECT_TRUE(r.all.empty());
}

TEST(DockControls, TheWindowButtonOpensTheDialog) {
  Harness h(ImVec2(400, 300));
  const DockView d = with(DockStatus::of(StatusKind::WaitingForLightroom));
  Recorder r;
  auto draw = [&] { r.add(view::dock::header_button(d)); };
  h.frame(draw);
  const view::WidgetInfo* b = h.find("Window");
  ASSERT_NE(b, nullptr) << h.names();
  EXPECT_FLOAT_EQ(b->max.x - b->min.x, 24);
  EXPECT_FLOAT_EQ(b->max.y - b->min.y, 24);
  ASSERT_TRUE(h.click("Window", draw));
  EXPECT_EQ(r.take(), Names{"OpenDialog"});
}

TEST(DockControls, NoticesAndTheirButtons) {
  const struct {
    const char* button;
    Names actions;
  } cases[] = {
      {"Open System Settings", {"OpenAccessibilitySettings"}},
      {"Use a free window", {"SetMode(2)"}},
      {"OK", {"DismissNotice"}},
      {"Done", {"EndCalibration"}},
      {"Reset", {"ClearCalibration", "EndCalibration"}},  // one press, two actions in order
  };
  DockView d = with(DockStatus::of(StatusKind::NeedsPermission));
  d.notice = DockNotice::LightroomClosed;
  d.calibrating = true;
  for (const auto& c : cases) {
    Harness h(ImVec2(420, 600));
    Recorder r;
    auto draw = [&] { r.add(view::dock::banners(d)); };
    h.frame(draw);
    ASSERT_TRUE(h.click(c.button, draw)) << c.button << ": " << h.names();
    EXPECT_EQ(r.take(), c.actions) << c.button;
  }

  // The three notices in order, with their accents.
  Harness h(ImVec2(420, 600));
  h.frame([&] { view::dock::banners(d); });
  const auto* permission = h.find(
      "To sit beside Lightroom Classic, Velmo needs Accessibility permission: turn on Velmo in "
      "System Settings \u203A Privacy & Security \u203A Accessibility. Until then it\u2019s a free "
      "window.");
  const auto* closed =
      h.find("Lightroom Classic closed. Velmo docks beside it again when it opens.");
  const auto* calibrating = h.find(
      "Drag this window\u2019s top and bottom edges to line up with Lightroom\u2019s panels.");
  ASSERT_TRUE(permission && closed && calibrating) << h.names();
  EXPECT_LT(permission->max.y, closed->min.y);
  EXPECT_LT(closed->max.y, calibrating->min.y);
  EXPECT_TRUE(h.colours(ImVec2(0, 0), ImVec2(2, permission->max.y)).count("#D9A441"));
  EXPECT_TRUE(h.colours(ImVec2(0, closed->min.y - 6), ImVec2(2, closed->min.y - 3)).count("#9A9A9A"));
  // Buttons 8 below the text, 8 apart.
  const auto* open = h.find("Open System Settings");
  const auto* use_free = h.find("Use a free window");
  ASSERT_TRUE(open && use_free) << h.names();
  EXPECT_FLOAT_EQ(open->min.y, permission->max.y + 8);
  EXPECT_FLOAT_EQ(use_free->min.x, open->max.x + 8);

  // Once free, the permission notice is gone.
  DockView free = with(DockStatus::of(StatusKind::Free), DockMode::Free);
  h.frame([&] { view::dock::banners(free); });
  EXPECT_TRUE(h.widgets().empty()) << h.names();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The "Window" dialog
//-----------------------------------------------------------------------------------------------

constexpr float DIALOG_LEFT = 16;
constexpr float DIALOG_TOP = 16;

// Hosts the dialog as the frame's modal does: at the content's corner, at the dialog width of a
// 416-point window (360), asked to close on Escape.
struct DialogHost {
  explicit DialogHost(DockView d) : dock(std::move(d)) {}
  DockView dock;
  Recorder actions;
  float width = view::dock::dialog_width(416);
  bool close_now = false;  // the modal asks to close, as on a backdrop click

  void draw() {
    ImGui::SetCursorScreenPos(ImVec2(DIALOG_LEFT, DIALOG_TOP));
    const bool closing =
        close_now || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    actions.add(view::dock::dialog(dock, width, closing));
  }
  std::function<void()> drawer() {
    return [this] { draw(); };
  }
};

TEST(DockDialog, WidthFollowsTheWindow) {
  for (auto [content, width] : {std::pair{40.0f, 0.0f}, {56.0f, 0.0f}, {300.0f, 244.0f},
                                {416.0f, 360.0f}, {900.0f, 360.0f}}) {
    EXPECT_FLOAT_EQ(view::dock::dialog_width(content), width) << content;
  }
}

TEST(DockDialog, ChoicesPushTheirActions) {
  // Settings: sidecar, right, auto-collapse on, no calibration; docked beside on the right.
  const struct {
    const char* choice;
    Names actions;
  } cases[] = {
      {"Beside", {}},  // already the mode
      {"Over panels", {"SetMode(1)"}},
      {"Free", {"SetMode(2)"}},
      {"Left", {"SetSide(Left)"}},
      {"Right", {"SetSide(Right)"}},  // also on the chosen side
      {"Lightroom\u2019s panels", {}},  // no calibration to clear
      {"Calibrate\u2026", {"Calibrate"}},
      {"Auto", {}},
      {"By hand", {"SetAutoCollapse(false)"}},
      {"Close", {"CloseDialog"}},
  };
  for (const auto& c : cases) {
    Harness h(ImVec2(416, 500));
    DialogHost host{docked(Side::Right, false)};
    h.frame(host.drawer());
    ASSERT_TRUE(h.click(c.choice, host.drawer())) << c.choice << ": " << h.names();
    EXPECT_EQ(host.actions.take(), c.actions) << c.choice;
  }
}

TEST(DockDialog, ChosenValuesAreEmphasised) {
  Harness h(ImVec2(416, 500));
  DialogHost host{docked(Side::Left, false)};
  host.dock.settings.mode = DockMode::Overlay;
  host.dock.settings.side = Side::Left;
  host.dock.settings.auto_collapse = false;
  h.mouse_away();
  h.frame(host.drawer());
  for (const char* chosen : {"Over panels", "Left", "Lightroom\u2019s panels", "By hand", "Close"}) {
    ASSERT_NE(h.find(chosen), nullptr) << h.names();
    EXPECT_TRUE(h.colours(*h.find(chosen)).count("#5E5E5E")) << chosen;
  }
  for (const char* other : {"Beside", "Free", "Right", "Calibrate\u2026", "Auto"}) {
    ASSERT_NE(h.find(other), nullptr) << h.names();
    EXPECT_FALSE(h.colours(*h.find(other)).count("#5E5E5E")) << other;
  }
}

TEST(DockDialog, LightroomsPanelsClearsACalibrationAndTheButtonReadsCalibrateAtOnce) {
  Harness h(ImVec2(416, 500));
  DialogHost host{docked(Side::Right, false)};
  host.dock.settings.calibration = Calibration{30, 40};
  h.frame(host.drawer());
  EXPECT_NE(h.find("Custom\u2026"), nullptr) << h.names();
  EXPECT_EQ(h.find("Calibrate\u2026"), nullptr);
  ASSERT_TRUE(h.click("Lightroom\u2019s panels", host.drawer()));
  EXPECT_EQ(host.actions.take(), Names{"ClearCalibration"});
  // The click landed in the last frame: its button already read "Calibrate…".
  EXPECT_NE(h.find("Calibrate\u2026"), nullptr) << h.names();
  EXPECT_EQ(h.find("Custom\u2026"), nullptr);
}

TEST(DockDialog, DisabledRowsAndButtons) {
  // Free: Side, Height and Collapse are greyed out and inert; Position is not.
  {
    Harness h(ImVec2(416, 500));
    DialogHost host{with(DockStatus::of(StatusKind::Free), DockMode::Free)};
    h.frame(host.drawer());
    for (const char* name : {"Beside", "Over panels", "Free", "Close"}) {
      ASSERT_NE(h.find(name), nullptr) << h.names();
      EXPECT_TRUE(h.find(name)->enabled) << name;
    }
    for (const char* name : {"Left", "Right", "Lightroom\u2019s panels", "Calibrate\u2026", "Auto",
                             "By hand"}) {
      ASSERT_NE(h.find(name), nullptr) << h.names();
      EXPECT_FALSE(h.find(name)->enabled) << name;
    }
    EXPECT_NE(h.find("A free window."), nullptr) << h.names();
    ASSERT_TRUE(h.click("Left", host.drawer()));
    ASSERT_TRUE(h.click("By hand", host.drawer()));
    EXPECT_TRUE(host.actions.take().empty());
  }
  // Not docked: only the calibration button is greyed out.
  for (StatusKind kind : {StatusKind::Free, StatusKind::NeedsPermission, StatusKind::WaitingForLightroom, StatusKind::Hidden}) {
    Harness h(ImVec2(416, 500));
    DialogHost host{with(DockStatus::of(kind))};
    h.frame(host.drawer());
    ASSERT_TRUE(h.find("Calibrate\u2026") && h.find("Left")) << h.names();
    EXPECT_FALSE(h.find("Calibrate\u2026")->enabled);
    EXPECT_TRUE(h.find("Left")->enabled);
    ASSERT_TRUE(h.click("Calibrate\u2026", host.drawer()));
    EXPECT_TRUE(host.actions.take().empty());
  }
}

TEST(DockDialog, EscapeClosesUnlessAChoiceWasMadeInTheSameFrame) {
  Harness h(ImVec2(416, 500));
  DialogHost host{docked(Side::Right, false)};
  auto draw = host.drawer();
  h.frame(draw);
  h.key(ImGuiKey_Escape, true);
  h.frame(draw);
  h.key(ImGuiKey_Escape, false);
  EXPECT_EQ(host.actions.take(), Names{"CloseDialog"});

  // A click that lands in the frame where the modal asks to close (the toolkit itself lets
  // Escape cancel a press, so the request stands in for it here).
  ASSERT_NE(h.find("Left"), nullptr) << h.names();
  h.move_mouse(ImVec2(h.find("Left")->min.x + 4, h.find("Left")->min.y + 4));
  h.frame(draw);
  h.mouse_button(true);
  h.frame(draw);
  h.mouse_button(false);
  host.close_now = true;
  h.frame(draw);
  EXPECT_EQ(host.actions.take(), Names{"SetSide(Left)"});
  h.frame(draw);  // and on its own it closes
  EXPECT_EQ(host.actions.take(), Names{"CloseDialog"});
}

TEST(DockDialog, StatusAndPermissionButton) {
  {
    Harness h(ImVec2(416, 500));
    DialogHost host{with(DockStatus::docked(Side::Right, false), DockMode::Sidecar, Side::Left)};
    h.frame(host.drawer());
    EXPECT_NE(h.find("Docked on the right: there\u2019s no room on the left. Drag its outer edge "
                     "to change the width."),
              nullptr)
        << h.names();
    EXPECT_EQ(h.find("Open System Settings"), nullptr);
    // The sentence wraps within the dialog; "Close" ends the row at the dialog's right edge.
    const auto* close = h.find("Close");
    ASSERT_NE(close, nullptr) << h.names();
    EXPECT_FLOAT_EQ(close->max.x, DIALOG_LEFT + host.width);
  }
  {
    // Inside, nothing about the width.
    Harness h(ImVec2(416, 500));
    DialogHost host{with(DockStatus::docked(Side::Left, true), DockMode::Overlay, Side::Left)};
    h.frame(host.drawer());
    EXPECT_NE(h.find("Over Lightroom Classic\u2019s panels."), nullptr) << h.names();
  }
  {
    Harness h(ImVec2(416, 500));
    DialogHost host{with(DockStatus::of(StatusKind::NeedsPermission))};
    h.frame(host.drawer());
    ASSERT_TRUE(h.click("Open System Settings", host.drawer())) << h.names();
    EXPECT_EQ(host.actions.take(), Names{"OpenAccessibilitySettings"});
    ASSERT_TRUE(h.find("Open System Settings") && h.find("Close")) << h.names();
    EXPECT_FLOAT_EQ(h.find("Open System Settings")->min.x, DIALOG_LEFT);
    EXPECT_FLOAT_EQ(h.find("Close")->max.x, DIALOG_LEFT + host.width);
  }
}

TEST(DockDialog, LayoutOfTitleRowsAndLabels) {
  Harness h(ImVec2(416, 500));
  DialogHost host{docked(Side::Right, false)};
  h.frame(host.drawer());
  const float column = std::ceil(std::max({view::text_width("Position", theme::BODY),
                                           view::text_width("Side", theme::BODY),
                                           view::text_width("Height", theme::BODY)}));
  const auto* title = h.find("Window");
  ASSERT_NE(title, nullptr) << h.names();
  // Rows: 12 under the title, 24 high, 8 apart; choices start 12 after the label column.
  float top = title->max.y + 12;
  for (const char* first : {"Beside", "Left", "Lightroom\u2019s panels", "Auto"}) {
    const auto* b = h.find(first);
    ASSERT_NE(b, nullptr) << first;
    EXPECT_FLOAT_EQ(b->min.x, DIALOG_LEFT + column + 12) << first;
    EXPECT_NEAR(b->min.y, top, 1.0f) << first;  // the toolkit keeps the layout on whole points
    top = b->max.y + 8;
  }
  // Labels end at the column's right edge ("Collapse" is wider and is not measured).
  for (const char* label : {"Position", "Side", "Height"}) {
    ASSERT_NE(h.find(label), nullptr) << label;
    EXPECT_NEAR(h.find(label)->max.x, DIALOG_LEFT + column, 1.0f) << label;
  }
  ASSERT_NE(h.find("Over panels"), nullptr) << h.names();
  EXPECT_FLOAT_EQ(h.find("Over panels")->min.x, h.find("Beside")->max.x + 8);
  // The status 4 under the rows, then 16 to the buttons.
  const auto* status = h.find("Docked beside Lightroom Classic. Drag its outer edge to change the width.");
  ASSERT_NE(status, nullptr) << h.names();
  EXPECT_NEAR(status->min.y, top + 4, 1.0f);
  EXPECT_LE(status->max.x, DIALOG_LEFT + host.width);
  ASSERT_NE(h.find("Close"), nullptr) << h.names();
  EXPECT_NEAR(h.find("Close")->min.y, status->max.y + 16, 1.0f);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The tab, the edge strip and the collapsed window
//-----------------------------------------------------------------------------------------------

// The vertices painted in a colour inside a rectangle, from the last frame's draw lists.
std::vector<ImVec2> vertices(const Harness& h, ImU32 colour, ImVec2 min, ImVec2 max) {
  std::vector<ImVec2> out;
  ImGuiContext* saved = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(h.context());
  const ImDrawData* data = ImGui::GetDrawData();
  ImGui::SetCurrentContext(saved);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if ((v.col | IM_COL32_A_MASK) == (colour | IM_COL32_A_MASK) && (v.col & IM_COL32_A_MASK) &&
          v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) {
        out.push_back(v.pos);
      }
    }
  }
  return out;
}

// Where the chevron of a tab whose top edge is at y0 points, about the horizontal centre c:
// -1 left, +1 right (its tip lies 1.8 out, its ends 1.4 back).
int chevron_direction(const Harness& h, float c, float y0) {
  const auto v = vertices(h, theme::rgb(0xB5B5B5), ImVec2(c - 6, y0 + 14), ImVec2(c + 6, y0 + 26));
  if (v.empty()) return 0;
  float lo = v[0].x, hi = v[0].x;
  for (ImVec2 p : v) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  return (lo + hi) * 0.5f < c ? -1 : 1;  // the ink leans toward the tip
}

TEST(DockTab, EdgeStripSitsOnTheDockedEdge) {
  const float W = 400, H = 500;
  // Beside: no strip, the whole area is left for the panels.
  {
    Harness h(ImVec2(W, H));
    view::dock::EdgeStrip s;
    h.frame([&] { s = view::dock::edge_strip(docked(Side::Right, false)); });
    EXPECT_TRUE(h.widgets().empty());
    EXPECT_FLOAT_EQ(s.rest.max.x, W);
    EXPECT_FLOAT_EQ(s.rest.min.x, 0);
  }
  const struct {
    Side side;
    float strip_left;
    float rest_min, rest_max;
    int chevron;  // toward the edge
  } cases[] = {{Side::Right, W - 16, 0, W - 16, +1}, {Side::Left, 0, 16, W, -1}};
  for (const auto& c : cases) {
    Harness h(ImVec2(W, H));
    const DockView d = docked(c.side, true);
    Recorder r;
    view::dock::EdgeStrip s;
    auto draw = [&] {
      s = view::dock::edge_strip(d);
      r.add(s.actions);
    };
    h.frame(draw);
    const auto* tab = h.find("Collapse to a tab on Lightroom\u2019s edge (Esc)");
    ASSERT_NE(tab, nullptr) << h.names();
    EXPECT_FLOAT_EQ(tab->min.x, c.strip_left);
    EXPECT_FLOAT_EQ(tab->min.y, 8);
    EXPECT_FLOAT_EQ(tab->max.x - tab->min.x, 16);
    EXPECT_FLOAT_EQ(tab->max.y - tab->min.y, 64);
    EXPECT_FLOAT_EQ(s.rest.min.x, c.rest_min);
    EXPECT_FLOAT_EQ(s.rest.max.x, c.rest_max);
    EXPECT_EQ(chevron_direction(h, c.strip_left + 8, 8), c.chevron);
    // The strip's fill under the tab, the tab's own fill.
    EXPECT_TRUE(h.colours(ImVec2(c.strip_left, 200), ImVec2(c.strip_left + 16, H)).count("#141414"));
    EXPECT_TRUE(h.colours(*tab).count("#333333"));
    ASSERT_TRUE(h.click("Collapse to a tab on Lightroom\u2019s edge (Esc)", draw));
    EXPECT_EQ(r.take(), Names{"Collapse"});
  }
}

TEST(DockTab, CollapsedWindowTabSideMarksAndHoverTexts) {
  const struct {
    DockView dock;
    bool busy;
    bool new_reply;
    const char* name;
    int chevron;
    bool spinner, dot;
  } cases[] = {
      // Not docked inside: drawn as on the right, pointing left.
      {docked(Side::Left, false), false, false, "Show Velmo", -1, false, false},
      {with(DockStatus::of(StatusKind::Free)), false, true, "Show Velmo (new reply)", -1, false, true},
      // Docked inside on the left: pointing right, toward Lightroom's centre.
      {docked(Side::Left, true), true, true, "Show Velmo (working\u2026)", +1, true, false},
      {docked(Side::Right, true), true, false, "Show Velmo (working\u2026)", -1, true, false},
  };
  for (const auto& c : cases) {
    Harness h(ImVec2(40, 200));
    DockView d = c.dock;
    d.new_reply = c.new_reply;
    Recorder r;
    view::dock::CollapsedTab out;
    auto draw = [&] {
      out = view::dock::collapsed_tab(d, c.busy);
      r.add(out.actions);
    };
    h.advance(0.3f);  // a time where the spinner's arc has length
    h.frame(draw);
    const auto* tab = h.find(c.name);
    ASSERT_NE(tab, nullptr) << c.name << ": " << h.names();
    EXPECT_FLOAT_EQ(tab->max.x - tab->min.x, 40);
    EXPECT_FLOAT_EQ(tab->max.y - tab->min.y, 200);
    EXPECT_EQ(chevron_direction(h, 20, 0), c.chevron) << c.name;
    const ImVec2 mark_min(14, 38), mark_max(26, 50);
    EXPECT_EQ(!vertices(h, theme::rgb(0xB5B5B5), mark_min, mark_max).empty(), c.spinner) << c.name;
    EXPECT_EQ(!vertices(h, theme::rgb(0xE6E6E6), mark_min, mark_max).empty(), c.dot) << c.name;
    EXPECT_EQ(out.repaint_after.has_value(), c.busy);
    ASSERT_TRUE(h.click(c.name, draw));
    EXPECT_EQ(r.take(), Names{"BringFront"});
  }
  EXPECT_TRUE(view::dock::shows_collapsed_tab(ImVec2(299, 500)));
  EXPECT_TRUE(view::dock::shows_collapsed_tab(ImVec2(500, 149)));
  EXPECT_FALSE(view::dock::shows_collapsed_tab(ImVec2(300, 150)));
}

TEST(DockTab, FillFollowsHoverAndPress) {
  Harness h(ImVec2(100, 100));
  const Area r{ImVec2(10, 10), ImVec2(26, 74)};
  auto draw = [&] { view::dock::tab(r, Side::Right, Side::Left, false, false); };
  h.frame(draw);
  EXPECT_TRUE(h.colours(r.min, r.max).count("#333333"));
  h.move_mouse(ImVec2(18, 60));
  h.frame(draw);
  h.frame(draw);
  EXPECT_TRUE(h.colours(r.min, r.max).count("#5A5A5A"));
  EXPECT_TRUE(h.colours(r.min, r.max).count("#E6E6E6"));  // the chevron brightens
  h.mouse_button(true);
  h.frame(draw);
  EXPECT_TRUE(h.colours(r.min, r.max).count("#3C3C3C"));
  EXPECT_EQ(view::frame_cursor(), view::Cursor::Hand);
  h.mouse_button(false);
  h.frame(draw);
}

TEST(DockTab, APressHeldOverSeveralFramesIsOneClick) {
  // A photographer's press lasts several frames; the tab stays pressed until it is released.
  const DockView strip_dock = docked(Side::Right, true);
  const DockView collapsed_dock = docked(Side::Right, true);
  const struct {
    const char* name;
    std::function<DockActions()> draw;
    Area tab;
    const char* action;
  } cases[] = {
      {"edge strip", [&] { return view::dock::edge_strip(strip_dock).actions; },
       Area{ImVec2(384, 8), ImVec2(400, 72)}, "Collapse"},
      {"collapsed window", [&] { return view::dock::collapsed_tab(collapsed_dock, false).actions; },
       Area{ImVec2(0, 0), ImVec2(400, 500)}, "BringFront"},
  };
  for (const auto& c : cases) {
    Harness h(ImVec2(400, 500));
    Recorder r;
    auto frame = [&] { r.add(c.draw()); };
    h.move_mouse(ImVec2(c.tab.min.x + 8, c.tab.min.y + 32));
    h.frame(frame);
    h.frame(frame);
    h.mouse_button(true);
    for (int i = 0; i < 3; ++i) {
      h.frame(frame);
      EXPECT_TRUE(h.colours(c.tab.min, c.tab.max).count("#3C3C3C"))
          << c.name << ", frame " << i << " of the press";
    }
    h.mouse_button(false);
    h.frame(frame);
    h.frame(frame);
    EXPECT_EQ(r.take(), Names{c.action}) << c.name;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The handles
//-----------------------------------------------------------------------------------------------

// A 360 by 800 window at x = 1000, y = 100 on the screen.
constexpr Rect WINDOW{1000, 100, 360, 800};
constexpr Rect LIGHTROOM{300, 60, 1400, 900};

DockView docked_at(Side side, bool inside) {
  DockView d = docked(side, inside);
  d.window_frame = WINDOW;
  d.target_frame = LIGHTROOM;
  return d;
}

// Presses at `from`, drags to `to` (the pointer given in window points) and releases; the
// actions of the frame at `to`.
Names drag(Harness& h, const std::function<DockActions()>& draw, ImVec2 from, ImVec2 to) {
  DockActions last;
  auto frame = [&] { last = draw(); };
  h.move_mouse(from);
  h.frame(frame);
  h.frame(frame);
  h.mouse_button(true);
  h.frame(frame);
  h.move_mouse(to);
  h.frame(frame);
  const Names out = describe(last);
  h.mouse_button(false);
  h.frame(frame);
  return out;
}

TEST(DockHandles, NoneUnlessDockedWithAKnownFrame) {
  DockView no_frame = docked(Side::Right, false);
  no_frame.calibrating = true;
  no_frame.target_frame = LIGHTROOM;
  DockView hidden = docked_at(Side::Right, false);
  hidden.status = DockStatus::of(StatusKind::Hidden);
  hidden.calibrating = true;
  for (const DockView& d : {no_frame, hidden}) {
    Harness h(ImVec2(360, 800));
    EXPECT_TRUE(drag(h, [&] { return view::dock::handles(d); }, ImVec2(358, 400), ImVec2(300, 400))
                    .empty());
    EXPECT_TRUE(h.widgets().empty()) << h.names();
  }
}

TEST(DockHandles, WidthHandleOnTheFreeEdge) {
  const struct {
    Side side;
    bool inside;
    bool right_edge;
  } cases[] = {{Side::Right, false, true},
               {Side::Left, false, false},
               {Side::Right, true, false},
               {Side::Left, true, true}};
  for (const auto& c : cases) {
    Harness h(ImVec2(360, 800));
    DockView d = docked_at(c.side, c.inside);
    auto draw = [&] { return view::dock::handles(d); };
    h.mouse_away();
    h.frame([&] { draw(); });
    const auto* handle = h.find("dock-width");
    ASSERT_NE(handle, nullptr) << h.names();
    EXPECT_FLOAT_EQ(handle->min.x, c.right_edge ? 354 : 0);
    EXPECT_FLOAT_EQ(handle->max.x - handle->min.x, 6);
    EXPECT_FLOAT_EQ(handle->max.y - handle->min.y, 800);
    // Invisible until hovered; not there at all unless calibrating.
    EXPECT_FALSE(h.colours(handle->min, handle->max).count("#808080"));
    EXPECT_EQ(h.find("dock-top"), nullptr);

    // Dragged 40 points outwards, the pointer known on the screen: the width from the frame's
    // fixed edge to the pointer.
    const float x = c.right_edge ? 357 : 3;
    const float out = c.right_edge ? 40 : -40;
    d.pointer = Point{WINDOW.x + x + out, 500};
    EXPECT_EQ(drag(h, draw, ImVec2(x, 400), ImVec2(x + out, 400)), Names{"SetWidth(397)"});
    // Without the pointer, from the strip's own position in the window.
    d.pointer.reset();
    EXPECT_EQ(drag(h, draw, ImVec2(x, 400), ImVec2(x + out, 400)), Names{"SetWidth(397)"});

    // Dragged out across the window's edge: the window hears the pointer leave, then its moves
    // outside while the button is held. The width stays where the pointer was last seen until
    // then.
    DockActions last;
    auto frame = [&] { last = draw(); };
    h.move_mouse(ImVec2(x, 400));
    h.frame(frame);
    h.mouse_button(true);
    h.frame(frame);
    h.mouse_away();
    h.frame(frame);
    EXPECT_EQ(describe(last), Names{"SetWidth(357)"}) << "the pointer's leaving";
    h.move_mouse(ImVec2(x + out, 400));
    h.frame(frame);
    EXPECT_EQ(describe(last), Names{"SetWidth(397)"});
    h.mouse_button(false);
    h.frame(frame);
  }
}

TEST(DockHandles, WidthHandleShowsWhenHovered) {
  Harness h(ImVec2(360, 800));
  const DockView d = docked_at(Side::Right, false);
  h.move_mouse(ImVec2(357, 400));
  h.frame([&] { view::dock::handles(d); });
  h.frame([&] { view::dock::handles(d); });
  EXPECT_TRUE(h.colours(ImVec2(354, 0), ImVec2(360, 800)).count("#808080"));
  EXPECT_EQ(view::frame_cursor(), view::Cursor::ResizeHorizontal);
}

TEST(DockHandles, CalibrationKeepsTheOtherOffset) {
  // Measured from the frames: top 100 − 60 = 40, bottom 960 − 900 = 60.
  const struct {
    std::optional<Calibration> set;
    const char* handle;
    ImVec2 from, to;
    const char* action;
  } cases[] = {
      {std::nullopt, "dock-top", {180, 4}, {180, -16}, "SetCalibration(24,60)"},
      {std::nullopt, "dock-bottom", {180, 796}, {180, 776}, "SetCalibration(40,84)"},
      {Calibration{10, 15}, "dock-top", {180, 4}, {180, 24}, "SetCalibration(64,15)"},
      {Calibration{10, 15}, "dock-bottom", {180, 796}, {180, 820}, "SetCalibration(10,40)"},
  };
  for (const auto& c : cases) {
    Harness h(ImVec2(360, 800));
    DockView d = docked_at(Side::Right, false);
    d.calibrating = true;
    d.settings.calibration = c.set;
    auto draw = [&] { return view::dock::handles(d); };
    h.mouse_away();
    h.frame([&] { draw(); });
    // Both calibration handles are painted at all times, 8 high along the whole width.
    for (const char* name : {"dock-top", "dock-bottom"}) {
      const auto* w = h.find(name);
      ASSERT_NE(w, nullptr) << h.names();
      EXPECT_FLOAT_EQ(w->max.y - w->min.y, 8);
      EXPECT_FLOAT_EQ(w->max.x - w->min.x, 360);
      EXPECT_TRUE(h.colours(w->min, w->max).count("#808080")) << name;
    }
    d.pointer = Point{WINDOW.x + c.to.x, WINDOW.y + c.to.y};
    EXPECT_EQ(drag(h, draw, c.from, c.to), Names{c.action}) << c.handle;
  }
}

}  // namespace
