// The error wording: any failure text (the service's, the model client's, the bridge's, the
// editor's or the agent's own) turned into one plain sentence for the photographer, and the
// sentence of a turn that ran out of credits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmo_protocol/protocol.h"
#include "velmo_ui/state/account_words.h"

namespace velmo_ui::state {

// The plain sentence for a failure text; the raw text is shown only when nothing better is known.
std::string plain_error(std::string_view text);
// Whether a lower-cased failure text comes from the service.
bool from_the_server(std::string_view lowered);
// The HTTP status a lower-cased failure text names after its first "http ", if any.
std::optional<std::uint16_t> http_status(std::string_view lowered);
// The sentence of a turn refused for lack of credits. credits: the window's credits, given only
// when they came from the account check.
std::string out_of_credits(const velmo_protocol::InsufficientCredits& details,
                           const std::optional<Credits>& credits);

}  // namespace velmo_ui::state
