// The editing agent of one chat about one photo: its settings, how it is started on a new chat or
// resumed on a stored one, one turn from the photographer's message through model calls (with
// resends after a broken stream) and tool calls to its end, the five tools run on the photo, and
// the operations the window's agent thread runs between turns (a snapshot, undo and revert).
//
// A turn reports its progress as AgentEvents through a callback, on the calling thread and in the
// order things happen, and returns a TurnReport with how it ended. Everything it tells the model
// is rebuilt from the session log before every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/types.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/version.h"
#include "velmo_core/agent/log.h"
#include "velmo_core/agent/model.h"
#include "velmo_core/agent/texts.h"
#include "velmo_core/agent/tools.h"
#include "velmo_core/bridge.h"
#include "velmo_core/crop.h"
#include "velmo_core/editor.h"
#include "velmo_core/measure.h"
#include "velmo_core/photo.h"
#include "velmo_protocol/agent_messages.h"
#include "velmo_protocol/protocol.h"

namespace velmo_core::agent::session {

using anthropic::types::ContentBlock;
using anthropic::types::MessageResponse;
using Duration = velmo::Clock::Duration;
using Instant = velmo::Clock::Instant;
using Json = nlohmann::json;

// Which listing of camera profiles goes to the model with every request.
struct ProfileList {
  enum class Kind : std::uint8_t { Installed, Text, NoProfiles };
  Kind kind = Kind::Installed;
  std::string text;  // Text: the listing as it stands

  static ProfileList installed() { return {}; }
  static ProfileList given(std::string text) { return {Kind::Text, std::move(text)}; }
  static ProfileList none() { return {Kind::NoProfiles, {}}; }
};

// The agent's settings, copied into each agent.
struct AgentConfig {
  velmo_protocol::ClientInfo client{"velmo-core", velmo::kVersion, Json::object()};
  std::optional<std::string> model;           // a model to ask for
  std::optional<std::string> overlay_folder;  // a second place for crop overlays
  ProfileList profiles;
  Duration cache_window = std::chrono::seconds(270);  // the prompt cache's life after a call
  std::uint64_t image_budget = 40000;                 // image tokens kept in view
  std::uint32_t max_calls = 6;                        // requests per turn, resends included
  std::uint32_t max_resends = 2;                      // per call, after a broken stream
  std::optional<anthropic::types::ThinkingDisplay> thinking_display;
  std::optional<anthropic::types::Effort> effort;
};

// The running account of one turn.
struct Turn {
  anthropic::types::Usage usage;  // summed over the successful calls
  std::vector<bridge::RenderSource> renders;
  Instant started{};
  Duration model_time{};
  Duration photo_time{};
  double cost = 0;           // US dollars
  std::uint32_t calls = 0;   // requests sent, resends included
  std::uint32_t steps = 0;   // steps applied to the photo
};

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

// What a turn returns to the window.
struct TurnReport {
  anthropic::types::Usage usage;
  std::vector<bridge::RenderSource> renders;
  TurnEnd end;
  Duration elapsed{};
  Duration model_time{};
  Duration photo_time{};
  double cost = 0;
  std::uint32_t calls = 0;
  std::uint32_t steps = 0;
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

// Receives each event of a turn, on the turn's thread.
using EventSink = std::function<void(AgentEvent)>;

// The last render given to the model.
struct Seen {
  std::string note;    // with which message it was sent
  ContentBlock image;  // its block as stored in the log
  Json settings;       // the develop settings it showed
};

// The points the photographer marked on an image of the chat: (x, y) fractions of that image.
struct Points {
  std::string file;
  std::vector<std::pair<double, double>> points;
};

// One measurement of colour patches with its stored close-ups.
struct Measuring {
  std::vector<log::Measurement> measurements;
  std::vector<ContentBlock> closeups;
  std::optional<std::string> intro;        // why and on what render it was taken
  std::optional<ContentBlock> fresh_render;  // a render made for it
  std::uint32_t width = 0;  // the measured render's size
  std::uint32_t height = 0;

