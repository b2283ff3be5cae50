// The agent's set-up, one turn, the model call with its resends, and the operations between turns.
// The tools are in session_tools.cpp (apply, local, the report of a step), session_crop.cpp and
// session_measure.cpp.
#include "velmo_core/agent/session_internal.h"

#include <algorithm>
#include <utility>

#include "anthropic/pricing.h"
#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/agent/blocks.h"
#include "base/uuid.h"
#include "velmo_core/agent/context.h"
#include "velmo_core/agent/prompt.h"
#include "velmo_core/params.h"
#include "velmo_core/profiles.h"
#include "velmo_core/revert.h"

namespace velmo_core::agent::session {

namespace types = anthropic::types;
using log::Entry;

namespace {

// Whole milliseconds of a duration (never negative).
std::uint64_t millis(Duration d) {
  // Negative durations clamp to 0; duration_cast truncates toward zero, so 1999 microseconds gives
  // 1 ms.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Optional counts summed: absent and absent stays absent, one absent side counts 0.
void add_optional(std::optional<std::uint64_t>& sum, const std::optional<std::uint64_t>& more) {
  // Absent plus absent stays absent, so a total that was never reported is not turned into a
  // reported 0; e.g. sum absent and more 5 gives 5, sum 3 and more absent gives 3.
  if (!sum && !more) return;
  sum = sum.value_or(0) + more.value_or(0);
}

// True when any block of the reply is a tool use; run and log_or_discard use it to decide whether
// a reply may go into the log as it stands.
bool has_tool_call(const MessageResponse& reply) {
  return std::any_of(reply.content.begin(), reply.content.end(),
                     [](const ContentBlock& b) { return b.get<types::ToolUseBlock>() != nullptr; });
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Small texts
//-----------------------------------------------------------------------------------------------

std::string TurnEnd::label() const {
  // One overload per TurnEnd alternative, which std::visit requires; Truncated and Failed append
  // their reason or text and a closing parenthesis to an opening text, e.g. reason "max_tokens"
  // gives kTruncatedOpen + "max_tokens)".
  struct Label {
    std::string operator()(const Answered&) const { return std::string(texts::kAnswered); }
    std::string operator()(const CallCap&) const { return std::string(texts::kCallCap); }
    std::string operator()(const Cancelled&) const { return std::string(texts::kCancelled); }
    std::string operator()(const Refused&) const { return std::string(texts::kRefused); }
    std::string operator()(const Truncated& t) const { return std::string(texts::kTruncatedOpen) + t.reason + ")"; }
    std::string operator()(const Failed& f) const { return std::string(texts::kFailedOpen) + f.text + ")"; }
    std::string operator()(const OutOfCredits&) const { return std::string(texts::kOutOfCredits); }
  };
  return std::visit(Label{}, value);
}

// Up to five items are joined whole; past five only the first five are named, e.g. seven items
// give "a, b, c, d, e and 2 more".
std::string short_list(const std::vector<std::string>& items) {
  if (items.size() <= 5) return velmo::text::join(items, ", ");
  std::vector<std::string> first(items.begin(), items.begin() + 5);
  return velmo::text::join(first, ", ") + " and " + std::to_string(items.size() - 5) + " more";
}

// Goes through the effort's own name(), copied into an owned string for the log and the set-up.
std::string effort_name(types::Effort effort) { return std::string(effort.name()); }

//-----------------------------------------------------------------------------------------------
// [SECTION] Set-up
//-----------------------------------------------------------------------------------------------

Agent::Agent(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
             AgentConfig config)
    : editor_(std::move(editor)),
      log_(std::move(log)),
      config_(std::move(config)),
      model_(std::move(model)),
      clock_(std::shared_ptr<velmo::Clock>(), &velmo::system_clock()) {}

// The log's start entry is written before any agent exists, so a write failure returns the error
// and nothing is built; the effort's name is passed only when the config sets one.
velmo::Result<Agent, log::IoError> Agent::create(editor::Editor editor, std::shared_ptr<const model::Model> model,
                                                 log::SessionLog log, AgentConfig config) {
  std::optional<std::string> effort;
  if (config.effort) effort = effort_name(*config.effort);
  if (auto started = log.start(config.model.value_or(""), effort, editor.photo()); !started)
    return velmo::Err(std::move(started).error());
  return Internal::with_log(std::move(editor), std::move(model), std::move(log), std::move(config));
}

// Scans backward for the last Message entry and requeues every Note after it; with no message in
// the log, from stays 0 and every note in the log is pending again.
Agent Agent::resume(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                    AgentConfig config) {
  Agent agent = Internal::with_log(std::move(editor), std::move(model), std::move(log), std::move(config));
  const auto& entries = agent.log_.entries();
  std::size_t from = 0;
  for (std::size_t i = entries.size(); i > 0; --i)
    if (entries[i - 1].get<Entry::Message>()) {
      from = i;
      break;
    }
  for (std::size_t i = from; i < entries.size(); ++i)
    if (const auto* note = entries[i].get<Entry::Note>()) agent.pending_.push_back(note->text);
  return agent;
}

// Shared by create and resume: the profile listing goes into system_extra_ once here and is sent
// with every request; the editor's own profile list, when it has one, wins over the installed one.
Agent Agent::Internal::with_log(editor::Editor editor, std::shared_ptr<const model::Model> model, log::SessionLog log,
                                AgentConfig config) {
  Agent agent(std::move(editor), std::move(model), std::move(log), std::move(config));
  switch (agent.config_.profiles.kind) {
    case ProfileList::Kind::Installed: {
      const auto& own = agent.editor_.profiles();
      agent.system_extra_.push_back(
          types::TextBlock{prompt::profile_listing(own ? *own : profiles::installed()), std::nullopt, {}});
      break;
    }
    case ProfileList::Kind::Text:
      agent.system_extra_.push_back(types::TextBlock{agent.config_.profiles.text, std::nullopt, {}});
      break;
    case ProfileList::Kind::NoProfiles:
      break;
  }
  // A stored session keeps its id; a log without one gets a fresh random id.
  agent.session_id_ = agent.log_.session_id().value_or(velmo::uuid::new_v4());
  // Framing entries are replayed in log order, so a later entry for the same file overwrites an
  // earlier one in framing_.
  for (const Entry& entry : agent.log_.entries())
    if (const auto* framing = entry.get<Entry::Framing>()) agent.framing_[framing->file] = framing->keys;
  return agent;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] A turn
//-----------------------------------------------------------------------------------------------

void Agent::Internal::emit(const EventSink& on_event, AgentEvent::Kind event) const {
  // A turn may run with an empty sink; events are then dropped.
  if (on_event) on_event(AgentEvent{std::move(event)});
}

void Agent::Internal::set_last_render(bridge::Render render, std::optional<std::string> file) {
  self.last_render_ = std::move(render);
  self.last_render_file_ = std::move(file);
}

// The Turn accumulates usage, times, cost and counts while run works; the report is built only
// after run returns, and elapsed spans the whole turn from turn.started.
TurnReport Agent::send_with(std::string_view message, const std::optional<Points>& points,
                            const EventSink& on_event, const velmo::Cancel& cancel) {
  Turn turn;
  turn.started = clock().now();
  TurnEnd end = Internal{*this}.run(message, points, on_event, cancel, turn);
  TurnReport report{turn.usage,      turn.renders,    std::move(end), clock().now() - turn.started,
                    turn.model_time, turn.photo_time, turn.cost,      turn.calls,
                    turn.steps};
  (void)log_.append(Entry{Entry::TurnEnd{report.end.label(), report.calls, millis(report.elapsed), report.cost}});
  return report;
}

TurnEnd Agent::Internal::run(std::string_view message, const std::optional<Points>& points, const EventSink& on_event,
                             const velmo::Cancel& cancel, Turn& turn) {
  // 1. Whether older images leave the model's view.
  if (const std::uint64_t tokens = context::kept_image_tokens(self.log_.entries()); tokens > 0) {
    std::optional<std::string_view> reason;
    if (!self.last_call_ || self.clock().now() - *self.last_call_ >= self.config_.cache_window)
      reason = log::kCacheExpired;
    else if (tokens > self.config_.image_budget)
      reason = log::kPastImageBudget;
    // The prune entry must be written before the new message; if it cannot be, the turn ends
    // before the photo is read.
    if (reason) {
      emit(on_event, AgentEvent::ImagesDropped{std::string(*reason), tokens});
      if (auto written = self.log_.append(Entry{Entry::Prune{std::string(*reason), tokens}}); !written)
        return TurnEnd::failed("could not write the log: " + written.error().text());
    }
  }

  // 2. Read the photo.
  emit(on_event, AgentEvent::Status{"reading the photo"});
  // photo_time adds both the read and any render, while model time is kept apart in call.
  Instant began = self.clock().now();
  auto read = self.editor_.read();
  turn.photo_time += self.clock().now() - began;
  if (!read) return TurnEnd::failed("could not read the photo: " + read.error().to_string());
  const photo::PhotoModel& model = read->first;
  const std::string& state = read->second;

  // 3, 4. Render unless nothing changed since the model last saw it.
  const bool unchanged = self.seen_ && revert::changed_keys(self.seen_->settings, model.settings).empty();
  // Notes queued between turns lead the message text, one per line, followed by a blank line.
  std::string text;
  if (!self.pending_.empty()) text = velmo::text::join(self.pending_, "\n") + "\n\n";
  std::vector<ContentBlock> content;

  // Order matters: the render is stored in the log first, and only its stored block is used for
  // the framing, seen_ and the attachment, so all three refer to the same session file.
  if (!unchanged) {
    emit(on_event, AgentEvent::Status{"rendering the photo"});
    began = self.clock().now();
    auto framed = self.editor_.render_framed(model);
    turn.photo_time += self.clock().now() - began;
    if (!framed) return TurnEnd::failed("could not render the photo: " + framed.error().to_string());
    auto& [render, stats] = *framed;
    rendered(on_event, turn, render);
    auto block = self.log_.add_image(render.jpeg, render.width, render.height, texts::kWithYourMessageNote);
    if (!block) return TurnEnd::failed("could not store the render: " + block.error().text());
    stored(on_event, *block, render, std::string(texts::kWithYourMessageLabel));
    remember_framing(*block, model);
    self.seen_ = Seen{"sent with an earlier message", *block, model.settings};
    content.push_back(*block);
    text += "The photo right now (render above; read just now, including any edits by hand):\n" + state + "\n" +
            stats.summary();
    set_last_render(std::move(render), last_file(*block));
  } else {
    // When the last render will still be in the model's view at the next call, only the settings
    // are sent; otherwise its stored block is attached again.
    const auto files = log::image_files({self.seen_->image});
    const bool kept = !files.empty() && context::kept_at_next_turn(self.log_.entries(), files.front());
    emit(on_event, AgentEvent::Status{"unchanged since the last render; not rendering"});
    if (kept) {
      text += "The photo is unchanged since the last render you were given (" + self.seen_->note +
              "); no new render is attached. Its settings, read just now (including any edits by hand):\n" + state;
    } else {
      content.push_back(self.seen_->image);
      text += "The photo is unchanged since the last render you were given (" + self.seen_->note +
              "); that render is attached again above. Its settings, read just now (including any edits by "
              "hand):\n" +
              state;
    }
  }

  // 7. The photographer's points.
  if (points && !points->points.empty()) text += pointed(*points, model, content, on_event, turn);

  // 8. The message.
  text += "\n\n";
  text += texts::kPhotographerSays;
  text += velmo::text::trim(message);
  // The message text is the last block, after any render or point images added above it.
  content.push_back(types::TextBlock{std::move(text), std::nullopt, {}});
  if (auto written = self.log_.append(Entry{Entry::Message{types::Role::User, true, std::move(content)}}); !written)
    return TurnEnd::failed("could not write the log: " + written.error().text());
  // Cleared only after the message entry is written, so a failed write leaves the notes queued for
  // the next turn.
  self.pending_.clear();

  // 9. Model calls and tool calls.
  for (;;) {
    // Cancellation and the call cap are checked before each call; turn.calls includes resends, so
    // with max_calls 6 a turn with two resends has four requests left.
    if (cancel.is_cancelled()) return {TurnEnd::Cancelled{}};
    if (turn.calls >= self.config_.max_calls) return {TurnEnd::CallCap{}};
    auto answer = call(on_event, cancel, turn);
    if (!answer) return std::move(answer).error();
    const MessageResponse& reply = *answer;
    const bool tools = has_tool_call(reply);
    const auto stop = reply.stop_reason;
    const auto kind = stop ? stop->kind() : types::StopReason::Other;
    // A finished reply is logged; any tool uses it holds get error results instead of being run.
    if (stop && (kind == types::StopReason::EndTurn || kind == types::StopReason::StopSequence)) {
      log_assistant(reply);
      if (tools) answer_not_run(reply, "This call was not run: the turn had ended.");
      return {TurnEnd::Answered{}};
    }
    // Tool results go into the log as a user message before the next call, since request rebuilds
    // its messages from the log.
    if (stop && kind == types::StopReason::ToolUse) {
      log_assistant(reply);
      auto results = run_tools(reply, on_event, cancel, turn);
      if (auto written = self.log_.append(Entry{Entry::Message{types::Role::User, false, std::move(results)}}); !written)
        return TurnEnd::failed("could not write the log: " + written.error().text());
      if (cancel.is_cancelled()) return {TurnEnd::Cancelled{}};
      continue;
    }
    // The category and explanation are copied only when the reply carries stop details.
    if (stop && kind == types::StopReason::Refusal) {
      log_or_discard(reply, tools, "refusal");
      TurnEnd::Refused refused;
      if (reply.stop_details) {
        refused.category = reply.stop_details->category;
        refused.explanation = reply.stop_details->explanation;
      }
      return {std::move(refused)};
    }
    // Any other stop reason, or none, ends the turn as Truncated with that reason's text.
    const std::string reason = stop ? std::string(stop->as_str()) : std::string("no stop reason");
    log_or_discard(reply, tools, reason);
    return {TurnEnd::Truncated{reason}};
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The model call
//-----------------------------------------------------------------------------------------------

velmo_protocol::AgentMessagesRequest Agent::request() const {
  // Rebuilt on every call: messages come from the whole log, with image bytes loaded by file
  // through log_.image.
  velmo_protocol::AgentMessagesRequest r;
  r.client = config_.client;
  r.session_id = session_id_;
  r.photo_id = std::to_string(editor_.photo().photo_id);
  r.messages = context::build(log_.entries(), [this](std::string_view file) { return log_.image(file); });
  r.system_extra = system_extra_;
  r.model = config_.model;
  r.effort = config_.effort;
  r.thinking_display = config_.thinking_display;
  return r;
}

velmo::Result<MessageResponse, TurnEnd> Agent::Internal::call(const EventSink& on_event, const velmo::Cancel& cancel,
                                                              Turn& turn) {
  // One request and one call id serve every resend of this call; each attempt still counts in
  // turn.calls.
  auto req = self.request();
  req.call_id = velmo_protocol::new_call_id();
  std::uint32_t resends = 0;
  for (;;) {
    const std::uint32_t n = ++turn.calls;
    emit(on_event, AgentEvent::CallStarted{n});
    const Instant start = self.clock().now();
    // Set at the start of every attempt, resends included; run's prune decision measures the cache
    // window from it.
    self.last_call_ = start;
    // Only stream opening, text and thinking events are forwarded; any other model event is
    // dropped.
    auto sent = self.model_->send(
        req,
        [&](model::ModelEvent event) {
          if (event.get<model::ModelEvent::Opened>()) {
            emit(on_event, AgentEvent::StreamOpened{n});
          } else if (auto* t = event.get<model::ModelEvent::Text>()) {
            emit(on_event, AgentEvent::TextDelta{std::move(t->text)});
          } else if (auto* t = event.get<model::ModelEvent::Thinking>()) {
            emit(on_event, AgentEvent::ThinkingDelta{std::move(t->text)});
          }
        },
        cancel);
    turn.model_time += self.clock().now() - start;

    // Usage and cost are summed over the turn's calls; a model with no price estimate adds 0, and
    // a failed Call entry write does not stop the turn.
    if (sent) {
      model::Reply& reply = *sent;
      const types::Usage& usage = reply.message.usage;
      turn.usage.input_tokens += usage.input_tokens;
      turn.usage.output_tokens += usage.output_tokens;
      add_optional(turn.usage.cache_creation_input_tokens, usage.cache_creation_input_tokens);
      add_optional(turn.usage.cache_read_input_tokens, usage.cache_read_input_tokens);
      const std::optional<double> cost = anthropic::pricing::estimate_cost(reply.message.model, usage);
      turn.cost += cost.value_or(0.0);
      const std::string stop =
          reply.message.stop_reason ? std::string(reply.message.stop_reason->as_str()) : std::string("none");
      std::optional<std::uint64_t> first_text;
      if (reply.first_text) first_text = millis(*reply.first_text);
      (void)self.log_.append(Entry{Entry::Call{n, reply.message.model, usage, stop, millis(reply.elapsed), first_text,
                                          reply.request_id, cost}});
      emit(on_event, AgentEvent::CallFinished{usage, stop, reply.elapsed, n});
      return std::move(reply.message);
    }

    model::ModelError& error = sent.error();
    // A broken stream's partial text is logged as discarded; a resend needs both room under
    // max_resends and under max_calls.
    if (auto* broken = error.get<model::ModelError::Broken>()) {
      (void)self.log_.append(Entry{Entry::Discarded{"mid-stream error: " + broken->error, broken->partial}});
      if (resends < self.config_.max_resends && turn.calls < self.config_.max_calls) {
        ++resends;
        emit(on_event, AgentEvent::Resending{broken->error + "; resending"});
        // Waits 500 ms times 2 to the resend count: 1000 ms before the first resend, 2000 ms
        // before the second; a wait cut short by cancel ends the turn as Cancelled.
        if (!self.clock().sleep(std::chrono::milliseconds(500) * (1u << resends), cancel))
          return velmo::Err(TurnEnd{TurnEnd::Cancelled{}});
        continue;
      }
      return velmo::Err(TurnEnd::failed("the response broke off: " + broken->error));
    }
    // A failed request and a lack of credits end the turn at once, with no resend.
    if (auto* failed = error.get<model::ModelError::RequestFailed>())
      return velmo::Err(TurnEnd::failed(failed->text));
    if (auto* credits = error.get<model::ModelError::OutOfCredits>())
      return velmo::Err(TurnEnd{TurnEnd::OutOfCredits{credits->credits}});
    // Every other error is taken as a cancel; its partial text is logged as discarded.
    const auto& stopped = std::get<model::ModelError::Cancelled>(error.value);
    (void)self.log_.append(Entry{Entry::Discarded{"cancelled by the photographer", stopped.partial}});
    return velmo::Err(TurnEnd{TurnEnd::Cancelled{}});
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Logging and reporting
//-----------------------------------------------------------------------------------------------

void Agent::note(std::string text) {
  (void)log_.append(Entry{Entry::Note{text}});
  // Queued even when the append above failed, since its result is ignored.
  pending_.push_back(std::move(text));
}

void Agent::Internal::log_assistant(const MessageResponse& reply) {
  // An empty reply leaves no assistant entry.
  if (reply.content.empty()) return;
  (void)self.log_.append(Entry{Entry::Message{types::Role::Assistant, false, reply.content}});
}

// All error results go into one user message, one per tool use in the reply, each carrying the
// same text.
void Agent::Internal::answer_not_run(const MessageResponse& reply, std::string_view text) {
  std::vector<ContentBlock> results;
  for (const ContentBlock& block : reply.content)
    if (const auto* use = block.get<types::ToolUseBlock>())
      results.push_back(
          types::ToolResultBlock{use->id, types::ToolResultContent{std::string(text)}, true, std::nullopt, {}});
  (void)self.log_.append(Entry{Entry::Message{types::Role::User, false, std::move(results)}});
}

// Only a reply with content and no tool calls is logged as the assistant's; anything else is kept
// just as a Discarded entry with the reason and its text.
void Agent::Internal::log_or_discard(const MessageResponse& reply, bool has_tool_call, std::string_view reason) {
  if (!has_tool_call && !reply.content.empty()) {
    log_assistant(reply);
    return;
  }
  (void)self.log_.append(Entry{Entry::Discarded{std::string(reason), reply.text()}});
}

// The last render stands for now only when the editor's current settings differ in no key from
// those the model last saw; a missing model, seen_ or render gives nothing.
std::optional<bridge::Render> Agent::Internal::render_of_now() {
  auto model = self.editor_.model();
  if (!model || !self.seen_ || !self.last_render_) return std::nullopt;
  if (!revert::changed_keys(self.seen_->settings, model->settings).empty()) return std::nullopt;
  return self.last_render_;
}

void Agent::Internal::rendered(const EventSink& on_event, Turn& turn, const bridge::Render& render) {
  // E.g. a 1600x1067 render in 2.34 s reads "rendered 1600x1067 from the <source> in 2.3 s", plus
  // the colour label when the colour was converted.
  const double seconds = std::chrono::duration<double>(render.elapsed).count();
  std::string text = "rendered " + std::to_string(render.width) + "x" + std::to_string(render.height) +
                     " from the " + render.source.label() + " in " + velmo::numbers::fixed(seconds, 1) + " s";
  if (render.colour.kind == colour::Colour::Kind::Converted) text += ", " + render.colour.label();
  emit(on_event, AgentEvent::Status{std::move(text)});
  turn.renders.push_back(render.source);
}

void Agent::Internal::stored(const EventSink& on_event, const ContentBlock& block, const bridge::Render& render,
                             std::string label) {
  // A block without a stored file sends no event.
  auto file = last_file(block);
  if (!file) return;
  emit(on_event, AgentEvent::ImageStored{std::move(*file), std::move(label),
                                         std::make_shared<const std::string>(render.jpeg), render.width,
                                         render.height});
}

// Logged and kept in memory under the same file name, matching what with_log replays on a later
// start.
void Agent::Internal::remember_framing(const ContentBlock& block, const photo::PhotoModel& model) {
  auto file = last_file(block);
  if (!file) return;
  Json keys = measure::framing(model.settings);
  (void)self.log_.append(Entry{Entry::Framing{*file, keys}});
  self.framing_[*file] = std::move(keys);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Between turns
//-----------------------------------------------------------------------------------------------

editor::Result<std::pair<std::string, bridge::Render>> Agent::snapshot(std::string_view label) {
  // Goes straight to the bridge at the editor's render size, outside any turn; the image is stored
  // in the log before the Shown entry that names its file.
  auto preview = editor_.bridge().preview(editor_.photo().photo_id, editor_.render_size());
  if (!preview) return velmo::Err(editor::EditorError::of_bridge(std::move(preview).error()));
  auto block = log_.add_image(preview->jpeg, preview->width, preview->height, label);
  if (!block) return velmo::Err(editor::EditorError::io(block.error().text()));
  // The framing is remembered only when the editor's model can be read; without it the snapshot
  // still succeeds.
  std::string file = last_file(*block).value_or("");
  if (auto model = editor_.model()) Internal{*this}.remember_framing(*block, *model);
  if (auto written = log_.append(Entry{Entry::Shown{std::string(label), file}}); !written)
    return velmo::Err(editor::EditorError::io(written.error().text()));
  return std::pair{std::move(file), std::move(*preview)};
}

// Only a count of exactly 1 is worded as undoing the last step; any other count, or none, is
// worded as reverting all.
editor::Result<editor::RestoreOutcome> Agent::undo(std::optional<std::size_t> count, bool force) {
  auto outcome = editor_.undo(count, force);
  if (!outcome) return outcome;
  const bool one = count && *count == 1;
  const std::string names = velmo::text::join(outcome->undone, ", ");
  // The model's note keeps the raw step names, while the shown text below uses them with the
  // history prefix stripped.
  note("The photographer " + (one ? "undid your last step (" + names + ")" : "reverted all of your steps (" + names + ")") +
       ".");
  std::vector<std::string> plain;
  for (const std::string& name : outcome->undone) plain.push_back(editor::strip_history_prefix(name));
  std::string shown;
  if (one) {
    std::vector<std::string> quoted;
    for (const std::string& name : plain) quoted.push_back("\"" + name + "\"");
    shown = "Undid " + velmo::text::join(quoted, ", ") + ".";
  } else {
    shown = "Reverted all of Velmo's steps (" + velmo::text::join(plain, ", ") + ").";
  }
  (void)log_.append(Entry{Entry::Shown{std::move(shown), std::nullopt}});
  // Settings added since the step that a restore cannot remove from outside Lightroom: the photo
  // is not quite back, and the photographer is told which stay.
  if (!outcome->left.empty()) {
    std::vector<std::string> labels;
    for (const std::string& key : outcome->left) {
      // Each key left in place is shown by its parameter label, falling back to the raw key when
      // the table has no entry.
      const params::Param* param = params::by_key(key);
      labels.push_back(param ? param->label : key);
    }
    std::string stay = "These stay as Lightroom has them: " + velmo::text::join(labels, ", ") + ".";
    (void)log_.append(Entry{Entry::Shown{std::move(stay), std::nullopt}});
  }
  // The kept sentence is shown and noted at most once per Agent object; the flag lives only in
  // memory, so a resumed agent starts without it.
  if (auto sentence = outcome->kept_sentence(); sentence && !kept_sentence_shown_) {
    kept_sentence_shown_ = true;
    (void)log_.append(Entry{Entry::Shown{*sentence, std::nullopt}});
    note(*sentence);
  }
  return outcome;
}

}  // namespace velmo_core::agent::session
