// The messages between the window and the worker's threads: the Commands the window gives the
// agent thread and the Updates the threads send back. The types they carry and nothing more, so
// that the window's state can hold them without the threads' machinery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "velmo_core/agent/session_types.h"
#include "velmo_core/agent/transcript.h"
#include "velmo_core/photo.h"
#include "velmo_ui/images.h"

namespace velmo_ui::worker {

using velmo_core::agent::transcript::Item;
using Image = images::Image;

// What the window asks of the agent thread.
struct Command {
  struct Open {  // open the chat of a photo
    std::optional<std::int64_t> photo;  // none: the photo selected in Lightroom
    bool fresh = false;                 // start a new chat instead of resuming the latest
  };
  struct Send {  // run one turn
    Send(std::string text, std::optional<velmo_core::agent::session::Points> points,
         velmo::Cancel cancel = velmo::Cancel())
        : text(std::move(text)), points(std::move(points)), cancel(std::move(cancel)) {}

    std::string text;
    std::optional<velmo_core::agent::session::Points> points;
    // The turn's own cancel handle, fresh when the photographer presses Send; Stop cancels it.
    // Nothing clears it, so a Stop pressed before the agent thread takes the command holds.
    velmo::Cancel cancel;
  };
  struct Undo {
    bool all = false;    // revert every step of Velmo's rather than the last one
    bool force = false;  // although the photo was changed by hand since the last step
  };
  struct PhotoNow {};  // show the photo as it is now
  using Kind = std::variant<Open, Send, Undo, PhotoNow>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// What the worker's threads tell the window. Items carry absolute image paths.
struct Update {
  struct Opened {
    velmo_core::photo::PhotoInfo photo;
    std::vector<Item> items;          // the chat's rows rebuilt from its log; empty for a new chat
    std::optional<std::string> date;  // the capture date's label
    std::optional<std::string> folder;
    std::uint64_t steps = 0;          // steps in the photo's undo journal
  };
  struct OpenFailed {
    std::optional<std::int64_t> photo;
    std::string error;
  };
  struct Event {
    velmo_core::agent::session::AgentEvent event;
  };
  struct Thumbnail {  // an image of the chat
    std::string path;
    Image image;
  };
  struct MeasureThumbnail {  // a measured render or a spot's close-up
    std::string path;
    Image image;
  };
  struct HeaderPreview {  // the header's picture of a chat without images
    Image image;
  };
  struct TurnEnded {
    std::string text;  // the message of the turn, given back
    velmo_core::agent::session::TurnEnd end;
    double cost = 0;  // US dollars
    std::uint64_t steps = 0;
  };
  struct Undone {
    std::vector<Item> items;
    std::uint64_t steps = 0;
  };
  struct UndoNeedsConfirm {
    std::vector<std::string> changed;  // settings changed by hand since Velmo's last step
    bool all = false;
  };
  struct UndoFailed {
    std::string text;
  };
  struct PhotoNow {
    std::vector<Item> items;
  };
  struct PhotoNowFailed {
    std::string text;
  };
  struct Polled {  // the selected photo, or the bridge's failure as text
    std::variant<velmo_core::photo::PhotoInfo, std::string> result;
  };
  struct OpenRequested {
    std::int64_t photo = 0;
  };
  using Kind = std::variant<Opened, OpenFailed, Event, Thumbnail, MeasureThumbnail, HeaderPreview, TurnEnded,
                            Undone, UndoNeedsConfirm, UndoFailed, PhotoNow, PhotoNowFailed, Polled,
                            OpenRequested>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

static_assert(std::variant_size_v<Command::Kind> == 4);
static_assert(std::variant_size_v<Update::Kind> == 14);

}  // namespace velmo_ui::worker
