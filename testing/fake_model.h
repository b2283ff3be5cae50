// A model that answers from a script, behind the agent's Model interface, so that tests script
// whole turns: each send takes the next scripted answer from a queue, reports its events in
// order (with pauses on the injectable clock between them) and returns its reply or its failure.
// Like the model over the service, it honours the cancel handle at once: a handle set before a
// step, or during a pause, ends the send with Cancelled and the answer text reported so far.
// Every request received is kept for the test to read.
//
//   FakeModel model(clock);
//   model.then(FakeModel::tool_calls({FakeModel::call("t1", "measure", spots)}))
//        .then(FakeModel::broken("stream reset", "Half an ans"))
//        .then(FakeModel::answer("Done.").delay(std::chrono::seconds(3)));
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/types.h"
#include "base/clock.h"
#include "velmo_core/agent/model.h"

namespace velmo::testing {

class FakeModel : public velmo_core::agent::model::Model {
 public:
  using ModelEvent = velmo_core::agent::model::ModelEvent;
  using ModelError = velmo_core::agent::model::ModelError;
  using Reply = velmo_core::agent::model::Reply;
  using EventSink = velmo_core::agent::model::EventSink;
  using Request = velmo_protocol::AgentMessagesRequest;
  using Message = anthropic::types::MessageResponse;
  using StopReason = anthropic::types::StopReason;
  using ToolUseBlock = anthropic::types::ToolUseBlock;

  // One scripted answer: the steps run in order, then the outcome is returned.
  struct Script {
    struct Pause {  // a wait on the clock, which the cancel handle ends
      Clock::Duration length{};
    };
    struct Stop {};  // the photographer presses Stop here: the handle given to send is set
    using Step = std::variant<Pause, ModelEvent, Stop>;

    std::vector<Step> steps;
    // A reply gets its elapsed and first-text times from the clock, and the request id
    // "req_<n>" for the n-th send when it has none and numbered_request_id is set. A stream
    // failure (Broken, Cancelled) gets the answer text reported so far as its partial text.
    std::variant<Reply, ModelError> outcome;
    bool numbered_request_id = true;

    // A pause before everything else: the request takes this long before its stream opens.
    Script& delay(Clock::Duration d);
    // Appends a pause, an event, or a Stop after the steps so far.
    Script& pause(Clock::Duration d);
    Script& event(ModelEvent e);
    Script& text(std::string piece);  // a Text event
    Script& stop();
    // The reply's token counts (reply outcomes only).
    Script& usage(std::uint64_t input_tokens, std::uint64_t output_tokens);
    Script& usage(anthropic::types::Usage usage);
  };

  // The reply to a message: Opened, then one event per block as the service model reports them
  // (Text for text, Thinking for non-empty thinking, ToolUse for a tool call), then the reply.
  static Script reply(Message message);
  // A message of one text block (none when the text is empty) with the stop reason.
  static Script answer(std::string text, StopReason stop = StopReason::EndTurn);
  // A message that asks for tools: a text block first when text is given, then the calls;
  // stop reason tool_use.
  static Script tool_calls(std::vector<ToolUseBlock> calls, std::string text = "");
  // A refused answer (stop reason refusal) and one cut at the token limit (max_tokens).
  static Script refusal(std::string text = "");
  static Script truncated(std::string text);
  // A stream that opens, reports the partial text (when any) and then fails.
  static Script broken(std::string error, std::string partial = "");
  // A request that fails before any stream opens; no events.
  static Script request_failed(std::string text);
  static Script out_of_credits(velmo_protocol::InsufficientCredits credits = {});

  // A tool call block; the input is the JSON text given, or a JSON value.
  static ToolUseBlock call(std::string id, std::string name, const nlohmann::json& input);
  static ToolUseBlock call(std::string id, std::string name, std::string_view input_json);
  // A JSON text written in place (a literal would fit both forms above).
  static ToolUseBlock call(std::string id, std::string name, const char* input_json);

  // Times are read, and pauses waited, on the clock (a FakeClock in tests).
  explicit FakeModel(Clock& clock = system_clock());

  // Queues an answer; sends take them in order.
  FakeModel& then(Script script);
  // What every send gets once the queue is empty. Without it such a send fails with
  // RequestFailed "no scripted answer for send <n>".
  FakeModel& otherwise(Script script);

  // Every request received, in order (those that were cancelled included).
  std::vector<Request> requests() const;
  std::size_t sends() const;
  // Scripted answers not yet taken.
  std::size_t left() const;

  velmo::Result<Reply, ModelError> send(const Request& request, const EventSink& on_event,
                                        const Cancel& cancel) const override;

 private:
  Clock* clock_;
  mutable std::mutex mutex_;
  mutable std::deque<Script> queue_;
  std::optional<Script> otherwise_;
  mutable std::vector<Request> requests_;
};

}  // namespace velmo::testing
