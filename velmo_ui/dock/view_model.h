// What the view's dock controls read and return: a copy of the controller's state made each
// frame, and the actions the application carries out through the controller.
#pragma once

#include <optional>
#include <variant>

#include "velmo_ui/dock/controller.h"
#include "velmo_ui/dock/geometry.h"
#include "velmo_ui/dock/settings.h"

namespace velmo_ui::dock {

// A press, choice or drag of the dock controls; the variant's index is its sub-code.
struct DockAction {
  struct OpenDialog {};       // the "Window" dialog opens
  struct CloseDialog {};      // it closes
  struct SetMode {            // Controller::set_mode
    settings::DockMode mode;
  };
  struct SetSide {  // Controller::set_side
    settings::Side side;
  };
  struct SetWidth {  // Controller::set_width, from the width handle
    double width;
  };
  struct Calibrate {};        // the dialog closes and the hand calibration begins
  struct SetCalibration {     // Controller::set_calibration, from the top and bottom handles
    double top;
    double bottom;
  };
  struct ClearCalibration {};           // follow Lightroom's panels again
  struct EndCalibration {};             // the hand calibration ends
  struct OpenAccessibilitySettings {};  // the permission page opens; the permission is asked again
  struct DismissNotice {};              // the Lightroom-closed notice goes
  struct Collapse {};                   // collapse to the tab
  struct BringFront {};                 // Controller::bring_front, from the tab
  struct SetAutoCollapse {              // Controller::set_auto_collapse
    bool on;
  };
  using Kind = std::variant<OpenDialog, CloseDialog, SetMode, SetSide, SetWidth, Calibrate,
                            SetCalibration, ClearCalibration, EndCalibration,
                            OpenAccessibilitySettings, DismissNotice, Collapse, BringFront,
                            SetAutoCollapse>;
  Kind value;

  int sub_code() const { return static_cast<int>(value.index()); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

static_assert(std::variant_size_v<DockAction::Kind> == 14);

// The dock as the view sees it, filled by the application before each frame is drawn.
struct DockView {
  settings::DockSettings settings;
  std::optional<geometry::Rect> window_frame;  // the chat window's frame
  std::optional<geometry::Rect> target_frame;  // Lightroom's window frame
  std::optional<geometry::Point> pointer;      // the mouse, in screen points
  controller::DockStatus status;
  bool present = false;  // a dock controller exists
  std::optional<controller::DockNotice> notice;
  bool dialog_open = false;   // the "Window" dialog is open (the view's own, never saved)
  bool calibrating = false;   // the hand calibration of top and bottom is under way
  bool collapsed = false;     // effectively collapsed: docked over the panels and collapsed
  bool new_reply = false;     // a turn ended while the window was collapsed

  bool operator==(const DockView&) const = default;
};

}  // namespace velmo_ui::dock
