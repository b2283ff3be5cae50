// The window's frame: what is drawn each frame and in which order (the collapsed tab, the edge
// strip, the header, bottom and transcript panels or the image viewer, the one dialog, the
// dock's handles), the centred column the panels share, the keys that act at frame level, and
// the shared modal that frames every dialog. It reads plain values filled from the chat state
// (`FrameInput`) and returns the frame's actions; it changes nothing else but the composer's text.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "velmo_ui/dock/view_model.h"
#include "velmo_ui/theme.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/dialogs.h"
#include "velmo_ui/view/inputs.h"
#include "velmo_ui/view/textures.h"
#include "velmo_ui/view/transcript.h"

namespace velmo_ui::view {

// Sizes and colours of the frame.
inline constexpr ImU32 HEADER_FILL = theme::rgb(0x333333);
inline constexpr ImU32 BOTTOM_FILL = theme::rgb(0x333333);
inline constexpr ImU32 TRANSCRIPT_FILL = theme::rgb(0x2D2D2D);
inline constexpr ImU32 PANEL_SEPARATOR = theme::rgb(0x141414);
inline constexpr float HEADER_MARGIN_Y = 8;
inline constexpr float BOTTOM_MARGIN_Y = 12;
inline constexpr float BOTTOM_MIN_HEIGHT = 20;
inline constexpr ImU32 STATUS_COLOUR = theme::rgb(0xB5B5B5);
inline constexpr theme::Font STATUS_FONT{12, theme::Family::Proportional};

// The shared modal's frame.
inline constexpr ImU32 MODAL_FILL = theme::rgb(0x383838);
inline constexpr ImU32 MODAL_STROKE = theme::rgb(0x141414);
inline constexpr float MODAL_RADIUS = 6;
inline constexpr float MODAL_MARGIN = 16;
inline constexpr ImU32 MODAL_BACKDROP = theme::rgb(0x000000, 150);
inline constexpr theme::Shadow MODAL_SHADOW{0, 6, 24, theme::rgb(0x000000, 120)};
inline constexpr float MODAL_MAX_WIDTH = 360;
inline constexpr float MODAL_SIDES = 56;

// The chat column's width in a panel that wide: 24 less, within 0..440.
float column_width(float available);
// The column's left edge, from the panel's left edge: centred, rounded down.
float column_indent(float available);
// A dialog's content width in a window that wide: 56 less, within 0..360.
float modal_width(float screen_width);

// The question the dialog asks, as shown.
struct QuestionInput {
  std::string title;
  std::string message;
  std::string confirm;  // the confirming button's label
};

// Which dialog shows this frame (at most one).
struct NoDialog {};
struct DockDialog {};
using DialogInput = std::variant<NoDialog, AccountDialogInput, QuestionInput, DockDialog>;

struct Drawn;

// The image viewer and point picker, drawn over the window's area in place of the chat's panels;
// it appends to the frame's result. Without one the area stays empty.
using ViewerLayout = std::function<void(ImVec2 min, ImVec2 max, Drawn& out)>;

// Everything the frame reads, filled from the chat state for this frame.
struct FrameInput {
  const dock::DockView* dock = nullptr;  // required
  bool busy = false;                     // some work runs (the collapsed tab's spinner)
  bool question_pending = false;
  bool account_dialog = false;           // the account dialog is flagged open
  std::optional<std::string> viewer;     // the image in the viewer
  // The point picker: open, and Return may finish it (it has points, or the waiting points
  // belong to its image).
  bool picker_open = false;
  bool picker_may_finish = false;
  ViewerLayout viewer_layout;

  HeaderInput header;
  BannersInput banners;
  std::optional<SwitchNoticeInput> switch_notice;
  ComposerInput composer;
  PointsInput points;
  std::optional<std::string> status;  // the busy line; none: the cost line shows
  CostInput cost;
  TranscriptInput transcript;
  RowContext rows;
  DialogInput dialog;
};

// A rectangle in window points.
struct ModalRect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool contains(ImVec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
};

// What the frame keeps between frames besides the toolkit's own memory.
struct FrameMemory {
  TranscriptView transcript;
  float bottom_height = 0;  // the bottom panel's content height at the last frame
  float cost_width = 0;     // the status row's right part at the last frame
  std::optional<ModalRect> dialog;  // the shared modal's frame at the last frame
  // What was shown over the chat at the last frame: the viewer, the picker, a dialog.
  struct Over {
    bool viewer = false, picker = false, dialog = false;
  } over;
  std::vector<RowItem> rows;         // the transcript's rows as the frame reads them
  std::vector<ErrorRowInput> errors;
};

// One frame's result: the actions in the order appended, and when the next frame is wanted.
struct Drawn {
  Actions actions;
  std::optional<double> repaint_after;  // seconds

  void repaint(double seconds) {
    repaint_after = repaint_after ? std::min(*repaint_after, seconds) : seconds;
  }
};

// Draws the whole window for the current frame of the current context.
Drawn frame(FrameInput& in, FrameMemory& memory, Textures& textures);

// The edge of a panel that carries the one-point separator line towards its neighbour.
enum class PanelEdge { None, Top, Bottom };

// A panel of the window over an area: a window of its own with that fill and inner margins
// (x, y), above the toolkit's own windows; `body` draws inside it, and the separator line along
// `edge` is drawn with the panel (under anything drawn above the panels, such as a dialog's
// backdrop). An area without height or width shows nothing and runs no body.
void panel(const char* id, ImVec2 min, ImVec2 max, ImU32 fill, ImVec2 margin,
           ImGuiWindowFlags more, PanelEdge edge, const std::function<void()>& body);
// Runs `body` in the chat's centred column of the current window: top-down, item spacing 0.
void in_column(const std::function<void()>& body);

// What the shared modal did in a frame.
struct ModalShown {
  bool closing = false;  // asked to close this frame
  // Its contents differ in height from those it was fitted to: the next frame draws it at
  // another height (the toolkit fits a window to its contents of the frame before).
  bool refitting = false;
};

// The shared modal: a backdrop over the whole window, the dialog's frame with its shadow in the
// middle, and `body` inside it (`width` wide). `closing` tells the body that the modal was asked
// to close this frame (Escape while no popup is open and `escape` is free, or a click on the
// backdrop); the caller decides what that appends.
ModalShown modal(float width, bool escape, std::optional<ModalRect>& last_frame,
                 const std::function<void(bool closing)>& body);

// The ids under which the panels and the shared modal are drawn.
inline constexpr const char* HEADER_ID = "##velmo-header";
inline constexpr const char* BOTTOM_ID = "##velmo-bottom";
inline constexpr const char* TRANSCRIPT_ID = "##velmo-transcript";
inline constexpr const char* MODAL_ID = "##velmo-dialog";
inline constexpr const char* BACKDROP_ID = "##velmo-dialog-backdrop";

}  // namespace velmo_ui::view
