// Content blocks as the model sends them and the session log keeps them: any JSON value becomes a
// block that writes back the very value it came as (typed exactly when its record can), and the
// written text reads back to the same block. A message answer read from the same value keeps
// that for each of its blocks.
#include <string>

#include <nlohmann/json.hpp>

#include "anthropic/types.h"
#include "base/json.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

using anthropic::types::CacheControl;
using anthropic::types::ContentBlock;
using anthropic::types::UnknownBlock;

void written_reads_back(const ContentBlock& block) {
  std::string written = block.to_json();
  auto again = ContentBlock::from_json(written);
  check(again.has_value(), "a block's written form reads", written);
  check(again->to_json() == written, "a block's written form reads back the same", written);
  check(again->kind() == block.kind(), "a block reads back as the same kind", written);
  auto value = json::parse(written, json::Repeated::Refuse);
  check(value.has_value() && json::strict_equal(*value, block.to_value()),
        "to_json and to_value agree", written);
}

}  // namespace

void one(std::string_view data) {
  auto parsed = json::parse(data, json::Repeated::LastWins);
  auto block = ContentBlock::from_json(data);
  check(block.has_value() == parsed.has_value(), "a block fails only on text that is not JSON", data);
  if (!block) return;
  const json::Json& value = *parsed;

  // Fidelity: the block writes back the value it came as, typed or not.
  check(json::strict_equal(block->to_value(), value), "a block writes back the value it came as",
        block->to_json());
  auto typed = anthropic::types::typed(value);
  bool exact = typed && json::strict_equal(typed->to_value(), value);
  check(exact == (block->get<UnknownBlock>() == nullptr),
        "a block is typed exactly when its record writes back the same value", data);
  written_reads_back(*block);

  // A cache mark, where a block takes one, is written and read back with it.
  ContentBlock marked = block->clone();
  if (marked.set_cache_control(CacheControl{"ephemeral", std::string("1h")})) {
    written_reads_back(marked);
    check(ContentBlock::from_json(marked.to_json())->get<UnknownBlock>() == nullptr,
          "a marked typed block reads back typed", marked.to_json());
  }

  // The same value as a whole answer.
  auto message = anthropic::types::MessageResponse::from_value(value);
  if (message) {
    for (const auto& b : message->content) written_reads_back(b);
    (void)message->text();
  } else {
    check(!message.error().empty(), "a refused answer says why");
  }
  auto usage = anthropic::types::Usage::from_value(value);
  if (usage) {
    auto again = anthropic::types::Usage::from_json(usage->to_json());
    check(again.has_value() && again->to_json() == usage->to_json(), "usage reads back the same",
          usage->to_json());
    usage->apply_delta(value);
  }
}

}  // namespace velmo::fuzz
