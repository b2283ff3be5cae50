// The streamed answer of a model call: its events, the accumulator that builds the finished
// message from them, and MessageStream, which pulls the HTTP body under an idle limit, cuts it
// into events and hands them out one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/body.h"
#include "anthropic/error.h"
#include "anthropic/sse.h"
#include "anthropic/types.h"
#include "base/cancel.h"
#include "base/result.h"

namespace anthropic::stream {

using Json = nlohmann::json;

// One change to a content block, by the delta object's "type".
struct Delta {
  struct Text {
    std::string text;
  };
  struct InputJson {
    std::string partial_json;
  };
  struct Thinking {
    std::string thinking;
  };
  struct Signature {
    std::string signature;
  };
  struct Citation {
    Json citation;
  };
  struct Unknown {
    Json value;
  };
  using Kind = std::variant<Text, InputJson, Thinking, Signature, Citation, Unknown>;
  Kind value;

  // Kind name and content, as Text("a \"b\"") or Citation({"x":1}).
  std::string debug() const;
};

// The "delta" of a message_delta event.
struct MessageDeltaBody {
  std::optional<types::StopReason> stop_reason;
  std::optional<std::string> stop_sequence;
  std::optional<types::StopDetails> stop_details;
};

// The service's error object ("type", "message", other members) as an error event carries it.
struct ErrorBody {
  std::string type;
  std::string message;
  types::Extra details;

  static velmo::Result<ErrorBody, std::string> from_value(const Json& value);
};

struct StreamEvent {
  struct MessageStart {
    types::MessageResponse message;
  };
  struct ContentBlockStart {
    std::uint64_t index = 0;
    types::ContentBlock content_block;
  };
  struct ContentBlockDelta {
    std::uint64_t index = 0;
    Delta delta;
  };
  struct ContentBlockStop {
    std::uint64_t index = 0;
  };
  struct MessageDelta {
    MessageDeltaBody delta;
    std::optional<Json> usage;  // kept when present and not null
  };
  struct MessageStop {};
  struct Ping {};
  struct Error {
    ErrorBody error;
  };
  struct Unknown {
    Json value;
  };
  using Kind = std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop,
                            MessageDelta, MessageStop, Ping, Error, Unknown>;
  Kind value;

  // Reads the data of one event; the error is a text ("{reader error}: {data}",
  // "{member}: {reason}" or "delta without {name}: {delta}").
  static velmo::Result<StreamEvent, std::string> from_json(std::string_view data);
  // The same, for data already known to be valid UTF-8 (or not).
  static velmo::Result<StreamEvent, std::string> read(std::string_view data, bool valid_utf8);
  // The general reader alone (the JSON reader, then the event's members), without the fast
  // reader of text deltas (fast_delta.h) that the two above try first.
  static velmo::Result<StreamEvent, std::string> read_any(std::string_view data);

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

// Applies events in order and builds the complete message, enforcing the order of the stream.
class Accumulator {
 public:
  velmo::Result<void, std::string> apply(const StreamEvent& event);
  // The message as accumulated, or why the stream was incomplete. Leaves the accumulator empty.
  velmo::Result<types::MessageResponse, std::string> finish();

  const std::optional<types::MessageResponse>& message() const { return message_; }
  bool stopped() const { return stopped_; }

 private:
  velmo::Result<void, std::string> delta(std::uint64_t index, const Delta& delta);
  velmo::Result<void, std::string> stop(std::uint64_t index);

  std::optional<types::MessageResponse> message_;
  std::map<std::uint64_t, std::string> partial_inputs_;
  bool stopped_ = false;
};

// The answer of a model call, read event by event.
//
// Every wait for the body has a deadline of now + idle (system clock), set afresh for each item
// awaited; without idle there is no deadline. The first failure ends the stream: later calls
// yield nothing at once.
class MessageStream {
 public:
  // The next event; nothing once the stream is over; or the failure that ended it.
  using Next = velmo::Result<std::optional<StreamEvent>, error::Error>;

  MessageStream(std::unique_ptr<Body> body, std::optional<std::string> request_id,
                std::optional<std::chrono::milliseconds> idle);

  Next next_event();
  // The same, raced against the cancel handle: Cancelled when it was set before an event came.
  // A cancelled call changes nothing in the stream (nothing is lost); the next call waits again
  // with a fresh deadline.
  velmo::Result<std::optional<StreamEvent>, velmo::OrCancelled<error::Error>> next_event(
      const velmo::Cancel& cancel);

  // Reads the remaining events and gives the complete message, or the first failure. The stream
  // is over afterwards.
  velmo::Result<types::MessageResponse, error::Error> finish();
  // The same, raced against the cancel handle: Cancelled when it was set (events read before
  // that stay applied; a later call goes on from there).
  velmo::Result<types::MessageResponse, velmo::OrCancelled<error::Error>> finish(const velmo::Cancel& cancel);

  // Reads one event's data, turns an error event into an API error and applies everything else
  // to the accumulator.
  velmo::Result<StreamEvent, error::Error> handle(std::string_view data);
  // The protocol error (Unexpected) with this detail and the stream's request id.
  error::Error protocol(std::string detail) const;

  const std::optional<std::string>& request_id() const { return request_id_; }
  bool done() const { return done_; }
  const Accumulator& accumulator() const { return accumulator_; }

 private:
  velmo::Result<StreamEvent, error::Error> handle(std::string_view data, bool valid_utf8);
  // The next event; sets `cancelled` instead when the handle was set first.
  Next pull(const velmo::Cancel& cancel, bool& cancelled);

  std::unique_ptr<Body> body_;
  sse::SseParser parser_;
  std::vector<sse::SseEvent> queue_;  // events parsed, handed out from head_ on
  std::size_t head_ = 0;
  Accumulator accumulator_;
  std::optional<std::string> request_id_;
  std::optional<std::chrono::milliseconds> idle_;
  bool done_ = false;
};

}  // namespace anthropic::stream
