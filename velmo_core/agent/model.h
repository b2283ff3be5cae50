// The model side of the editing agent: the interface with its one send of an agent-messages
// request, which reports the answer's events as they arrive and returns the finished reply; and
// the cancel handle with which the photographer's Stop reaches a running turn. The model that
// sends through the service client is ServerModel (server_model.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "anthropic/types.h"
#include "base/cancel.h"
#include "base/result.h"
#include "velmo_protocol/agent_messages.h"
#include "velmo_protocol/protocol.h"

namespace velmo_core::agent::model {

// The handle with which the photographer's Stop reaches a running turn.
using Cancel = velmo::Cancel;

// What a model reports while its answer streams in.
struct ModelEvent {
  struct Opened {};  // the service accepted the request; its answer begins
  struct Text {      // a piece of answer text (also an empty one)
    std::string text;
  };
  struct Thinking {  // a piece of thinking text, never empty
    std::string text;
  };
  struct ToolUse {  // a tool-call block begins
    std::string name;
  };
  using Kind = std::variant<Opened, Text, Thinking, ToolUse>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// One finished reply.
struct Reply {
  anthropic::types::MessageResponse message;
  std::optional<std::string> request_id;
  std::chrono::nanoseconds elapsed{0};                // from just before the post to the end
  std::optional<std::chrono::nanoseconds> first_text;  // to the first piece of answer text
};

// Why a send gave no reply.
struct ModelError {
  struct Broken {  // the stream opened and then failed
    std::string error;
    std::string partial;
  };
  struct RequestFailed {  // failed before any stream opened (not for lack of credits)
    std::string text;
  };
  struct OutOfCredits {
    velmo_protocol::InsufficientCredits credits;
  };
  struct Cancelled {
    std::string partial;
  };
  using Kind = std::variant<Broken, RequestFailed, OutOfCredits, Cancelled>;
  Kind value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

using EventSink = std::function<void(ModelEvent)>;

class Model {
 public:
  virtual ~Model() = default;
  // Sends the request (kept by the caller for resends); events go to on_event on the caller's
  // thread between two reads of the stream. Stops at once when the handle is set.
  virtual velmo::Result<Reply, ModelError> send(const velmo_protocol::AgentMessagesRequest& request,
                                                const EventSink& on_event, const Cancel& cancel) const = 0;
};

}  // namespace velmo_core::agent::model
