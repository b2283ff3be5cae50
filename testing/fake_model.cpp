/*
 * Turns scripted answers into what a model send returns. The static builders make a Script: a list
 * of steps (pauses, events, Stop) plus an outcome. For a message, the steps are an Opened event
 * and one event per block, and the outcome is the message itself. The test queues scripts with
 * then(), or sets one fallback with otherwise(). send() takes one script and records the request
 * under mutex_. It then replays the steps against the clock and the caller's cancel handle, and
 * returns the outcome with timings and a request id filled in. queue_, otherwise_ and requests_
 * are shared across threads and are touched only under mutex_.
 */
#include "testing/fake_model.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/json.h"

namespace velmo::testing {

namespace {

using anthropic::types::ContentBlock;
using anthropic::types::TextBlock;
using anthropic::types::ThinkingBlock;
using anthropic::types::ToolUseBlock;
using anthropic::types::UnknownBlock;
using ModelEvent = FakeModel::ModelEvent;
using ModelError = FakeModel::ModelError;

// usage is left at its defaults here; only Script::usage sets it afterwards.
FakeModel::Message message(std::vector<ContentBlock> content, FakeModel::StopReason stop) {
  FakeModel::Message m;
  m.id = "msg_fake";
  m.model = "fake-model";
  m.content = std::move(content);
  m.stop_reason = std::move(stop);
  return m;
}

std::vector<ContentBlock> text_content(std::string text) {
  std::vector<ContentBlock> content;
  // Empty text adds no block, so answer("") yields a message with no content and a script whose
  // only event is Opened.
  if (!text.empty()) content.push_back(TextBlock{std::move(text), std::nullopt, {}});
  return content;
}

// The event that the service model reports for the start of this block, if any.
std::optional<ModelEvent> block_event(const ContentBlock& block) {
  if (const auto* t = block.get<TextBlock>()) return ModelEvent{ModelEvent::Text{t->text}};
  if (const auto* t = block.get<ThinkingBlock>()) {
    // An empty thinking block gets no event, though it stays in the reply's content.
    if (t->thinking.empty()) return std::nullopt;
    return ModelEvent{ModelEvent::Thinking{t->thinking}};
  }
  if (const auto* t = block.get<ToolUseBlock>()) return ModelEvent{ModelEvent::ToolUse{t->name}};
  // A block kept as unknown whose kind is "tool_use" is still reported as a tool call. Its name
  // comes from the raw JSON, and is empty when the field is absent or not a string.
  if (const auto* u = block.get<UnknownBlock>(); u && block.kind() == "tool_use") {
    auto name = u->value.find("name");
    return ModelEvent{ModelEvent::ToolUse{name != u->value.end() && name->is_string() ? name->get<std::string>() : ""}};
  }
  return std::nullopt;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Script
//-----------------------------------------------------------------------------------------------

FakeModel::Script& FakeModel::Script::delay(Clock::Duration d) {
  // The pause is inserted at the front, so delay() can be chained after other steps and still run
  // first. Two delays run the later-added one first.
  steps.insert(steps.begin(), Pause{d});
  return *this;
}

FakeModel::Script& FakeModel::Script::pause(Clock::Duration d) {
  steps.push_back(Pause{d});
  return *this;
}

FakeModel::Script& FakeModel::Script::event(ModelEvent e) {
  steps.emplace_back(std::in_place_type<ModelEvent>, std::move(e));
  return *this;
}

FakeModel::Script& FakeModel::Script::text(std::string piece) {
  return event(ModelEvent{ModelEvent::Text{std::move(piece)}});
}

FakeModel::Script& FakeModel::Script::stop() {
  steps.emplace_back(std::in_place_type<Stop>);
  return *this;
}

FakeModel::Script& FakeModel::Script::usage(std::uint64_t input_tokens, std::uint64_t output_tokens) {
  anthropic::types::Usage u;
  u.input_tokens = input_tokens;
  u.output_tokens = output_tokens;
  return usage(std::move(u));
}

FakeModel::Script& FakeModel::Script::usage(anthropic::types::Usage u) {
  // When the outcome is a ModelError there is no message to carry counts, so the call does
  // nothing.
  if (auto* r = std::get_if<Reply>(&outcome)) r->message.usage = std::move(u);
  return *this;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Builders
//-----------------------------------------------------------------------------------------------

FakeModel::Script FakeModel::reply(Message m) {
  Script s;
  // Opened comes before every block event, even when no block yields an event.
  s.event(ModelEvent{ModelEvent::Opened{}});
  for (const ContentBlock& block : m.content) {
    if (auto e = block_event(block)) s.event(std::move(*e));
  }
  Reply r;
  r.message = std::move(m);
  s.outcome = std::move(r);
  return s;
}

FakeModel::Script FakeModel::answer(std::string text, StopReason stop) {
  return reply(message(text_content(std::move(text)), std::move(stop)));
}

FakeModel::Script FakeModel::tool_calls(std::vector<ToolUseBlock> calls, std::string text) {
  std::vector<ContentBlock> content = text_content(std::move(text));
  for (auto& c : calls) content.push_back(std::move(c));
  return reply(message(std::move(content), StopReason::ToolUse));
}

FakeModel::Script FakeModel::refusal(std::string text) {
  return answer(std::move(text), StopReason::Refusal);
}

FakeModel::Script FakeModel::truncated(std::string text) {
  return answer(std::move(text), StopReason::MaxTokens);
}

FakeModel::Script FakeModel::broken(std::string error, std::string partial) {
  Script s;
  s.event(ModelEvent{ModelEvent::Opened{}});
  // The partial text is emitted as a Text step. send() later overwrites Broken::partial with the
  // text actually reported, so extra text steps appended to this script change the error's
  // partial.
  if (!partial.empty()) s.text(partial);
  s.outcome = ModelError{ModelError::Broken{std::move(error), std::move(partial)}};
  return s;
}

FakeModel::Script FakeModel::request_failed(std::string text) {
  Script s;
  // No steps at all, so not even Opened is reported before the failure.
  s.outcome = ModelError{ModelError::RequestFailed{std::move(text)}};
  return s;
}

FakeModel::Script FakeModel::out_of_credits(velmo_protocol::InsufficientCredits credits) {
  Script s;
  s.outcome = ModelError{ModelError::OutOfCredits{std::move(credits)}};
  return s;
}

ToolUseBlock FakeModel::call(std::string id, std::string name, const nlohmann::json& input) {
  return ToolUseBlock{std::move(id), std::move(name), input, std::nullopt, {}};
}

ToolUseBlock FakeModel::call(std::string id, std::string name, std::string_view input_json) {
  // With repeated keys in the literal, the last value is kept.
  auto input = velmo::json::parse(input_json, velmo::json::Repeated::LastWins);
  if (!input) {  // the test's own mistake
    std::fprintf(stderr, "FakeModel::call: the input of %s is not JSON: %s\n", id.c_str(), input.error().c_str());
    // A malformed literal aborts the test binary at once instead of producing a call with bad
    // input.
    std::abort();
  }
  return call(std::move(id), std::move(name), *input);
}

ToolUseBlock FakeModel::call(std::string id, std::string name, const char* input_json) {
  return call(std::move(id), std::move(name), std::string_view(input_json));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The model
//-----------------------------------------------------------------------------------------------

FakeModel::FakeModel(Clock& clock) : clock_(&clock) {}

FakeModel& FakeModel::then(Script script) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(script));
  return *this;
}

FakeModel& FakeModel::otherwise(Script script) {
  std::lock_guard lock(mutex_);
  // A later call replaces the earlier fallback; send copies it each time, so it serves any number
  // of sends.
  otherwise_ = std::move(script);
  return *this;
}

std::vector<FakeModel::Request> FakeModel::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while other sends keep appending.
  return requests_;
}

std::size_t FakeModel::sends() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeModel::left() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

velmo::Result<FakeModel::Reply, ModelError> FakeModel::send(const Request& request, const EventSink& on_event,
                                                            const Cancel& cancel) const {
  // start is read before anything else, so elapsed and first_text include every pause in the
  // script, including a leading delay.
  const auto start = clock_->now();
  Script script;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before any cancel check, so a send cancelled before its first step
    // still counts in sends() and requests().
    requests_.push_back(request);
    number = requests_.size();
    if (!queue_.empty()) {
      script = std::move(queue_.front());
      queue_.pop_front();
    } else if (otherwise_) {
      // Copied rather than moved so the fallback stays for later sends.
      script = *otherwise_;
    } else {
      // number counts this request, so with three scripts queued the fourth send fails with "no
      // scripted answer for send 4".
      script = request_failed("no scripted answer for send " + std::to_string(number));
    }
  }

