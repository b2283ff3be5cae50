// The conversation sent to the model, rebuilt from the session log's entries before every call:
// which stored images go as images and which as a short text after a prune, which thinking
// blocks may go back, tool calls paired with their results, and the two prompt-cache marks.
// Also the image-token counts with which a turn decides when images leave the conversation.
// Everything here is a pure function of the entries and the stored images.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anthropic/types.h"
#include "velmo_core/agent/log.h"

namespace velmo_core::agent::context {

using anthropic::types::ContentBlock;
using anthropic::types::Message;

// The bytes of a stored image by its relative name; none when they cannot be had.
using Lookup = std::function<std::optional<std::string>(std::string_view file)>;

// The result given in place of a tool call that has none.
inline constexpr std::string_view kNotRun = "This tool call was not run.";

// The text that stands in for an image that left the conversation (or cannot be read).
std::string placeholder(std::string_view note);

// The list of messages for the model from the log's entries, in the view after the last prune.
std::vector<Message> build(const std::vector<log::Entry>& entries, const Lookup& lookup);

// One block as it is sent: a stored image as the image itself when it comes after the last prune
// and its bytes can be had, else as its placeholder; a tool result with its content resolved the
// same way; any other block unchanged.
ContentBlock resolve(const ContentBlock& block, bool after_last_prune, const Lookup& lookup);

// The tokens of the stored images among the blocks, tool results' content included: per image
// ceil(width / 28) × ceil(height / 28).
std::uint64_t block_image_tokens(const std::vector<ContentBlock>& blocks);
std::uint64_t image_tokens(const log::ImageRef& ref);

// The image tokens that the next request sends as images: those of messages after the last prune.
std::uint64_t kept_image_tokens(const std::vector<log::Entry>& entries);

// Whether the next request still sends the stored image of that name as an image.
bool kept_at_next_turn(const std::vector<log::Entry>& entries, std::string_view file);

}  // namespace velmo_core::agent::context
