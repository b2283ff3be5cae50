// The account records shared with the service: the answer of /v1/me, the one-time signed-in
// links of /v1/web-link, and the small helpers about the web app's pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "velmo_protocol/protocol.h"

namespace velmo_protocol {

// The device a token belongs to.
struct MeDevice {
  std::string id;
  std::string name;
  nlohmann::json extra = nlohmann::json::object();  // every other member, as it came

  bool operator==(const MeDevice&) const = default;
};

// The answer of GET /v1/me.
struct MeResponse {
  std::string principal;
  std::optional<std::string> email;
  std::optional<MeDevice> device;
  std::optional<std::string> plan;
  std::optional<std::int64_t> balance_micro_credits;
  std::optional<std::string> period_end;  // RFC 3339
  nlohmann::json extra = nlohmann::json::object();

  // Reads one JSON object: keys in any order, none twice, null meaning absent, unknown keys into
  // extra. The error is the reader's message.
  static velmo::Result<MeResponse, std::string> read(std::string_view text);
  static velmo::Result<MeResponse, std::string> from_json(const nlohmann::json& value);
  // Compact JSON: the known members in field order (absent ones left out), then extra.
  std::string to_json() const;

  bool operator==(const MeResponse&) const = default;
};

// The body of POST /v1/web-link.
struct WebLinkRequest {
  std::uint32_t protocol = 1;          // left out when 0
  std::optional<ClientInfo> client;    // left out when absent
  std::string path;                    // the page, beginning with exactly one "/"
  nlohmann::json extra = nlohmann::json::object();
};

// {"protocol", "client", "path", then extra's members in ascending key order}, compact.
void write_json(velmo::json::Writer& w, const WebLinkRequest& request);

// The answer of POST /v1/web-link.
struct WebLinkResponse {
  std::string url;              // the one-time link
  std::uint64_t expires_in = 0;  // seconds, as the service states it
  nlohmann::json extra = nlohmann::json::object();

  static velmo::Result<WebLinkResponse, std::string> read(std::string_view text);
  static velmo::Result<WebLinkResponse, std::string> from_json(const nlohmann::json& value);
  std::string to_json() const;

  bool operator==(const WebLinkResponse&) const = default;
};

// The pages a one-time link may open: exactly "/account", "/account/devices" and "/pricing".
bool is_web_link_path(std::string_view path);

// The host part of an address: after the first "://" (the whole text without one), cut before
// the first "/", "?" or "#", with a leading "www." dropped. A port or a user part stays.
std::string_view web_host(std::string_view url);

}  // namespace velmo_protocol
