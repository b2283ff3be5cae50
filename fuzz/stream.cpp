// An answer stream as the service sends it: each event's data read by the fast reader of text
// deltas must agree with the general reader, the stream applied event by event never crashes,
// and a finished message's blocks write back and read back the same.
#include <deque>
#include <memory>
#include <string>

#include "anthropic/body.h"
#include "anthropic/fast_delta.h"
#include "anthropic/sse.h"
#include "anthropic/stream.h"
#include "anthropic/types.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

using anthropic::stream::MemoryBody;
using anthropic::stream::MessageStream;
using anthropic::stream::StreamEvent;
using anthropic::types::ContentBlock;

// The fast reader takes only what the general reader reads to the very same delta.
void fast_agrees(std::string_view data) {
  if (!text::is_valid_utf8(data)) return;
  auto fast = anthropic::stream::read_fast_delta(data);
  if (!fast) return;
  auto general = StreamEvent::read_any(data);
  check(general.has_value(), "data the fast reader takes reads", data);
  const auto* f = fast->get<StreamEvent::ContentBlockDelta>();
  const auto* g = general->get<StreamEvent::ContentBlockDelta>();
  check(f != nullptr, "the fast reader gives deltas only", data);
  check(g != nullptr, "the general reader reads the fast reader's delta as a delta", data);
  check(f->index == g->index, "both readers read the same index", data);
  check(f->delta.debug() == g->delta.debug(), "both readers read the same delta",
        f->delta.debug() + " vs " + g->delta.debug());
}

// A block built from deltas may read back as another kind (an unknown block that the deltas
// completed reads as a typed one), but always as the same value.
void block_round_trip(const ContentBlock& block) {
  std::string written = block.to_json();
  auto again = ContentBlock::from_json(written);
  check(again.has_value(), "a block's written form reads", written);
  check(json::strict_equal(again->to_value(), block.to_value()), "a block's written form reads back the same",
        written);
}

}  // namespace

void one(std::string_view data) {
  anthropic::sse::SseParser parser;
  auto events = parser.push(data);
  if (!events) return;
  for (const auto& e : *events) {
    fast_agrees(e.data);
    auto read = StreamEvent::from_json(e.data);
    check(read.has_value() || !read.error().empty(), "a refused event says why");
  }

  // The whole body through the message stream, cut into a few chunks.
  std::deque<MemoryBody::Item> items;
  std::size_t step = data.size() / 3 + 1;
  for (std::size_t pos = 0; pos < data.size(); pos += step)
    items.push_back(MemoryBody::chunk(std::string(data.substr(pos, step))));
  MessageStream stream(std::make_unique<MemoryBody>(std::move(items)), std::string("req_fuzz"),
                       std::nullopt);
  auto message = stream.finish();
  if (!message) {
    check(!message.error().to_string().empty(), "a failed stream says why");
    return;
  }
  check(stream.done(), "a finished stream is over");
  for (const auto& block : message->content) block_round_trip(block);
  (void)message->text();
}

}  // namespace velmo::fuzz
