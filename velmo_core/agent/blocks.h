// Small makers and readers of content blocks that the agent's files share.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "anthropic/types.h"
#include "velmo_core/agent/log.h"

namespace velmo_core::agent::session {

// A plain text block.
inline anthropic::types::ContentBlock text_block(std::string text) {
  return anthropic::types::TextBlock{std::move(text), std::nullopt, {}};
}

// The last image file a block names (a tool result may hold several), if any.
inline std::optional<std::string> last_file(const anthropic::types::ContentBlock& block) {
  auto files = log::image_files({block});
  if (files.empty()) return std::nullopt;
  return files.back();
}

}  // namespace velmo_core::agent::session
