#include "velmo_core/agent/context.h"

#include <algorithm>
#include <set>
#include <utility>

namespace velmo_core::agent::context {

using anthropic::types::CacheControl;
using anthropic::types::RedactedThinkingBlock;
using anthropic::types::Role;
using anthropic::types::TextBlock;
using anthropic::types::ThinkingBlock;
using anthropic::types::ToolResultBlock;
using anthropic::types::ToolResultContent;
using anthropic::types::ToolUseBlock;
using anthropic::types::UnknownBlock;
using log::Entry;

namespace {

constexpr std::uint64_t kTokenSide = 28;

// The type text of a block held whole; empty for any other block.
std::string_view unknown_type(const ContentBlock& block) {
  const auto* u = block.get<UnknownBlock>();
  if (!u || !u->value.is_object()) return {};
  auto type = u->value.find("type");
  if (type == u->value.end() || !type->is_string()) return {};
  return type->get_ref<const std::string&>();
}

bool is_thinking(const ContentBlock& block) {
  if (block.get<ThinkingBlock>() || block.get<RedactedThinkingBlock>()) return true;
  if (!block.get<UnknownBlock>()) return false;
  auto type = unknown_type(block);
  return type == "thinking" || type == "redacted_thinking";
}

const std::vector<ContentBlock>* result_blocks(const ContentBlock& block) {
  const auto* result = block.get<ToolResultBlock>();
  if (!result || !result->content) return nullptr;
  return std::get_if<std::vector<ContentBlock>>(&result->content->value);
}

// The file name of a stored-image reference, without copying the block's texts; none for any
// other block.
const std::string* image_file(const ContentBlock& block) {
  if (unknown_type(block) != "image_ref") return nullptr;
  const auto& v = block.get<UnknownBlock>()->value;
  auto file = v.find("file");
  if (file == v.end() || !file->is_string()) return nullptr;
  return &file->get_ref<const std::string&>();
}

bool holds_image(const std::vector<ContentBlock>& blocks) {
  for (const auto& block : blocks) {
    if (image_file(block)) return true;
    if (const auto* inner = result_blocks(block); inner && holds_image(*inner)) return true;
  }
  return false;
}

bool holds_image_file(const std::vector<ContentBlock>& blocks, std::string_view file) {
  for (const auto& block : blocks) {
    if (const auto* name = image_file(block); name && *name == file) return true;
    if (const auto* inner = result_blocks(block); inner && holds_image_file(*inner, file)) return true;
  }
  return false;
}

// A message of the request while it is built.
struct Turn {
  Role role;
  std::vector<ContentBlock> blocks;
};

// The tool-call ids of an assistant message, in block order.
std::vector<std::string> call_ids(const Turn& turn) {
  std::vector<std::string> ids;
  for (const auto& block : turn.blocks) {
    if (const auto* use = block.get<ToolUseBlock>()) {
      ids.push_back(use->id);
    } else if (unknown_type(block) == "tool_use") {
      const auto& v = block.get<UnknownBlock>()->value;
      if (auto id = v.find("id"); id != v.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

// Tool results first, everything else after them, each in its order.
void results_first(std::vector<ContentBlock>& blocks) {
  std::stable_partition(blocks.begin(), blocks.end(),
                        [](const ContentBlock& b) { return b.get<ToolResultBlock>() != nullptr; });
}

void pair_tool_calls(std::vector<Turn>& turns) {
  std::size_t l = 0;
  while (l < turns.size()) {
    Turn& turn = turns[l];
    if (turn.role == Role::User) {
      std::vector<std::string> prev;
      if (l > 0 && turns[l - 1].role == Role::Assistant) prev = call_ids(turns[l - 1]);
      std::set<std::string, std::less<>> kept;
      std::vector<ContentBlock> blocks;
      blocks.reserve(turn.blocks.size());
      for (auto& block : turn.blocks) {
        if (const auto* result = block.get<ToolResultBlock>()) {
          const bool called = std::find(prev.begin(), prev.end(), result->tool_use_id) != prev.end();
          if (!called || !kept.insert(result->tool_use_id).second) continue;
        }
        blocks.push_back(std::move(block));
      }
      results_first(blocks);
      if (blocks.empty()) {
        turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(l));
        continue;
      }
      turn.blocks = std::move(blocks);
    } else if (turn.role == Role::Assistant) {
      const auto ids = call_ids(turn);
      if (!ids.empty()) {
        const bool next_is_user = l + 1 < turns.size() && turns[l + 1].role == Role::User;
        std::set<std::string, std::less<>> answered;
        if (next_is_user) {
          for (const auto& block : turns[l + 1].blocks)
            if (const auto* result = block.get<ToolResultBlock>()) answered.insert(result->tool_use_id);
        }
        std::vector<ContentBlock> missing;
        for (const auto& id : ids) {
          if (answered.count(id)) continue;
          ToolResultBlock result;
          result.tool_use_id = id;
          result.content = ToolResultContent{std::string(kNotRun)};
          result.is_error = true;
          missing.emplace_back(std::move(result));
        }
        if (!missing.empty()) {
          if (!next_is_user) {
            turns.insert(turns.begin() + static_cast<std::ptrdiff_t>(l + 1),
                         Turn{Role::User, std::move(missing)});
          } else {
            auto& next = turns[l + 1].blocks;
            next.insert(next.begin(), std::make_move_iterator(missing.begin()),
                        std::make_move_iterator(missing.end()));
            results_first(next);
          }
        }
      }
    }
    ++l;
  }
}

// The mark goes on the last block that takes one.
void mark_end(Turn& turn) {
  for (auto it = turn.blocks.rbegin(); it != turn.blocks.rend(); ++it)
    if (it->set_cache_control(CacheControl::ephemeral())) return;
}

void place_cache_marks(std::vector<Turn>& turns) {
  if (turns.empty()) return;
  mark_end(turns.back());
  for (std::size_t i = turns.size(); i-- > 0;) {
    if (turns[i].role != Role::Assistant) continue;
    if (i > 0 && turns[i - 1].role == Role::User && !turns[i - 1].blocks.empty()) mark_end(turns[i - 1]);
    return;
  }
}

// One record per message of the log.
struct Said {
  std::size_t index;  // position in the log
  std::size_t epoch;  // prunes before it
  const Entry::Message* message;
  bool has_images;
  bool has_thinking;
};

// Whether each message's thinking blocks go back in the last view: only where everything before
// the message reads the same in its own view (its epoch) and in the last one, images and thinking
// alike.
//
// Two views read a message the same when both send its images or both prune them, and both keep
// or both drop its thinking. A message with images in epoch e is pruned in exactly the views
// after e, so it sets the views up to e apart from those after it; thinking never sets views
// apart that were alike until then (all views alike with the message's own keep it, all others
// drop it). Views therefore stay alike in runs, cut only after an epoch in which a message had
// images; and as epochs only grow along the log, a message's own epoch and the last one part
// exactly when an earlier message of its own epoch had images, unless its epoch is the last.
std::vector<bool> thinking_kept(const std::vector<Said>& said, std::size_t last_epoch) {
  std::vector<bool> kept(said.size(), false);
  std::size_t epoch = 0;
  bool images_in_epoch = false;
  for (std::size_t m = 0; m < said.size(); ++m) {
    const Said& s = said[m];
    if (s.epoch != epoch) {
      epoch = s.epoch;
      images_in_epoch = false;
    }
    kept[m] = s.has_thinking && (s.epoch == last_epoch || !images_in_epoch);
    images_in_epoch = images_in_epoch || s.has_images;
  }
  return kept;
}

std::uint64_t ceil_sides(std::uint64_t side) { return (side + kTokenSide - 1) / kTokenSide; }

// Position just after the last prune; 0 when there is none.
std::size_t after_last_prune(const std::vector<Entry>& entries) {
  for (std::size_t i = entries.size(); i-- > 0;)
    if (entries[i].get<Entry::Prune>()) return i + 1;
  return 0;
}

}  // namespace

std::string placeholder(std::string_view note) {
  if (note.empty())
    return "[An earlier render of the photo was here; removed to keep the conversation short.]";
  return "[An earlier render of the photo (" + std::string(note) +
         ") was here; removed to keep the conversation short.]";
}

ContentBlock resolve(const ContentBlock& block, bool after_last_prune, const Lookup& lookup) {
  if (const auto* file = image_file(block)) {
    if (after_last_prune && lookup) {
      if (auto bytes = lookup(*file)) return ContentBlock::image_base64("image/jpeg", *bytes);
    }
    const auto& v = block.get<UnknownBlock>()->value;
    auto note = v.find("note");
    const bool has_note = note != v.end() && note->is_string();
    return ContentBlock(TextBlock{placeholder(has_note ? note->get_ref<const std::string&>() : std::string()),
                                  std::nullopt, {}});
  }
  if (const auto* inner = result_blocks(block)) {
    const auto& result = *block.get<ToolResultBlock>();
    ToolResultBlock copy;
    copy.tool_use_id = result.tool_use_id;
    std::vector<ContentBlock> blocks;
    blocks.reserve(inner->size());
    for (const auto& b : *inner) blocks.push_back(resolve(b, after_last_prune, lookup));
    copy.content = ToolResultContent{std::move(blocks)};
    copy.is_error = result.is_error;
    copy.cache_control = result.cache_control;
    copy.extra = result.extra;
    return ContentBlock(std::move(copy));
  }
  return block;
}

std::vector<Message> build(const std::vector<Entry>& entries, const Lookup& lookup) {
  std::vector<std::size_t> prunes;
  std::vector<Said> said;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].get<Entry::Prune>()) {
      prunes.push_back(i);
    } else if (const auto* m = entries[i].get<Entry::Message>()) {
      const bool thinking = std::any_of(m->content.begin(), m->content.end(), is_thinking);
      said.push_back(Said{i, prunes.size(), m, holds_image(m->content), thinking});
    }
  }
  const std::size_t last_prune = prunes.empty() ? 0 : prunes.back();
  const std::vector<bool> keep_thinking = thinking_kept(said, prunes.size());

