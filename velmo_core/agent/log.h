// The session log: everything that happened in one chat about one photo, one JSON record per line
// of log.jsonl in the session's folder, with the session's images beside it. The log is only
// ever appended to; the model's context and the transcript are rebuilt from its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/types.h"
#include "base/clock.h"
#include "base/result.h"
#include "velmo_core/measure.h"
#include "velmo_core/photo.h"

namespace velmo_core::agent::log {

using anthropic::types::ContentBlock;

// A failure of the log's files: the system's error, or a line that cannot be read.
struct IoError {
  enum class Kind : std::uint8_t { NotFound, InvalidData, Other };
  Kind kind = Kind::Other;
  int code = 0;         // errno; 0 for an error of our own
  std::string message;  // the system's sentence, or our own text

  static IoError os(int code);
  static IoError invalid_data(std::string text);
  // The system's sentence followed by " (os error N)", or our own text as it is.
  std::string text() const;
};

// The reasons with which images leave the model's context.
inline constexpr std::string_view kCacheExpired = "the cache has expired";
inline constexpr std::string_view kPastImageBudget = "past the image budget";

// One spot of a measurement: its reading and the relative name of its close-up.
struct Measurement {
  measure::Reading reading;
  std::string closeup;
  bool operator==(const Measurement&) const = default;
};

// One line of the log.
struct Entry {
  // Always the first entry: the session's start.
  struct Session {
    std::uint32_t version = 1;
    std::optional<std::string> id;  // UUID v4, hyphenated lower case
    std::string started;            // YYYY-MM-DDTHH:MM:SSZ
    std::string model;              // empty when none was chosen
    std::optional<std::string> effort;
    photo::PhotoInfo photo;
  };
  // A message that went to or came from the model.
  struct Message {
    anthropic::types::Role role = anthropic::types::Role::User;
    bool turn_start = false;  // the photographer's message that opens a turn
    std::vector<ContentBlock> content;
  };
  // One model call, resends included.
  struct Call {
    std::uint32_t n = 0;  // within its turn, from 1
    std::string model;
    anthropic::types::Usage usage;
    std::optional<std::string> stop_reason;  // wire name, "none" when the answer had none
    std::uint64_t elapsed_ms = 0;
    std::optional<std::uint64_t> first_text_ms;
    std::optional<std::string> request_id;
    std::optional<double> cost;  // US dollars; none when the price is unknown
  };
  // An answer that broke off and was dropped.
  struct Discarded {
    std::string reason;
    std::string partial_text;
  };
  // A note for the model, handed over with the next photographer message.
  struct Note {
    std::string text;
  };
  // Something shown to the photographer outside the model's answers.
  struct Shown {
    std::string text;
    std::optional<std::string> image;
  };
  // One measurement of colour spots.
  struct Measured {
    std::optional<std::string> render;
    std::vector<Measurement> spots;
    bool pointed = false;  // the photographer marked the points
  };
  // The develop settings that moved a render's frame when it was made.
  struct Framing {
    std::string file;
    nlohmann::json keys = nlohmann::json::object();
  };
  // Images that left the model's context.
  struct Prune {
    std::string reason;  // kCacheExpired or kPastImageBudget
    std::uint64_t image_tokens = 0;
  };
  // The last entry of every turn.
  struct TurnEnd {
    std::string outcome;
    std::uint32_t calls = 0;
    std::uint64_t elapsed_ms = 0;
    double cost = 0;  // NaN when a line held null
  };

  using Kind = std::variant<Session, Message, Call, Discarded, Note, Shown, Measured, Framing, Prune,
                            TurnEnd>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // The "kind" text of the variant.
  std::string_view kind() const;
  // The line without its line feed: compact, "kind" first, the fields in their fixed order.
  std::string to_json() const;
  // Reads one line (white space around the object allowed). The error describes the fault.
  static velmo::Result<Entry, std::string> from_json(std::string_view line);
  static velmo::Result<Entry, std::string> from_value(const nlohmann::json& value);
};

// The JSON reader of log lines: one value with white space around it; a key repeated in any
// object and nesting deeper than 128 levels are refused. Numbers read as nlohmann reads them.
velmo::Result<nlohmann::json, std::string> read_json(std::string_view text);

// What an image_ref block says.
struct ImageRef {
  std::string file;
  std::string note;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The block that stands for an image stored in the session folder.
ContentBlock image_ref(std::string_view file, std::uint32_t width, std::uint32_t height,
                       std::string_view note);
// The image reference a block holds; none for any other block.
std::optional<ImageRef> as_image_ref(const ContentBlock& block);
// The relative names of the images the blocks refer to, in order, tool results' content included.
std::vector<std::string> image_files(const std::vector<ContentBlock>& blocks);

// The log of one session, owned by its agent.
class SessionLog {
 public:
  // Makes a new session folder under "sessions" in the data folder, named from the time and the
  // photo id, with its "images" folder. No log.jsonl until the first append. The log's times are
  // the clock's wall-clock time; the clock outlives the log.
  static velmo::Result<SessionLog, IoError> create(const std::string& data_dir, std::int64_t photo_id,
                                                   velmo::Clock& clock = velmo::system_clock());
  // Reads the session folder's log whole. A torn last line (no line feed, not readable) is left
  // out; the next append cuts it off.
  static velmo::Result<SessionLog, IoError> open(const std::string& folder,
                                                 velmo::Clock& clock = velmo::system_clock());
  // The folder of the newest session of the photo, by name in byte order; none when there is none.
  static std::optional<std::string> latest_for(const std::string& data_dir, std::string_view photo_uuid);

  // Writes the session entry: a fresh id, the time, the model, the effort and the photo.
  velmo::Result<void, IoError> start(std::string model, std::optional<std::string> effort,
                                     const photo::PhotoInfo& photo);
  // Writes the entry as one line and only then keeps it. A failed entry is dropped.
  velmo::Result<void, IoError> append(Entry entry);
  // Stores a JPEG under the next image number and returns its image_ref block. The number is
  // used up even when the write fails.
  velmo::Result<ContentBlock, IoError> add_image(std::string jpeg, std::uint32_t width,
                                                 std::uint32_t height, std::string_view note);
  // An image's bytes: from this run's store, else from the folder; none for a name that is
  // absolute or holds "..", or that cannot be read.
  std::optional<std::string> image(std::string_view name) const;
  // The session entry's id, else the folder's own name; none when the folder has no name.
  std::optional<std::string> session_id() const;

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& folder() const { return folder_; }
  std::uint64_t next_image() const { return next_image_; }

 private:
  SessionLog(std::string folder, velmo::Clock& clock) : folder_(std::move(folder)), clock_(&clock) {}
  std::string log_path() const;

  std::vector<Entry> entries_;
  std::string folder_;
  std::map<std::string, std::string, std::less<>> image_cache_;
  std::uint64_t next_image_ = 1;
  // The bytes of the file known to be whole lines (or a readable last line); anything after
  // them is a torn line that the next append cuts off.
  std::uint64_t whole_ = 0;
  velmo::Clock* clock_;
};

}  // namespace velmo_core::agent::log
