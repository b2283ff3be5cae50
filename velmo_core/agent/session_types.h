// The data a session's turn carries to the window: how a turn ended, the progress events it
// reports, and the points the photographer marked for a message. Data types alone, so that what
// holds or passes them needs none of the agent's machinery.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "anthropic/types.h"
#include "base/clock.h"
#include "velmo_core/agent/log.h"
#include "velmo_protocol/protocol.h"

namespace velmo_core::agent::session {

using Duration = velmo::Clock::Duration;
using Instant = velmo::Clock::Instant;


// How a turn ended.
struct TurnEnd {
  struct Answered {
    bool operator==(const Answered&) const = default;
  };
  struct CallCap {
    bool operator==(const CallCap&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct Refused {
    std::optional<std::string> category;
    std::optional<std::string> explanation;
    bool operator==(const Refused&) const = default;
  };
  struct Truncated {
    std::string reason;
    bool operator==(const Truncated&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct OutOfCredits {
    velmo_protocol::InsufficientCredits credits;
    bool operator==(const OutOfCredits&) const = default;
  };
  using Kind = std::variant<Answered, CallCap, Cancelled, Refused, Truncated, Failed, OutOfCredits>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  static TurnEnd failed(std::string text) { return {Failed{std::move(text)}}; }
  // "answered", "call cap", "cancelled", "refused", "truncated (…)", "failed (…)", "out of credits".
  std::string label() const;
  bool operator==(const TurnEnd&) const = default;
};

// The progress of a running turn.
struct AgentEvent {
  struct Status {  // a step of the turn or of a tool
    std::string text;
  };
  struct ImagesDropped {  // older renders left the model's view
    std::string reason;
    std::uint64_t image_tokens = 0;
  };
  struct CallStarted {  // before every send and resend; the turn's calls so far
    std::uint32_t n = 0;
  };
  struct StreamOpened {
    std::uint32_t n = 0;
  };
  struct TextDelta {
    std::string text;
  };
  struct ThinkingDelta {
    std::string text;
  };
  struct Resending {  // the stream broke; the same request goes again
    std::string text;
  };
  struct ToolStarted {
    std::string name;
    std::string summary;
  };
  struct ToolResult {
    std::string name;
    std::string text;
    bool ok = false;
  };
  struct ImageShown {  // a crop proposal or the whole-image view, drawn for the photographer
    std::string text;
    std::string caption;              // the model's reason; empty for the whole-image view
    std::optional<std::string> file;  // the overlay JPEG
    bool whole_image = false;
  };
  struct Notice {  // also logged as a shown entry
    std::string text;
  };
  struct Measured {
    std::vector<log::Measurement> spots;
    std::optional<std::string> render;  // the session file of the render measured
    bool pointed = false;
  };
  struct ImageStored {  // an image stored in the chat and given to the model
    std::string file;
    std::string label;
    std::shared_ptr<const std::string> jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct CallFinished {
    anthropic::types::Usage usage;
    std::string stop_reason;
    Duration elapsed{};
    std::uint32_t n = 0;
  };
  using Kind = std::variant<Status, ImagesDropped, CallStarted, StreamOpened, TextDelta, ThinkingDelta,
                            Resending, ToolStarted, ToolResult, ImageShown, Notice, Measured, ImageStored,
                            CallFinished>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// The points the photographer marked on an image of the chat: (x, y) fractions of that image.
struct Points {
  std::string file;
  std::vector<std::pair<double, double>> points;
};

}  // namespace velmo_core::agent::session
