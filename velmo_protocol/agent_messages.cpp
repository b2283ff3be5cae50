/*
 * Writes one agent-messages request as a compact JSON object through the shared writer. Required
 * members come first, optional ones only when set, and extra comes last. Messages, content blocks
 * and the client identity are handed to their own writers.
 */
#include "velmo_protocol/agent_messages.h"

namespace velmo_protocol {

void write_json(velmo::json::Writer& w, const AgentMessagesRequest& r) {
  w.begin_object();
  w.member("protocol", static_cast<std::uint64_t>(r.protocol));
  w.key("client");
  write_json(w, r.client);
  w.member("tools_version", static_cast<std::uint64_t>(r.tools_version));
  w.member("session_id", r.session_id);
  if (r.photo_id) w.member("photo_id", *r.photo_id);
  if (r.call_id) w.member("call_id", r.call_id->to_string());
  w.key("messages");
  anthropic::types::write_messages(w, r.messages);
  // An empty system_extra is left out instead of being written as [].
  if (!r.system_extra.empty()) {
    w.key("system_extra");
    w.begin_array();
    for (const auto& b : r.system_extra) b.write(w);
    w.end_array();
  }
  if (r.model) w.member("model", *r.model);
  if (r.effort) w.member("effort", std::string(r.effort->name()));
  if (r.thinking_display) w.member("thinking_display", std::string(r.thinking_display->name()));
  // Only an object extra adds members, and nlohmann iterates objects in ascending key order. Any
  // other kind of value adds nothing.
  if (r.extra.is_object()) {
    for (auto it = r.extra.begin(); it != r.extra.end(); ++it) w.member(it.key(), it.value());
  }
  w.end_object();
}

}  // namespace velmo_protocol