  std::string partial;
  std::optional<std::chrono::nanoseconds> first_text;
  // Captures partial by reference, so a Cancelled error carries whatever text was reported up to
  // the moment it is built.
  auto cancelled = [&partial] { return velmo::Err(ModelError{ModelError::Cancelled{partial}}); };
  for (Script::Step& step : script.steps) {
    // Checked before each step, so a handle set before send ends it before Opened, and a Stop step
    // takes effect before the step after it.
    if (cancel.is_cancelled()) return cancelled();
    if (const auto* p = std::get_if<Script::Pause>(&step)) {
      // A false result from sleep is taken as cancellation during the pause.
      if (!clock_->sleep(p->length, cancel)) return cancelled();
    } else if (auto* e = std::get_if<ModelEvent>(&step)) {
      if (const auto* t = e->get<ModelEvent::Text>()) {
        // Only the first Text event sets this. With delay(2s) and no other pause, the first text
        // comes 2s after start.
        if (!first_text) first_text = clock_->now() - start;
        partial += t->text;
      }
      on_event(std::move(*e));
    } else {
      // A Stop step sets the caller's own handle. The next check, or the one after the loop, then
      // ends the send with Cancelled.
      cancel.cancel();
    }
  }
  // Catches a Stop as the last step, and a handle set from inside the final on_event call.
  if (cancel.is_cancelled()) return cancelled();

  if (auto* error = std::get_if<ModelError>(&script.outcome)) {
    // Both failures report the text actually emitted, not any text stored in the script.
    if (auto* b = std::get_if<ModelError::Broken>(&error->value)) b->partial = partial;
    if (auto* c = std::get_if<ModelError::Cancelled>(&error->value)) c->partial = partial;
    return velmo::Err(std::move(*error));
  }
  // Safe because outcome holds a Reply whenever it holds no ModelError.
  Reply reply = std::move(std::get<Reply>(script.outcome));
  // An id already set on the scripted reply wins. Otherwise the n-th send gets "req_n", e.g.
  // "req_2" for the second.
  if (!reply.request_id && script.numbered_request_id) reply.request_id = "req_" + std::to_string(number);
  reply.elapsed = clock_->now() - start;
  reply.first_text = first_text;
  return reply;
}

}  // namespace velmo::testing
