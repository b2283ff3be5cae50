// The chat state: the whole model behind the chat window. The conversation's rows, what the
// window waits for, the error rows with their "Try again", the pending question, the account and
// credits, the point picker, the decoded thumbnails, the header's data and the notices. It lives on
// the main thread: the application hands it every worker Update and turns the view's actions into
// its operations, sending the Commands they return to the agent thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "velmo_core/agent/session_types.h"
#include "velmo_core/agent/transcript.h"
#include "velmo_core/photo.h"
#include "velmo_ui/dock/view_model.h"
#include "velmo_ui/images.h"
#include "velmo_ui/state/account_words.h"
#include "velmo_ui/state/errors.h"
#include "velmo_ui/state/picker.h"
#include "velmo_ui/worker_messages.h"

namespace velmo_ui::state {

using velmo_core::agent::session::Points;
using velmo_core::agent::transcript::Item;
using velmo_core::agent::transcript::Transcript;
using velmo_ui::worker::Command;
using velmo_ui::worker::Update;
using Instant = velmo::Clock::Instant;
using SharedImage = std::shared_ptr<const images::Image>;

// What the window waits for.
struct Busy {
  struct Opening {  // "Opening the photo…"
    bool operator==(const Opening&) const = default;
  };
  struct Turn {  // a turn runs; its status is the line shown
    std::string status;
    bool stopping = false;  // Stop was pressed
    bool operator==(const Turn&) const = default;
  };
  struct Restoring {  // "Restoring the photo…"
    bool operator==(const Restoring&) const = default;
  };
  struct GettingPhoto {  // "Getting the photo from Lightroom…"
    bool operator==(const GettingPhoto&) const = default;
  };
  using Kind = std::variant<Opening, Turn, Restoring, GettingPhoto>;
  Kind value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
  bool operator==(const Busy&) const = default;
};

// What an error row's "Try again" does.
struct Retry {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Reopen {  // open the photo again; none: the one selected in Lightroom
    std::optional<std::int64_t> photo;
    bool operator==(const Reopen&) const = default;
  };
  struct Resend {  // send the message again
    std::string text;
    std::optional<Points> points;
    bool operator==(const Resend& o) const {
      return text == o.text && points.has_value() == o.points.has_value() &&
             (!points || (points->file == o.points->file && points->points == o.points->points));
    }
  };
  using Kind = std::variant<None, Reopen, Resend>;
  Kind value = None{};

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Retry&) const = default;
};

// One error line of the conversation.
struct ErrorRow {
  std::string text;
  std::optional<std::string> link;  // what "Get credits" opens
  Retry retry;
  std::size_t at = 0;   // drawn after this many transcript items
  bool update = false;  // offers "Download": this version needs an update
};

// What the poll thread last found about Lightroom.
struct BridgeState {
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Failed {  // the plain sentence of the poll's failure
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  using Kind = std::variant<Unknown, Connected, Failed>;
  Kind value = Unknown{};

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const BridgeState&) const = default;
};

// Another photo opens when the answer is finished.
struct SwitchNotice {
  std::optional<std::string> name;  // the photo's file name
  std::int64_t photo = 0;

  // "IMG_1.CR3 opens when this answer is finished.", or "Photo 7 opens …" without a name.
  std::string text() const;
  bool operator==(const SwitchNotice&) const = default;
};

// The window's whole model. The account fields (AccountSide) and the picker fields (PickerSide)
// are its own; the view reads everything and writes only the composer's text.
class ChatState : public AccountSide, public PickerSide {
 public:
  // The initial state; `clock` says when a model call started (the waiting line counts from it).
  explicit ChatState(velmo::Clock& clock = velmo::system_clock());

  //---------------------------------------------------------------------------------------------
  // [SECTION] What it holds
  //---------------------------------------------------------------------------------------------
  std::optional<std::int64_t> pending_switch;  // a photo to open as soon as the window is idle
  std::optional<std::int64_t> polled_photo;    // the photo the poll last reported as selected;
                                               // the first one opens when no chat is open
  dock::DockView dock;                         // filled by the application each frame
  Transcript transcript;
  std::vector<ErrorRow> errors;
  std::string composer;                        // edited in place by the composer's text box
  std::optional<velmo_core::photo::PhotoInfo> photo;  // the open chat's photo
  std::optional<std::string> date;             // its capture date's label
  std::optional<std::string> folder;           // the open chat's folder
  std::optional<Points> last_points;           // the running turn's points, for "Try again"
  std::optional<std::string> update_available;   // the newer version the banner offers
  std::optional<std::string> dismissed_version;  // the version whose banner was dismissed
  BridgeState bridge;
  std::optional<SwitchNotice> switch_notice;
  std::optional<Busy> busy;                    // none when idle
  std::optional<Instant> last_activity;        // when the running turn last started a model call
  std::map<std::string, SharedImage> images;   // thumbnails by absolute path
  std::uint64_t steps = 0;                     // Velmo's steps in the photo's undo journal
  SharedImage header_image;                    // the header's picture; null when none
  double spent = 0;                            // US dollars, the turns finished in this window
  bool called = false;                         // the running turn started a model call

  //---------------------------------------------------------------------------------------------
  // [SECTION] Operations
  //---------------------------------------------------------------------------------------------
  // Applies one worker update; the commands it causes, in order.
  std::vector<Command> update(Update update);
  // Starts a turn for the message: the photographer's row, the busy line, the command.
  Command send(std::string text, std::optional<Points> points);
  // The composer's Send.
  std::optional<Command> submit();
  // "Try again" on error row `index`.
  std::optional<Command> retry(std::size_t index);
  // The Undo button.
  std::optional<Command> undo();
  // The "New chat" button.
  std::optional<Command> new_chat();
  // Opens another photo now, or once the window is idle (with a notice).
  std::optional<Command> switch_to(std::int64_t photo, std::optional<std::string> name);
  // Adds an error row; only it can be tried again.
  void error(std::string text, Retry retry);
  // The busy line at that instant; none when idle.
  std::optional<std::string> status_at(Instant at) const;
  // Offers the latest version when it is newer than the running one and than a dismissed one.
  void update_available_for(std::string_view current, std::string_view latest);
  // Queues a credits refresh (one at a time, and only while credits are known).
  void refresh_credits();

  //---------------------------------------------------------------------------------------------
  // [SECTION] The point picker over the chat
  //---------------------------------------------------------------------------------------------
  // "Mark points": the picker on the waiting points' image or the newest image of the chat,
  // else the photo is asked for.
  std::optional<Command> mark_points();
  // Opens the picker and the viewer on an image the transcript shows.
  void open_picker(const std::string& path);
  // The image files the transcript shows, oldest first: its images and measured renders.
  std::vector<std::string> shown_images() const;

 private:
  // Every error row loses its "Try again".
  void clear_retries();
  // An error row offers to open that photo again ("Try again" of its failed open).
  bool offers_reopen(std::int64_t photo_id) const;
  void apply(Update::Opened&& u);
  void apply(Update::OpenFailed&& u);
  void apply(Update::Event&& u);
  void apply(Update::TurnEnded&& u);
  void apply(Update::PhotoNow&& u);
  std::optional<Command> apply(Update::Polled&& u);

  velmo::Clock* clock_;
};

}  // namespace velmo_ui::state
