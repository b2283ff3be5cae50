/*
 * Turns each event's data into a StreamEvent, builds the finished message from those events, and
 * drives the HTTP body through the SSE parser. The event reader tries the fast reader of deltas on
 * valid UTF-8 first; otherwise it parses JSON and reads the members with read_event. Accumulator
 * keeps three pieces of state: the message, the raw tool-input fragments of each block, and
 * whether message_stop came. It needs message_start first, a block's start before its deltas and
 * its stop, and message_stop before finish. MessageStream::pull fills queue_ from body chunks,
 * hands events out one at a time through handle (read, then apply), and marks done_ on the first
 * failure.
 */
#include "anthropic/stream.h"

#include "anthropic/fast_delta.h"

#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"

namespace anthropic::stream {

using types::ContentBlock;
using velmo::Err;
using velmo::Result;
namespace reader = types::reader;

namespace {

//-----------------------------------------------------------------------------------------------
// [SECTION] The general reader
//-----------------------------------------------------------------------------------------------

const Json kNull;

// Gives a static null for an absent key, so callers handle an absent member and an explicit null
// alike with one is_null or type test.
const Json& member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Prefixes the member name to the reason, e.g. failed("index", "x") gives "index: x".
std::string failed(std::string_view key, const std::string& reason) {
  return std::string(key) + ": " + reason;
}

Result<std::uint64_t, std::string> read_index(const Json& object) {
  const Json& v = member(object, "index");
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return Err(failed("index", reader::invalid_type(v, "an unsigned integer")));
}

// A delta that is not an object or has no string "type" becomes Unknown rather than an error. Only
// the four text kinds fail, and only when their member is missing or not a string.
Result<Delta, std::string> read_delta(const Json& d) {
  if (!d.is_object()) return Delta{Delta::Unknown{d}};
  const Json& type = member(d, "type");
  if (!type.is_string()) return Delta{Delta::Unknown{d}};
  const auto& t = type.get_ref<const std::string&>();
  auto text = [&d](const char* name) -> Result<std::string, std::string> {
    const Json& v = member(d, name);
    if (!v.is_string())
      return Err("delta without " + std::string(name) + ": " + velmo::json::dump(d));
    return v.get<std::string>();
  };
  // The four deltas that carry one text member, made into their kind.
  auto with_text = [&text](const char* name, auto kind) -> Result<Delta, std::string> {
    auto s = text(name);
    if (!s) return Err(std::move(s).error());
    return Delta{decltype(kind){std::move(*s)}};
  };
  if (t == "text_delta") return with_text("text", Delta::Text{});
  if (t == "input_json_delta") return with_text("partial_json", Delta::InputJson{});
  if (t == "thinking_delta") return with_text("thinking", Delta::Thinking{});
  if (t == "signature_delta") return with_text("signature", Delta::Signature{});
  // The citation is taken as it is; when it is absent, it is the null from member.
  if (t == "citations_delta") return Delta{Delta::Citation{member(d, "citation")}};
  return Delta{Delta::Unknown{d}};
}

// An absent or null member leaves its optional empty; a present member of the wrong type fails
// with its name as prefix.
Result<MessageDeltaBody, std::string> read_message_delta(const Json& d) {
  if (!d.is_object()) return Err(reader::invalid_type(d, "an object"));
  MessageDeltaBody body;
  if (const Json& r = member(d, "stop_reason"); !r.is_null()) {
    if (!r.is_string()) return Err(failed("stop_reason", reader::invalid_type(r, "a string")));
    body.stop_reason = types::StopReason::from_text(r.get_ref<const std::string&>());
  }
  if (const Json& s = member(d, "stop_sequence"); !s.is_null()) {
    if (!s.is_string()) return Err(failed("stop_sequence", reader::invalid_type(s, "a string")));
    body.stop_sequence = s.get<std::string>();
  }
  if (const Json& s = member(d, "stop_details"); !s.is_null()) {
    auto details = types::StopDetails::from_value(s);
    if (!details) return Err(failed("stop_details", details.error()));
    body.stop_details = std::move(*details);
  }
  return body;
}

// Unknown event types and non-object values become Unknown instead of failing, so unrecognised
// events pass through. A known type whose members are wrong fails with "member: reason".
Result<StreamEvent, std::string> read_event(Json value) {
  if (!value.is_object()) return StreamEvent{StreamEvent::Unknown{std::move(value)}};
  const Json& type = member(value, "type");
  if (!type.is_string()) return StreamEvent{StreamEvent::Unknown{std::move(value)}};
  const std::string t = type.get<std::string>();

  if (t == "message_start") {
    auto m = types::MessageResponse::from_value(member(value, "message"));
    if (!m) return Err(failed("message", m.error()));
    return StreamEvent{StreamEvent::MessageStart{std::move(*m)}};
  }
  if (t == "content_block_start") {
    auto index = read_index(value);
    if (!index) return Err(std::move(index).error());
    Json block = member(value, "content_block");
    return StreamEvent{
        StreamEvent::ContentBlockStart{*index, ContentBlock::from_value(std::move(block))}};
  }
  if (t == "content_block_delta") {
    auto index = read_index(value);
    if (!index) return Err(std::move(index).error());
    auto delta = read_delta(member(value, "delta"));
    if (!delta) return Err(std::move(delta).error());
    return StreamEvent{StreamEvent::ContentBlockDelta{*index, std::move(*delta)}};
  }
  if (t == "content_block_stop") {
    auto index = read_index(value);
    if (!index) return Err(std::move(index).error());
    return StreamEvent{StreamEvent::ContentBlockStop{*index}};
  }
  if (t == "message_delta") {
    auto body = read_message_delta(member(value, "delta"));
    if (!body) return Err(failed("delta", body.error()));
    StreamEvent::MessageDelta e{std::move(*body), std::nullopt};
    // usage is kept only when present and not null, matching the header's rule.
    if (const Json& usage = member(value, "usage"); !usage.is_null()) e.usage = usage;
    return StreamEvent{std::move(e)};
  }
  if (t == "message_stop") return StreamEvent{StreamEvent::MessageStop{}};
  if (t == "ping") return StreamEvent{StreamEvent::Ping{}};
  if (t == "error") {
    auto body = ErrorBody::from_value(member(value, "error"));
    if (!body) return Err(failed("error", body.error()));
    return StreamEvent{StreamEvent::Error{std::move(*body)}};
  }
  return StreamEvent{StreamEvent::Unknown{std::move(value)}};
}

// Appends to a text member of an object held as an Unknown block.
void extend_member(Json& object, const char* key, const std::string& piece) {
  // operator[] adds a null member when the key is absent, and any non-string value is replaced by
  // an empty string before the append. For example, "text": 5 followed by the piece "ab" gives
  // "ab".
  Json& v = object[key];
  if (!v.is_string()) v = std::string();
  v.get_ref<std::string&>() += piece;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Records
//-----------------------------------------------------------------------------------------------

std::string Delta::debug() const {
  // One overload per alternative of Delta::Kind, as std::visit needs for the six kinds.
  struct Visitor {
    std::string operator()(const Text& d) const { return "Text(" + velmo::quote::debug(d.text) + ")"; }
    std::string operator()(const InputJson& d) const {
      return "InputJson(" + velmo::quote::debug(d.partial_json) + ")";
    }
    std::string operator()(const Thinking& d) const {
      return "Thinking(" + velmo::quote::debug(d.thinking) + ")";
    }
    std::string operator()(const Signature& d) const {
      return "Signature(" + velmo::quote::debug(d.signature) + ")";
    }
    std::string operator()(const Citation& d) const {
      return "Citation(" + velmo::json::dump(d.citation) + ")";
    }
    std::string operator()(const Unknown& d) const {
      return "Unknown(" + velmo::json::dump(d.value) + ")";
    }
  };
  return std::visit(Visitor{}, value);
}

// "type" and "message" must be strings when present, and every other member goes to details.
// "type" is required; an absent "message" leaves it empty.
Result<ErrorBody, std::string> ErrorBody::from_value(const Json& value) {
  if (!value.is_object()) return Err(reader::invalid_type(value, "an object"));
  ErrorBody body;
  for (const auto& [key, v] : value.items()) {
    if (key == "type") {
      if (!v.is_string()) return Err(failed("type", reader::invalid_type(v, "a string")));
      body.type = v.get<std::string>();
    } else if (key == "message") {
      if (!v.is_string()) return Err(failed("message", reader::invalid_type(v, "a string")));
      body.message = v.get<std::string>();
    } else {
      body.details.emplace(key, v);
    }
  }
  if (!value.contains("type")) return Err(reader::missing_field("type"));
  return body;
}

// The ASCII test runs first, so the full UTF-8 check runs only when a byte is not ASCII (||
// short-circuits).
Result<StreamEvent, std::string> StreamEvent::from_json(std::string_view data) {
  return read(data, is_ascii(data) || velmo::text::is_valid_utf8(data));
}

Result<StreamEvent, std::string> StreamEvent::read(std::string_view data, bool valid_utf8) {
  // Text that is valid UTF-8 gives only valid strings: the fast reader need not check them.
  if (valid_utf8) {
    // When the fast reader gives an answer, that answer is returned as it is; otherwise the
    // general reader does the whole work.
    if (auto fast = read_fast_delta(data)) return std::move(*fast);
  }
  return read_any(data);
}

Result<StreamEvent, std::string> StreamEvent::read_any(std::string_view data) {
  // With LastWins, a key repeated in the object keeps its last value. A parse failure carries the
  // data text after the reader's message.
  auto value = velmo::json::parse(data, velmo::json::Repeated::LastWins);
  if (!value) return Err(value.error() + ": " + std::string(data));
  return read_event(std::move(*value));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Accumulator
//-----------------------------------------------------------------------------------------------

Result<void, std::string> Accumulator::apply(const StreamEvent& event) {
  using E = StreamEvent;
  // message_start is accepted once and only first. Ping, Error and Unknown pass at any time, even
  // before it; every other kind needs the message.
  if (auto* start = event.get<E::MessageStart>()) {
    if (message_) return Err(std::string("second message_start"));
    message_ = start->message;
    return {};
  }
  if (event.get<E::Ping>() || event.get<E::Error>() || event.get<E::Unknown>()) return {};
  if (!message_) return Err(std::string("event before message_start"));
  auto& blocks = message_->content;

  if (auto* start = event.get<E::ContentBlockStart>()) {
    const std::uint64_t i = start->index;
    // A start may append at the end or replace an existing block. For example, with 2 blocks,
    // index 2 appends, 1 replaces and 3 fails.
    if (i > blocks.size())
      return Err("content_block_start for index " + std::to_string(i) + " out of order");
    if (i == blocks.size()) {
      blocks.push_back(start->content_block);
    } else {
      blocks[i] = start->content_block;
    }
    // Dropping held fragments means a block restarted at an index does not inherit the earlier
    // block's tool input.
    partial_inputs_.erase(i);
    return {};
  }
  if (auto* d = event.get<E::ContentBlockDelta>()) return delta(d->index, d->delta);
  if (auto* s = event.get<E::ContentBlockStop>()) return stop(s->index);
  if (auto* md = event.get<E::MessageDelta>()) {
    // stop_reason and stop_sequence are overwritten even when empty, so a later message_delta
    // clears them. stop_details is replaced only when present, and usage is merged.
    message_->stop_reason = md->delta.stop_reason;
    message_->stop_sequence = md->delta.stop_sequence;
    if (md->delta.stop_details) message_->stop_details = md->delta.stop_details;
    if (md->usage) message_->usage.apply_delta(*md->usage);
    return {};
  }
  if (event.get<E::MessageStop>()) {
    stopped_ = true;
    return {};
  }
  return {};
}

// Routes a delta by the pair of delta kind and block kind. A matching known block takes the piece
// directly, an object-shaped Unknown block takes it as a member, and any other known block fails.
Result<void, std::string> Accumulator::delta(std::uint64_t i, const Delta& d) {
  auto& blocks = message_->content;
  if (i >= blocks.size()) return Err("delta for unknown block " + std::to_string(i));
  // Only input fragments are ever read from the entry, so it is made for them alone: an empty
  // entry and none behave the same at the block's stop.
  ContentBlock& block = blocks[i];
  auto* unknown = block.get<types::UnknownBlock>();
  // Only an Unknown block whose value is a JSON object can take pieces as members; any other
  // Unknown value is left untouched.
  Json* object = unknown && unknown->value.is_object() ? &unknown->value : nullptr;

  if (auto* t = std::get_if<Delta::Text>(&d.value)) {
    if (auto* b = block.get<types::TextBlock>()) {
      b->text += t->text;
      return {};
    }
    if (object) extend_member(*object, "text", t->text);
  } else if (auto* f = std::get_if<Delta::InputJson>(&d.value)) {
    // Fragments are held as text until the block's stop, because partial JSON cannot be parsed.
    // For example, "{\"a\":" then "1}" is parsed once as {"a":1}.
    if (block.get<types::ToolUseBlock>() || unknown) {
      partial_inputs_[i] += f->partial_json;
      return {};
    }
  } else if (auto* th = std::get_if<Delta::Thinking>(&d.value)) {
    if (auto* b = block.get<types::ThinkingBlock>()) {
      b->thinking += th->thinking;
      return {};
    }
    if (object) extend_member(*object, "thinking", th->thinking);
  } else if (auto* s = std::get_if<Delta::Signature>(&d.value)) {
    if (auto* b = block.get<types::ThinkingBlock>()) {
      // The signature is replaced, not appended, unlike the text and thinking pieces.
      b->signature = s->signature;
      return {};
    }
    if (object) (*object)["signature"] = s->signature;
  } else if (auto* c = std::get_if<Delta::Citation>(&d.value)) {
    if (auto* b = block.get<types::TextBlock>()) {
      // Citations collect in extra["citations"], which is made an array when it is absent or of
      // another type.
      Json& list = b->extra["citations"];
      if (!list.is_array()) list = Json::array();
      list.push_back(c->citation);
      return {};
    }
  } else {
    return {};  // an unknown delta changes nothing
  }
  // Any other pairing: an unknown block stays as it is (or took the piece above); a block of a
  // known kind cannot take this delta.
  if (unknown) return {};
  // The error names the delta and the block kind, e.g. a Thinking delta sent to a text block.
  return Err(d.debug() + " for a " + block.kind() + " block");
}

// The index must name an existing block. A block with no held fragments, or only empty ones, ends
// unchanged, so a tool block that got no input keeps the input it started with.
Result<void, std::string> Accumulator::stop(std::uint64_t i) {
  auto& blocks = message_->content;
  if (i >= blocks.size()) return Err("stop for unknown block " + std::to_string(i));
  auto entry = partial_inputs_.find(i);
  if (entry == partial_inputs_.end()) return {};
  std::string text = std::move(entry->second);
  // The entry is removed before parsing, so a failed parse leaves no fragments behind for this
  // index.
  partial_inputs_.erase(entry);
  if (text.empty()) return {};
  auto value = velmo::json::parse(text, velmo::json::Repeated::LastWins);
  if (!value)
    return Err("tool input of block " + std::to_string(i) + " is not JSON (" + value.error() +
               "): " + text);
  ContentBlock& block = blocks[i];
  if (auto* t = block.get<types::ToolUseBlock>()) {
    t->input = std::move(*value);
    return {};
  }
  // Parsed input goes into an object-shaped Unknown block as its "input" member; any other block
  // kind fails below.
  if (auto* u = block.get<types::UnknownBlock>(); u && u->value.is_object()) {
    u->value["input"] = std::move(*value);
    return {};
  }
  return Err("input JSON for a " + block.kind() + " block");
}

// Needs both message_start and message_stop. It resets every member so the accumulator can start a
// new message, and a second call fails with "stream ended before message_start".
Result<types::MessageResponse, std::string> Accumulator::finish() {
  if (!message_) return Err(std::string("stream ended before message_start"));
  if (!stopped_) return Err(std::string("stream ended before message_stop"));
  types::MessageResponse m = std::move(*message_);
  message_.reset();
  partial_inputs_.clear();
  stopped_ = false;
  return m;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Message stream
//-----------------------------------------------------------------------------------------------

MessageStream::MessageStream(std::unique_ptr<Body> body, std::optional<std::string> request_id,
                             std::optional<std::chrono::milliseconds> idle)
    : body_(std::move(body)), request_id_(std::move(request_id)), idle_(idle) {}

error::Error MessageStream::protocol(std::string detail) const {
  return error::Error(error::Unexpected{std::move(detail), request_id_});
}

// The public reader checks the UTF-8 itself; pull passes true because its text comes from the
// parser.
Result<StreamEvent, error::Error> MessageStream::handle(std::string_view data) {
  return handle(data, is_ascii(data) || velmo::text::is_valid_utf8(data));
}

Result<StreamEvent, error::Error> MessageStream::handle(std::string_view data, bool valid_utf8) {
  auto event = StreamEvent::read(data, valid_utf8);
  if (!event) return Err(protocol(std::move(event).error()));
  // An error event is returned as an ApiError carrying the stream's request id and is never
  // applied to the accumulator.
  if (auto* e = event->get<StreamEvent::Error>()) {
    error::ApiError api;
    api.kind = e->error.type;
    api.message = e->error.message;
    api.details = e->error.details;
    api.request_id = request_id_;
    return Err(error::Error(std::move(api)));
  }
  // An order violation found by the accumulator becomes a protocol error (Unexpected).
  if (auto applied = accumulator_.apply(*event); !applied)
    return Err(protocol(std::move(applied).error()));
  return std::move(*event);
}

// The loop first serves queued events, then waits for one body item and pushes chunks into the
// queue, repeating until it has an event, an end or a failure.
MessageStream::Next MessageStream::pull(const velmo::Cancel& cancel, bool& cancelled) {
  for (;;) {
    if (done_) return Next(std::nullopt);
    // A cancelled call touches nothing: what is queued stays queued for the next one.
    if (cancel.is_cancelled()) {
      cancelled = true;
      return Next(std::nullopt);
    }
    if (head_ < queue_.size()) {
      // head_ moves forward instead of erasing from the front. Once the queue is drained, it is
      // cleared and head_ reset, so the vector keeps its capacity for the next chunk.
      sse::SseEvent event = std::move(queue_[head_++]);
      if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
      }
      // An event with no data lines, such as a bare "event: x" block, carries nothing to read and
      // is skipped.
      if (event.data.empty()) continue;
      auto handled = handle(event.data, /*valid_utf8=*/true);  // the parser gives valid text
      if (!handled) {
        // The first failure drops the queued events, so every later call returns nothing at once.
        done_ = true;
        queue_.clear();
        head_ = 0;
        return Next(Err(std::move(handled).error()));
      }
      return Next(std::optional<StreamEvent>(std::move(*handled)));
    }

    Body::Deadline deadline;
    if (idle_) {
      auto now = velmo::system_clock().now();
      // room is the time left before the clock's maximum. For example, an idle of
      // milliseconds::max() exceeds it, so the deadline stays unset instead of overflowing.
      auto room = std::chrono::duration_cast<std::chrono::milliseconds>(velmo::Clock::Instant::max() - now);
      if (*idle_ < room) deadline = now + *idle_;  // past the clock's range: no deadline
    }
    auto next = body_->next(deadline, cancel);
    if (!next) {
      // With a real cancel handle, an empty item counts as cancellation. Nothing is marked done,
      // so the next call simply waits again.
      if (!cancel.same_as(velmo::Cancel::never())) {
        cancelled = true;
        return Next(std::nullopt);
      }
      // Only a cancel handle may stop a body; without one this is the body's own failure.
      done_ = true;
      return Next(Err(error::Error(error::Http{"the answer body was cancelled", request_id_})));
    }
    Body::Item& item = *next;
    switch (item.kind) {
      case Body::Item::Kind::Chunk:
        // The queue is empty at this point, since the body is read only after every queued event
        // was handed out. The parser appends straight into it.
        if (auto pushed = parser_.push(item.chunk, queue_); !pushed) {
          done_ = true;
          queue_.clear();
          head_ = 0;
          return Next(Err(protocol(std::move(pushed).error())));
        }
        continue;
      case Body::Item::Kind::End:
        done_ = true;
        // The end is clean only if message_stop was applied. Bytes after the last blank line never
        // become an event.
        if (accumulator_.stopped()) return Next(std::nullopt);
        return Next(Err(protocol("the stream ended before message_stop")));
      case Body::Item::Kind::Failed:
        done_ = true;
        // A body failure with its own error passes through as that error; without one, it becomes
        // a protocol error.
        if (item.error) return Next(Err(std::move(*item.error)));
        return Next(Err(protocol("the answer body failed")));
      case Body::Item::Kind::TimedOut:
        done_ = true;
        // The timeout reports the idle limit, or zero when none was set.
        return Next(Err(error::Error(error::Timeout{
            "stream data", idle_.value_or(std::chrono::milliseconds(0)), request_id_})));
    }
  }
}

MessageStream::Next MessageStream::next_event() {
  bool cancelled = false;
  // The never-cancel handle is passed, so the flag is not read.
  return pull(velmo::Cancel::never(), cancelled);
}

// A cancelled pull becomes Cancelled; otherwise the event, the end or the stream's error passes
// through.
velmo::Result<std::optional<StreamEvent>, velmo::OrCancelled<error::Error>> MessageStream::next_event(
    const velmo::Cancel& cancel) {
  bool cancelled = false;
  Next next = pull(cancel, cancelled);
  if (cancelled) return Err(velmo::Cancelled{});
  if (!next) return Err(std::move(next).error());
  return std::move(*next);
}

velmo::Result<types::MessageResponse, velmo::OrCancelled<error::Error>> MessageStream::finish(
    const velmo::Cancel& cancel) {
  // Pulls until the stream reports nothing more. Each event is read and applied on the way, and a
  // cancel leaves what was applied in place.
  for (;;) {
    bool cancelled = false;
    Next next = pull(cancel, cancelled);
    if (cancelled) return Err(velmo::Cancelled{});
    if (!next) return Err(std::move(next).error());
    if (!next.value()) break;
  }
  auto message = accumulator_.finish();
  // An accumulator failure, such as a stream without message_stop, is reported as a protocol
  // error.
  if (!message) return Err(protocol(message.error()));
  return std::move(*message);
}

Result<types::MessageResponse, error::Error> MessageStream::finish() {
  auto message = finish(velmo::Cancel::never());
  // Unwraps the error from the OrCancelled; a never-cancel handle gives no Cancelled here.
  if (!message) return Err(std::move(message).error().error());
  return std::move(*message);
}

}  // namespace anthropic::stream
