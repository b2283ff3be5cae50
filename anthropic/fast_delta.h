// A fast reader for the one event that makes up almost all of a stream:
// {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":"..."}} and its
// input_json, thinking and signature siblings. It accepts only what the general reader
// (StreamEvent::read_any) would read to the very same event: exactly these members, once each,
// strings without surrogate escapes, text already known to be valid UTF-8. On anything else it
// gives up and the general reader decides.
#pragma once

#include <optional>
#include <string_view>

#include "anthropic/stream.h"

namespace anthropic::stream {

// The event, or nothing when the data is not such a delta in a form this reader takes. The data
// must be valid UTF-8.
std::optional<StreamEvent> read_fast_delta(std::string_view data);

// Whether every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace anthropic::stream
