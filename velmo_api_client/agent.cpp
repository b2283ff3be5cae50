/*
 * Posts one model call through the send loop and wraps the 2xx body as a message stream carrying
 * the request id and the stream idle limit.
 */
#include "velmo_api_client/agent.h"

namespace velmo_api_client {

velmo::Result<anthropic::stream::MessageStream, CallError> Client::agent_messages(
    const velmo_protocol::AgentMessagesRequest& request, const velmo::Cancel& cancel) const {
  auto body = json(request);
  if (!body) return velmo::Err(std::move(body).error());
  // No time-out is passed, so attempt bounds only the wait for the response head. The stream's
  // length is then bounded by its idle limit alone.
  auto response = send("/v1/agent/messages", request.client.header(), request.call_id, std::nullopt,
                       *body, cancel);
  if (!response) return velmo::Err(std::move(response).error());
  auto id = request_id(response->headers());
  auto stream_body = std::move(*response).into_body(id);
  return anthropic::stream::MessageStream(
      std::move(stream_body), std::move(id),
      std::chrono::duration_cast<std::chrono::milliseconds>(timeouts_.stream_idle));
}

velmo::Result<anthropic::stream::MessageStream, Error> Client::agent_messages(
    const velmo_protocol::AgentMessagesRequest& request) const {
  auto r = agent_messages(request, velmo::Cancel::never());
  if (r) return std::move(*r);
  return velmo::Err(std::move(r).error().error());
}

}  // namespace velmo_api_client
