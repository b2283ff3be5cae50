// The model over the Velmo service: posts the agent-messages request through the service client,
// reads the streamed answer and assembles the reply.
#pragma once

#include "base/clock.h"
#include "velmo_api_client/client.h"
#include "velmo_core/agent/model.h"

namespace velmo_core::agent::model {

// The model over one service client (its own copy). Its times are read on the clock.
class ServerModel : public Model {
 public:
  explicit ServerModel(velmo_api_client::Client client, velmo::Clock& clock = velmo::system_clock())
      : client_(std::move(client)), clock_(&clock) {}

  velmo::Result<Reply, ModelError> send(const velmo_protocol::AgentMessagesRequest& request,
                                        const EventSink& on_event, const Cancel& cancel) const override;

 private:
  velmo_api_client::Client client_;
  velmo::Clock* clock_;
};

}  // namespace velmo_core::agent::model