  // The tool result: the readings as text, the fresh render, then the numbered close-ups.
  std::vector<ContentBlock> blocks() const;
};

// A tool's result content and whether it is an error.
struct ToolOutcome {
  anthropic::types::ToolResultContent content;
  bool error = false;

  static ToolOutcome text(std::string text, bool error) {
    return {anthropic::types::ToolResultContent{std::move(text)}, error};
  }
  static ToolOutcome blocks(std::vector<ContentBlock> blocks) {
    return {anthropic::types::ToolResultContent{std::move(blocks)}, false};
  }
};

// The render after a step as the report takes it: none yet, a render with its statistics, or
// why it failed.
using AfterStep = std::variant<std::monostate, editor::Rendered, std::string>;

// The texts for a message: at most five joined with ", ", else the first five and "and N more".
std::string short_list(const std::vector<std::string>& items);
// The effort's name as its JSON form writes it.
std::string effort_name(anthropic::types::Effort effort);
// The relative name of a crop call's overlay in the session folder.
using texts::crop_overlay_file;

// The sentence after an apply whose render still looked like the one before.
inline constexpr std::string_view kNoVisibleChange =
    "This render shows no visible change from the one before the step, though it was taken again three "
    "times: the change may be too small to see at this size, or Lightroom has not redrawn the photo yet. "
    "Do not judge the edit by it.";

class Agent {
 public:
  // A new chat: writes the log's session entry (its failure is returned and nothing is built),
  // then sets up as with_log.
  static velmo::Result<Agent, log::IoError> create(editor::Editor editor, std::shared_ptr<const model::Model> model,
                                                   log::SessionLog log, AgentConfig config);
  // A stored chat opened again: writes nothing; the notes logged after the last message are
  // pending again.
  static Agent resume(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                      AgentConfig config);
  // The set-up both share: the profile listing, the session id and the framing of stored renders.
  static Agent with_log(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                        AgentConfig config);

  // The clock of the turn's times, the prune decision and the waits before a resend (the
  // system's until set). The editor keeps a clock of its own.
  void set_clock(std::shared_ptr<velmo::Clock> clock) { clock_ = std::move(clock); }

  // --- A turn ----------------------------------------------------------------------------------
  // One turn for the photographer's message; never fails: every failure is its end. The turn-end
  // entry is written last.
  TurnReport send_with(std::string_view message, const std::optional<Points>& points, const EventSink& on_event,
                       const velmo::Cancel& cancel);
  // The turn's work without its report and its turn-end entry.
  TurnEnd run(std::string_view message, const std::optional<Points>& points, const EventSink& on_event,
              const velmo::Cancel& cancel, Turn& turn);
  // One model call with its resends after a broken stream.
  velmo::Result<MessageResponse, TurnEnd> call(const EventSink& on_event, const velmo::Cancel& cancel, Turn& turn);
  // The request for the next call, rebuilt from the log.
  velmo_protocol::AgentMessagesRequest request() const;

  // --- Between turns ---------------------------------------------------------------------------
  // Logs a note for the model and queues it for the next message (queued even when the log
  // cannot be written).
  void note(std::string text);
  // The photo as it is now, outside a turn: stored in the log and shown; the file and the render.
  editor::Result<std::pair<std::string, bridge::Render>> snapshot(std::string_view label);
  // Undoes one step (count 1) or reverts all (no count), with its note and shown entries (among
  // them the settings the restore left as Lightroom has them).
  editor::Result<editor::RestoreOutcome> undo(std::optional<std::size_t> count, bool force);

  // --- What the turn and the tools log and report ----------------------------------------------
  void log_assistant(const MessageResponse& reply);
  // Answers every tool call of the reply with the text, as an error.
  void answer_not_run(const MessageResponse& reply, std::string_view text);
  // Logs the reply, or a discarded entry when it holds tool calls or nothing.
  void log_or_discard(const MessageResponse& reply, bool has_tool_call, std::string_view reason);
  // The last render when the photo still looks as the model last saw it.
  std::optional<bridge::Render> render_of_now();
  // Reports a render made in a turn: its status and its source in the turn.
  void rendered(const EventSink& on_event, Turn& turn, const bridge::Render& render);
  // Announces an image stored in the log and given to the model.
  void stored(const EventSink& on_event, const ContentBlock& block, const bridge::Render& render,
              std::string label);
  // Records which settings placed the frame of a stored render.
  void remember_framing(const ContentBlock& block, const photo::PhotoModel& model);

