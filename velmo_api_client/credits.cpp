/*
 * Turns a 402 "insufficient_credits" API error into an InsufficientCredits record, and offers
 * substring tests that sort an error's text by status and kind.
 */
#include "velmo_api_client/credits.h"

#include "velmo_api_client/defaults.h"

namespace velmo_api_client {

std::optional<velmo_protocol::InsufficientCredits> insufficient_credits(const anthropic::error::Error& e) {
  const auto* api = e.api();
  if (!api || api->status != 402 || api->kind != "insufficient_credits") return std::nullopt;
  velmo_protocol::InsufficientCredits out;
  // A details value that is not an object is read as an empty one, so every lookup below misses.
  const nlohmann::json& details = api->details.is_object() ? api->details : nlohmann::json::object();
  if (auto b = details.find("balance_micro_credits"); b != details.end()) {
    // A signed integer is taken as is, and an unsigned one only if it fits in int64;
    // 10000000000000000000, 2.5 or "5" leave the balance untouched.
    if (b->is_number_integer() && !b->is_number_unsigned()) {
      out.balance_micro_credits = b->get<std::int64_t>();
    } else if (b->is_number_unsigned() &&
               b->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out.balance_micro_credits = static_cast<std::int64_t>(b->get<std::uint64_t>());
    }
  }
  out.top_up_url = std::string(defaults::WEB) + "/account";
  if (auto u = details.find("top_up_url"); u != details.end() && u->is_string()) {
    const auto& url = u->get_ref<const std::string&>();
    if (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) out.top_up_url = url;
  }
  out.details = nlohmann::json::object();
  for (auto it = details.begin(); it != details.end(); ++it) {
    if (it.key() != "balance_micro_credits" && it.key() != "top_up_url") out.details[it.key()] = it.value();
  }
  return out;
}

// The trailing space keeps "HTTP 4010" from matching.
bool says_unauthorized(std::string_view text) { return text.find("HTTP 401 ") != std::string_view::npos; }
bool says_insufficient_credits(std::string_view text) {
  return text.find("HTTP 402 insufficient_credits") != std::string_view::npos;
}
bool says_unsupported_client(std::string_view text) {
  return text.find("HTTP 400 unsupported_client:") != std::string_view::npos;
}

}  // namespace velmo_api_client
