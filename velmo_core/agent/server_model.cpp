/*
 * Sends an agent-messages request through the service client and turns its streamed answer into
 * model events and one reply. A failure before the stream opens becomes Cancelled (with no partial
 * text), OutOfCredits or RequestFailed. Once open, the stream is read event by event, forwarding
 * tool-call starts, text pieces and non-empty thinking to the sink. Answer text is gathered as the
 * partial that Broken and Cancelled report.
 */
#include "velmo_core/agent/server_model.h"

#include "velmo_api_client/agent.h"

namespace velmo_core::agent::model {

namespace {

// The tool's name when the block is a tool call.
std::optional<std::string> tool_name(const anthropic::types::ContentBlock& block) {
  if (const auto* t = block.get<anthropic::types::ToolUseBlock>()) return t->name;
  // A tool_use block the types don't know is still reported, with an empty name when "name" is
  // missing or not a string.
  if (const auto* u = block.get<anthropic::types::UnknownBlock>()) {
    if (block.kind() == "tool_use") {
      auto n = u->value.find("name");
      return (n != u->value.end() && n->is_string()) ? n->get<std::string>() : std::string();
    }
  }
  return std::nullopt;
}

}  // namespace

velmo::Result<Reply, ModelError> ServerModel::send(const velmo_protocol::AgentMessagesRequest& request,
                                                   const EventSink& on_event, const Cancel& cancel) const {
  using anthropic::stream::Delta;
  using anthropic::stream::StreamEvent;
  // Taken before the post, so both elapsed and first_text include the time spent opening the
  // request.
  const auto start = clock_->now();

  auto opened = client_.agent_messages(request, cancel);
  if (!opened) {
    const auto& failure = opened.error();
    if (failure.is_cancelled()) return velmo::Err(ModelError{ModelError::Cancelled{""}});
    if (auto credits = velmo_api_client::insufficient_credits(failure.error())) {
      return velmo::Err(ModelError{ModelError::OutOfCredits{std::move(*credits)}});
    }
    return velmo::Err(ModelError{ModelError::RequestFailed{failure.error().to_string()}});
  }
  anthropic::stream::MessageStream stream = std::move(*opened);

  // Opened is sent only after the request succeeded, so a sink never sees it before a
  // RequestFailed or OutOfCredits.
  on_event(ModelEvent{ModelEvent::Opened{}});
  std::string partial;
  std::optional<std::chrono::nanoseconds> first_text;
  while (true) {
    auto next = stream.next_event(cancel);
    if (!next) {
      if (next.error().is_cancelled()) return velmo::Err(ModelError{ModelError::Cancelled{partial}});
      return velmo::Err(ModelError{ModelError::Broken{next.error().error().to_string(), partial}});
    }
    const std::optional<StreamEvent>& event = *next;
    // An empty event marks the normal end of the stream.
    if (!event) break;
    if (const auto* s = event->get<StreamEvent::ContentBlockStart>()) {
      if (auto name = tool_name(s->content_block)) on_event(ModelEvent{ModelEvent::ToolUse{*name}});
    } else if (const auto* d = event->get<StreamEvent::ContentBlockDelta>()) {
      if (const auto* text = std::get_if<Delta::Text>(&d->delta.value)) {
        // Set at the first text delta only, even if that piece is empty.
        if (!first_text) first_text = clock_->now() - start;
        partial += text->text;
        on_event(ModelEvent{ModelEvent::Text{text->text}});
      } else if (const auto* thinking = std::get_if<Delta::Thinking>(&d->delta.value)) {
        if (!thinking->thinking.empty()) on_event(ModelEvent{ModelEvent::Thinking{thinking->thinking}});
      }
    }
  }
  auto request_id = stream.request_id();
  auto message = stream.finish();
  // A failure while finishing still counts as Broken and keeps the text gathered so far.
  if (!message) return velmo::Err(ModelError{ModelError::Broken{message.error().to_string(), partial}});
  return Reply{std::move(*message), std::move(request_id), clock_->now() - start, first_text};
}

}  // namespace velmo_core::agent::model