  std::vector<Turn> turns;
  turns.reserve(said.size() + 1);
  for (std::size_t m = 0; m < said.size(); ++m) {
    const Said& s = said[m];
    const bool after = s.index >= last_prune;
    std::vector<ContentBlock> blocks;
    blocks.reserve(s.message->content.size());
    for (const auto& block : s.message->content) {
      if (!keep_thinking[m] && s.has_thinking && is_thinking(block)) continue;
      blocks.push_back(resolve(block, after, lookup));
    }
    if (blocks.empty()) continue;
    if (!turns.empty() && turns.back().role == s.message->role) {
      auto& last = turns.back().blocks;
      last.insert(last.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    } else {
      turns.push_back(Turn{s.message->role, std::move(blocks)});
    }
  }

  pair_tool_calls(turns);
  place_cache_marks(turns);

  std::vector<Message> messages;
  messages.reserve(turns.size());
  for (auto& turn : turns)
    messages.push_back(Message{turn.role, anthropic::types::MessageContent{std::move(turn.blocks)}});
  return messages;
}

std::uint64_t image_tokens(const log::ImageRef& ref) {
  return ceil_sides(ref.width) * ceil_sides(ref.height);
}

std::uint64_t block_image_tokens(const std::vector<ContentBlock>& blocks) {
  std::uint64_t total = 0;
  for (const auto& block : blocks) {
    if (auto ref = log::as_image_ref(block)) total += image_tokens(*ref);
    if (const auto* inner = result_blocks(block)) total += block_image_tokens(*inner);
  }
  return total;
}

std::uint64_t kept_image_tokens(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (std::size_t i = after_last_prune(entries); i < entries.size(); ++i)
    if (const auto* m = entries[i].get<Entry::Message>()) total += block_image_tokens(m->content);
  return total;
}

bool kept_at_next_turn(const std::vector<Entry>& entries, std::string_view file) {
  for (std::size_t i = after_last_prune(entries); i < entries.size(); ++i)
    if (const auto* m = entries[i].get<Entry::Message>(); m && holds_image_file(m->content, file))
      return true;
  return false;
}

}  // namespace velmo_core::agent::context
