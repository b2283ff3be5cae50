// Records shared with the Velmo service: the calling program's identity, call identifiers and
// the details of an out-of-credits refusal.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/uuid.h"

namespace velmo_protocol {

// The identity of the calling program, sent in request bodies and as the "x-velmo-client" header.
struct ClientInfo {
  std::string name;
  std::string version;
  nlohmann::json extra = nlohmann::json::object();  // further members, written after the two

  // "name/version"; extra is not part of it.
  std::string header() const;
};

// {"name", "version", then extra's members in ascending key order}.
void write_json(velmo::json::Writer& w, const ClientInfo& client);

// A fresh random version-4 UUID for one model call; its resends keep it.
velmo::uuid::Uuid new_call_id();

// What the service said when it refused a call for lack of credits.
struct InsufficientCredits {
  std::int64_t balance_micro_credits = 0;
  std::string top_up_url;
  nlohmann::json details = nlohmann::json::object();  // the error's other details

  bool operator==(const InsufficientCredits& o) const {
    return balance_micro_credits == o.balance_micro_credits && top_up_url == o.top_up_url &&
           details == o.details;
  }
};

}  // namespace velmo_protocol