  // --- Tools ----------------------------------------------------------------------------------
  // Runs the reply's tool calls in order; one result for each.
  std::vector<ContentBlock> run_tools(const MessageResponse& reply, const EventSink& on_event,
                                      const velmo::Cancel& cancel, Turn& turn);
  // The report of an applied step: what changed, the state, the render after it.
  ToolOutcome report_applied(std::string_view name, const editor::ApplyOutcome& outcome,
                             const std::optional<std::string>& lead, const std::vector<std::string>& notes,
                             AfterStep after, const EventSink& on_event, Turn& turn);
  // One call of "crop" or "propose_crop".
  ToolOutcome run_crop(std::string_view id, tools::CropAction action, crop::Relative frame,
                       const crop::Frame& requested, const crop::Aspect& aspect, const std::string& reason,
                       const EventSink& on_event, Turn& turn);
  // Writes a crop overlay to the session folder and the extra folder; the path reported.
  std::optional<std::string> write_overlay(std::string_view id, std::string_view jpeg);
  // Measures the spots on a render that shows the photo as it is.
  velmo::Result<Measuring, std::string> measure_now(const std::vector<measure::Spot>& spots, bool pointed,
                                                    const EventSink& on_event, Turn& turn);
  // Measures the photographer's points for their message: close-ups go into the content, the
  // text is returned.
  std::string pointed(const Points& points, const photo::PhotoModel& model, std::vector<ContentBlock>& content,
                      const EventSink& on_event, Turn& turn);

  // --- What it holds ----------------------------------------------------------------------------
  const log::SessionLog& log() const { return log_; }
  log::SessionLog& log() { return log_; }
  const editor::Editor& editor() const { return editor_; }
  editor::Editor& editor() { return editor_; }
  const AgentConfig& config() const { return config_; }
  const std::string& session_id() const { return session_id_; }
  const std::vector<ContentBlock>& system_extra() const { return system_extra_; }
  const std::vector<std::string>& pending_notes() const { return pending_; }
  const std::optional<Seen>& seen() const { return seen_; }
  const std::optional<bridge::Render>& last_render() const { return last_render_; }
  // The session file of the last render; none when it was not stored.
  const std::optional<std::string>& last_render_file() const { return last_render_file_; }
  const std::optional<Instant>& last_call() const { return last_call_; }
  const std::map<std::string, Json>& framing() const { return framing_; }

 private:
  Agent(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log, AgentConfig config);

  velmo::Clock& clock() const { return *clock_; }
  void emit(const EventSink& on_event, AgentEvent::Kind event) const;
  void set_last_render(bridge::Render render, std::optional<std::string> file);
  ToolOutcome run_apply(const tools::ToolCall::Apply& call, const EventSink& on_event, Turn& turn);
  ToolOutcome run_local(const tools::ToolCall::Local& call, const EventSink& on_event, Turn& turn);
  ToolOutcome run_measure(const tools::ToolCall::Measure& call, const EventSink& on_event, Turn& turn);
  ToolOutcome run_full_image(const EventSink& on_event, Turn& turn);

  editor::Editor editor_;
  std::optional<bridge::Render> last_render_;
  std::optional<std::string> last_render_file_;
  std::optional<std::pair<Json, editor::FullFrame>> whole_view_;
  log::SessionLog log_;
  AgentConfig config_;
  std::vector<ContentBlock> system_extra_;
  std::string session_id_;
  std::vector<std::string> pending_;
  std::optional<Seen> seen_;
  std::optional<Instant> last_call_;
  std::shared_ptr<const model::Model> model_;
  std::map<std::string, Json> framing_;
  bool kept_sentence_shown_ = false;
  std::shared_ptr<velmo::Clock> clock_;
};

}  // namespace velmo_core::agent::session
