/*
 * Gives the client identity its header text and JSON form, and makes call ids from random UUIDs.
 */
#include "velmo_protocol/protocol.h"

namespace velmo_protocol {

std::string ClientInfo::header() const { return name + "/" + version; }

void write_json(velmo::json::Writer& w, const ClientInfo& client) {
  w.begin_object();
  w.member("name", client.name);
  w.member("version", client.version);
  // Extra members follow name and version; an extra that is not an object adds nothing.
  if (client.extra.is_object()) {
    for (auto it = client.extra.begin(); it != client.extra.end(); ++it) w.member(it.key(), it.value());
  }
  w.end_object();
}

velmo::uuid::Uuid new_call_id() { return velmo::uuid::Uuid::random(); }

}  // namespace velmo_protocol
