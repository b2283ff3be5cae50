// The update manifest: where it is, fetching it with a small strict client of its own, reading
// the newest version for a platform out of it, and comparing versions.
//
// The manifest is one JSON object; only "mac" -> "version" ("X.Y.Z") is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmo_api_client::updates {

// VELMO_UPDATE_MANIFEST when set and not blank, else {web}/download/latest.json.
std::string manifest_url(std::string_view web_base);
std::string manifest_url_from(std::string_view web_base, const std::optional<std::string>& override_url);

// The stripped "X.Y.Z" version the manifest gives for the platform (nothing when it has no entry
// for it), or the manifest's error text.
velmo::Result<std::optional<std::string>, std::string> parse_manifest_for(std::string_view bytes,
                                                                         std::string_view platform);
velmo::Result<std::optional<std::string>, std::string> parse_manifest(std::string_view bytes);

// True only when both are versions and the candidate is higher.
bool is_newer(std::string_view base, std::string_view candidate);

}  // namespace velmo_api_client::updates
