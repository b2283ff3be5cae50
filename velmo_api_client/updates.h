// The update manifest: where it is, fetching it with a small strict client of its own, reading
// the newest version for a platform out of it, and comparing versions.
//
// The manifest is one JSON object; only "mac" -> "version" ("X.Y.Z") is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "base/cancel.h"
#include "base/result.h"
#include "velmo_api_client/transport.h"

namespace velmo_api_client::updates {

// VELMO_UPDATE_MANIFEST when set and not blank, else {web}/download/latest.json.
std::string manifest_url(std::string_view web_base);
std::string manifest_url_from(std::string_view web_base, const std::optional<std::string>& override_url);

// Fetches the manifest at manifest_url(web_base) with a client of its own (10 s to connect, 10 s
// for the whole request, at most two redirects, each to https or to the same origin, at most
// 65,536 bytes) and reads this platform's version. The error is one text. The runtime is the
// process's unless one is given.
velmo::Result<std::optional<std::string>, std::string> latest_for_this_platform(
    std::string_view web_base, std::shared_ptr<transport::Runtime> runtime = nullptr,
    const velmo::Cancel& cancel = velmo::Cancel::never());
// The same for a manifest address already settled.
velmo::Result<std::optional<std::string>, std::string> fetch_manifest(
    std::string_view manifest_address, std::shared_ptr<transport::Runtime> runtime = nullptr,
    const velmo::Cancel& cancel = velmo::Cancel::never());

// The largest manifest accepted.
inline constexpr std::size_t kMaxManifestBytes = 65536;

// The stripped "X.Y.Z" version the manifest gives for the platform (nothing when it has no entry
// for it), or the manifest's error text.
velmo::Result<std::optional<std::string>, std::string> parse_manifest_for(std::string_view bytes,
                                                                         std::string_view platform);
velmo::Result<std::optional<std::string>, std::string> parse_manifest(std::string_view bytes);

// True only when both are versions and the candidate is higher.
bool is_newer(std::string_view base, std::string_view candidate);

}  // namespace velmo_api_client::updates
