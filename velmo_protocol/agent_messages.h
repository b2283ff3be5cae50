// The body of one model call to the service's /v1/agent/messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "anthropic/types.h"
#include "base/json.h"
#include "velmo_protocol/protocol.h"

namespace velmo_protocol {

struct AgentMessagesRequest {
  std::uint32_t protocol = 1;
  ClientInfo client;
  std::uint32_t tools_version = 2;
  std::string session_id;
  std::optional<std::string> photo_id;
  std::optional<velmo::uuid::Uuid> call_id;  // written as its lower-case hyphenated text
  std::vector<anthropic::types::Message> messages;
  std::vector<anthropic::types::ContentBlock> system_extra;
  std::optional<std::string> model;
  std::optional<anthropic::types::Effort> effort;
  std::optional<anthropic::types::ThinkingDisplay> thinking_display;
  nlohmann::json extra = nlohmann::json::object();  // further top-level keys, after the known ones
};

// The keys in the order of the record; the optional ones left out when absent (system_extra when
// empty), then extra's members in ascending key order.
void write_json(velmo::json::Writer& w, const AgentMessagesRequest& request);

}  // namespace velmo_protocol
