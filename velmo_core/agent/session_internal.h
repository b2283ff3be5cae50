// The session's own machinery, shared by its source files and their tests and by no other
// module: the running account of a turn, the steps of a turn and of its tools, and the texts and
// results they pass between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmo_core/agent/session.h"

namespace velmo_core::agent::session {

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
// The sentence after an apply whose render still looked like the one before.
inline constexpr std::string_view kNoVisibleChange =
    "This render shows no visible change from the one before the step, though it was taken again three "
    "times: the change may be too small to see at this size, or Lightroom has not redrawn the photo yet. "
    "Do not judge the edit by it.";

// The steps of a turn and of its tools, run on the agent they are made with.
struct Agent::Internal {
  Agent& self;

  // The set-up both share: the profile listing, the session id and the framing of stored renders.
  static Agent with_log(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                        AgentConfig config);

  //---------------------------------------------------------------------------------------------
  // [SECTION] A turn
  //---------------------------------------------------------------------------------------------
  // The turn's work without its report and its turn-end entry.
  TurnEnd run(std::string_view message, const std::optional<Points>& points, const EventSink& on_event,
              const velmo::Cancel& cancel, Turn& turn);
  // One model call with its resends after a broken stream.
  velmo::Result<MessageResponse, TurnEnd> call(const EventSink& on_event, const velmo::Cancel& cancel, Turn& turn);
  void emit(const EventSink& on_event, AgentEvent::Kind event) const;
  void set_last_render(bridge::Render render, std::optional<std::string> file);

  //---------------------------------------------------------------------------------------------
  // [SECTION] What the turn and the tools log and report
  //---------------------------------------------------------------------------------------------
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

  //---------------------------------------------------------------------------------------------
  // [SECTION] Tools
  //---------------------------------------------------------------------------------------------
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
  ToolOutcome run_apply(const tools::ToolCall::Apply& call, const EventSink& on_event, Turn& turn);
  ToolOutcome run_local(const tools::ToolCall::Local& call, const EventSink& on_event, Turn& turn);
  ToolOutcome run_measure(const tools::ToolCall::Measure& call, const EventSink& on_event, Turn& turn);
};

}  // namespace velmo_core::agent::session
