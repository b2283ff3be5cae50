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
#include "velmo_core/agent/session_types.h"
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

// Receives each event of a turn, on the turn's thread.
using EventSink = std::function<void(AgentEvent)>;

// The last render given to the model.
struct Seen {
  std::string note;    // with which message it was sent
  ContentBlock image;  // its block as stored in the log
  Json settings;       // the develop settings it showed
};

// The effort's name as its JSON form writes it.
std::string effort_name(anthropic::types::Effort effort);
// The relative name of a crop call's overlay in the session folder.
using texts::crop_overlay_file;

class Agent {
 public:
  // A new chat: writes the log's session entry (its failure is returned and nothing is built),
  // then sets up as a stored chat does.
  static velmo::Result<Agent, log::IoError> create(editor::Editor editor, std::shared_ptr<const model::Model> model,
                                                   log::SessionLog log, AgentConfig config);
  // A stored chat opened again: writes nothing; the notes logged after the last message are
  // pending again.
  static Agent resume(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                      AgentConfig config);
  // The clock of the turn's times, the prune decision and the waits before a resend (the
  // system's until set). The editor keeps a clock of its own.
  void set_clock(std::shared_ptr<velmo::Clock> clock) { clock_ = std::move(clock); }

  //---------------------------------------------------------------------------------------------
  // [SECTION] A turn
  //---------------------------------------------------------------------------------------------
  // One turn for the photographer's message; never fails: every failure is its end. The turn-end
  // entry is written last.
  TurnReport send_with(std::string_view message, const std::optional<Points>& points, const EventSink& on_event,
                       const velmo::Cancel& cancel);
  // The request for the next call, rebuilt from the log.
  velmo_protocol::AgentMessagesRequest request() const;

  //---------------------------------------------------------------------------------------------
  // [SECTION] Between turns
  //---------------------------------------------------------------------------------------------
  // Logs a note for the model and queues it for the next message (queued even when the log
  // cannot be written).
  void note(std::string text);
  // The photo as it is now, outside a turn: stored in the log and shown; the file and the render.
  editor::Result<std::pair<std::string, bridge::Render>> snapshot(std::string_view label);
  // Undoes one step (count 1) or reverts all (no count), with its note and shown entries (among
  // them the settings the restore left as Lightroom has them).
  editor::Result<editor::RestoreOutcome> undo(std::optional<std::size_t> count, bool force);

  //---------------------------------------------------------------------------------------------
  // [SECTION] What it holds
  //---------------------------------------------------------------------------------------------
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

  // The turn's machinery, shared by the session's own sources (session_internal.h).
  struct Internal;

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
