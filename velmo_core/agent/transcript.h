// The chat as the window shows it: a list of items (the photographer's messages, the assistant's
// text, one line per tool call, images, measurements, notices and the text that ends a turn).
// A running turn feeds its events into a Transcript; a reopened chat rebuilds its items from the
// session log with from_log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmo_core/agent/log.h"
#include "velmo_core/agent/session.h"

namespace velmo_core::agent::transcript {

// One row of the chat.
struct Item {
  struct Photographer {
    std::string text;
    bool operator==(const Photographer&) const = default;
  };
  struct Assistant {
    std::string text;
    bool operator==(const Assistant&) const = default;
  };
  // One tool call: ok for an applied step, not ok for a refusal or a failure.
  struct ToolLine {
    std::string text;
    bool ok = false;
    bool operator==(const ToolLine&) const = default;
  };
  // An image of the session folder; 0 x 0 when the log does not record its size.
  struct Image {
    std::string file;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Image&) const = default;
  };
  // A crop proposal or the view of the whole image, drawn for the photographer.
  struct Shown {
    std::string text;
    std::string caption;              // the model's reason; may be empty
    std::optional<std::string> file;  // the overlay image
    bool whole_image = false;         // the uncropped view rather than a proposal
    bool operator==(const Shown&) const = default;
  };
  struct Measurements {
    std::vector<log::Measurement> readings;
    std::optional<std::string> render;  // the session file of the measured render
    bool pointed = false;               // the photographer marked the points
    bool operator==(const Measurements&) const = default;
  };
  struct Notice {
    std::string text;
    bool operator==(const Notice&) const = default;
  };
  // The text that closes a turn.
  struct End {
    std::string text;
    bool operator==(const End&) const = default;
  };

  using Kind = std::variant<Photographer, Assistant, ToolLine, Image, Shown, Measurements, Notice, End>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Item&) const = default;
};

// The chat's items and what the running model call has added to them.
struct Transcript {
  std::vector<Item> items;
  std::size_t call_start = 0;  // where the running call's items begin
  bool text_closed = true;     // the next text delta starts a new assistant item

  // Appends an item; the next text starts a new assistant item.
  void push(Item item);
  // Applies one event of a running turn.
  void event(const session::AgentEvent& event);
};

// The text that closes a turn; none for an answer.
std::optional<std::string> end_text(const session::TurnEnd& end);

// The one-line summary of a measurement: "Your" or "Measured", then the short readings joined
// with "; ".
std::string measure_line(const std::vector<log::Measurement>& measurements, bool pointed);

// The items of a chat rebuilt from its log entries; the folder (when given) is where crop
// overlays are looked for. A turn whose end was never logged (the program closed mid-turn) ends
// with a line that says so.
std::vector<Item> from_log(const std::vector<log::Entry>& entries, const std::optional<std::string>& folder);

}  // namespace velmo_core::agent::transcript
