#include "velmo_api_client/updates.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"
#include "velmo_api_client/device.h"
#include "velmo_protocol/version.h"

namespace velmo_api_client::updates {

using velmo::Err;

std::string manifest_url(std::string_view web_base) {
  std::optional<std::string> override_url;
  if (const char* v = std::getenv("VELMO_UPDATE_MANIFEST"); v && velmo::text::is_valid_utf8(v))
    override_url = v;
  return manifest_url_from(web_base, override_url);
}

std::string manifest_url_from(std::string_view web_base,
                              const std::optional<std::string>& override_url) {
  if (override_url) {
    auto t = velmo::text::trim(*override_url);
    if (!t.empty()) return std::string(t);
  }
  return device::web_page(web_base, "/download/latest.json");
}

velmo::Result<std::optional<std::string>, std::string> parse_manifest_for(
    std::string_view bytes, std::string_view platform) {
  auto parsed = velmo::json::parse(bytes);
  if (!parsed) return Err("not a manifest: " + parsed.error());
  const auto& doc = *parsed;
  if (!doc.is_object() || !doc.contains("mac") || !doc["mac"].is_object())
    return Err(std::string("not a manifest: no mac object"));
  auto entry = doc.find(std::string(platform));
  if (entry == doc.end()) return std::optional<std::string>{};
  const nlohmann::json* version = nullptr;
  if (entry->is_object()) {
    auto v = entry->find("version");
    if (v != entry->end()) version = &*v;
  }
  if (!version || !version->is_string())
    return Err("the manifest has no " + std::string(platform) + ".version");
  std::string stripped(velmo::text::trim(version->get_ref<const std::string&>()));
  bool plain = !stripped.empty();
  for (char c : stripped)
    if (c != '.' && (c < '0' || c > '9')) plain = false;
  if (!plain || !velmo_protocol::parse_version(stripped))
    return Err(std::string(platform) + ".version " + velmo::quote::debug(stripped) +
               " is not X.Y.Z");
  return std::optional<std::string>(std::move(stripped));
}

velmo::Result<std::optional<std::string>, std::string> parse_manifest(std::string_view bytes) {
  return parse_manifest_for(bytes, "mac");
}

bool is_newer(std::string_view base, std::string_view candidate) {
  auto b = velmo_protocol::parse_version(base);
  auto c = velmo_protocol::parse_version(candidate);
  return b && c && *c > *b;
}

}  // namespace velmo_api_client::updates
