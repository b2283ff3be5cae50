// What the chat view's areas read, as small plain values: the header, the composer, the points
// control, the transcript's rows, the banners and the cost line. The application fills them from
// its chat state each frame (cheap copies and references; nothing here owns the transcript).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmo_core/agent/log.h"
#include "velmo_core/photo.h"
#include "velmo_ui/view/textures.h"

namespace velmo_ui::view {

//-----------------------------------------------------------------------------------------------
// [SECTION] What is going on
//-----------------------------------------------------------------------------------------------

// The window's work, as far as the view tells it apart.
enum class Work {
  Idle,      // nothing runs
  Turn,      // a turn of the agent runs
  Stopping,  // a turn runs and Stop was pressed
  Other,     // a chat opens, a photo is restored or fetched
};

// Where the sign-in stands.
enum class SignInStage { Checking, Unreachable, Anonymous, SignedIn, SignedOut, SigningIn, CodeShown };

// True when a message may be sent in that stage (the service is asked anyway, or we are in).
bool can_send(SignInStage s);

// The sign-in as the banners show it.
struct SignIn {
  SignInStage stage = SignInStage::Checking;
  // CodeShown: the code to approve, the verification address and whether the browser failed.
  std::string user_code;
  std::string verification;
  bool browser_failed = false;
  // SignedOut: the note that says why.
  std::optional<std::string> note;
};

// Whether Lightroom answers.
enum class Link { Unknown, Connected, Failed };

//-----------------------------------------------------------------------------------------------
// [SECTION] Header
//-----------------------------------------------------------------------------------------------

struct HeaderInput {
  std::optional<velmo_core::photo::PhotoInfo> photo;
  std::optional<std::string> date;           // the capture day, as the header writes it
  Link link = Link::Unknown;
  std::string link_failure;                  // the failure's plain sentence when Failed
  std::shared_ptr<const Pixels> image;       // the header picture, decoded
  Work work = Work::Idle;
  std::size_t steps = 0;                     // Velmo's steps in the photo's undo journal
  bool signed_in = false;
  std::string account_tip;                   // the Account button's hover text
  bool dock_present = false;                 // a dock controller exists: the Window button shows
  std::function<void()> window_button;       // draws the Window button (24 wide)
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Composer and points control
//-----------------------------------------------------------------------------------------------

struct ComposerInput {
  std::string* text = nullptr;  // the composer's text, edited in place
  Work work = Work::Idle;
  bool photo_open = false;
  SignInStage stage = SignInStage::Checking;
  bool viewer_open = false;
  bool dialog_open = false;  // a dialog shows over the window: it keeps the keyboard
};

struct PointsInput {
  std::size_t waiting = 0;          // points waiting for the next message
  bool waiting_image = false;       // the image they belong to is known
  bool transcript_has_image = false;  // an image row, or a measurement with a render
  bool photo_open = false;
  Work work = Work::Idle;
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Transcript rows
//-----------------------------------------------------------------------------------------------

// One row of the chat, by kind (in the transcript's order of kinds).
namespace rows {
struct Photographer {
  std::string text;
};
struct Assistant {
  std::string text;  // paragraphs separated by a blank line; grows while the answer streams
};
struct Tool {
  std::string text;
  bool ok = false;
};
struct Image {
  std::string file;
  std::string caption;
};
struct Shown {
  std::string summary;
  std::string reason;
  std::optional<std::string> image;
  bool whole_image = false;
};
struct Measured {
  std::vector<velmo_core::agent::log::Measurement> measurements;
  std::optional<std::string> render;
  bool pointed = false;
};
struct Notice {
  std::string text;
};
struct End {
  std::string text;
};
}  // namespace rows

using RowItem = std::variant<rows::Photographer, rows::Assistant, rows::Tool, rows::Image,
                             rows::Shown, rows::Measured, rows::Notice, rows::End>;

// The images the worker decoded for thumbnails, by file path; null when it holds none.
using ImageLookup = std::function<const Pixels*(const std::string& path)>;

// What a row needs beside its item.
struct RowContext {
  ImageLookup images;
  Textures* textures = nullptr;
  // The row is laid out out of sight only to learn its height: images take their room but get
  // no texture.
  bool measuring = false;
};

//-----------------------------------------------------------------------------------------------
// [SECTION] Banners, error rows and the cost line
//-----------------------------------------------------------------------------------------------

enum class Retry { None, Resend, Reopen };

// An error row of the transcript.
struct ErrorRowInput {
  std::string text;
  std::optional<std::string> link;  // "Get credits" opens it
  Retry retry = Retry::None;
  std::size_t at = 0;               // drawn before the transcript item of that index
  bool update = false;              // offers "Download"
};

// A photo that opens once the running answer is finished.
struct SwitchNoticeInput {
  std::optional<std::string> file_name;
  std::int64_t photo_id = 0;
};

struct BannersInput {
  SignIn sign_in;
  std::optional<std::string> account_notice;
  std::optional<std::string> update_available;
};

struct CostInput {
  std::vector<std::string> words;      // the cost line's variants, longest first
  bool credits_known = false;
  bool credits_below_one = false;      // credits known and below one credit
  std::optional<std::string> tip;      // the credits' hover text
  std::size_t waiting_points = 0;
};

}  // namespace velmo_ui::view
