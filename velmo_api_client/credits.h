// Reading an out-of-credits refusal, and the tests on an error's text with which the window
// sorts failures.
#pragma once

#include <optional>
#include <string_view>

#include "anthropic/error.h"
#include "velmo_protocol/protocol.h"

namespace velmo_api_client {

// The details of a 402 "insufficient_credits" answer; nothing for any other error.
std::optional<velmo_protocol::InsufficientCredits> insufficient_credits(const anthropic::error::Error& e);

bool says_unauthorized(std::string_view text);          // "HTTP 401 "
bool says_insufficient_credits(std::string_view text);  // "HTTP 402 insufficient_credits"
bool says_unsupported_client(std::string_view text);    // "HTTP 400 unsupported_client:"

}  // namespace velmo_api_client
