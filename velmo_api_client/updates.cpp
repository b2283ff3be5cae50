/*
 * Works out the update manifest's address, downloads it and reads one platform's version from it.
 * manifest_url takes the environment override or falls back to the web page's default address.
 * fetch_manifest checks the address and opens a GET through a transport runtime. Its redirect
 * policy writes its reason into a local string that is read once open returns. The result is
 * checked for refusal, status, announced length and body size before parse_manifest_for reads the
 * JSON. Every failure comes back as a single text, prefixed with the checked URL once the address
 * has passed check_url.
 */
#include "velmo_api_client/updates.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"
#include "velmo_api_client/address.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/device.h"
#include "velmo_protocol/version.h"

namespace velmo_api_client::updates {

using velmo::Err;

// An override that is not valid UTF-8 is dropped, so the default address is used exactly as when
// the variable is unset.
std::string manifest_url(std::string_view web_base) {
  std::optional<std::string> override_url;
  if (const char* v = std::getenv("VELMO_UPDATE_MANIFEST"); v && velmo::text::is_valid_utf8(v))
    override_url = v;
  return manifest_url_from(web_base, override_url);
}

std::string manifest_url_from(std::string_view web_base,
                              const std::optional<std::string>& override_url) {
  // An override that trims to nothing, such as " \t", is ignored, so a blank variable still yields
  // the default page rather than an empty address.
  if (override_url) {
    auto t = velmo::text::trim(*override_url);
    if (!t.empty()) return std::string(t);
  }
  return device::web_page(web_base, "/download/latest.json");
}

velmo::Result<std::optional<std::string>, std::string> latest_for_this_platform(
    std::string_view web_base, std::shared_ptr<transport::Runtime> runtime, const velmo::Cancel& cancel) {
  return fetch_manifest(manifest_url(web_base), std::move(runtime), cancel);
}

velmo::Result<std::optional<std::string>, std::string> fetch_manifest(
    std::string_view manifest_address, std::shared_ptr<transport::Runtime> runtime,
    const velmo::Cancel& cancel) {
  using namespace std::chrono_literals;
  auto checked = check_url(manifest_address);
  if (!checked) return Err(checked.error().to_string());
  const std::string url = checked->text();
  auto origin = address_parts(url);

  // At most two redirects; a target that is not https must keep the manifest's origin.
  std::string refusal;
  // Besides returning false, the policy records a specific reason in refusal. An http target
  // passes only when both addresses parse and share the manifest's origin, so an unparsable target
  // is always refused.
  transport::RedirectPolicy policy = [&](const std::vector<std::string>& earlier,
                                         const std::string& next) {
    std::string reason;
    if (earlier.size() > 2) {
      reason = "too many redirects";
    } else {
      auto target = address_parts(next);
      bool https = target && target->scheme == "https";
      if (!https && !(target && origin && target->same_origin(*origin)))
        reason = "a redirect to an address that is not https://";
    }
    if (reason.empty()) return true;
    refusal = "error following redirect for url (" + next + "): " + reason;
    return false;
  };

  transport::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.emplace_back("accept", "application/json");
  req.connect_timeout = 10s;
  req.overall_timeout = 10s;
  req.max_body = kMaxManifestBytes;
  // Both a null argument and no current runtime end here, before any request is built into a
  // transfer.
  if (!runtime) runtime = transport::Runtime::current();
  if (!runtime) return Err(url + ": the network runtime is not running");

  std::unique_ptr<transport::Transfer> transfer;
  auto opened = runtime->open(std::move(req), &policy, std::nullopt, cancel, transfer);
  // An empty result from open means the cancel fired; the three Wait values below are the
  // transfer's own outcomes.
  if (!opened) return Err(url + ": cancelled");
  switch (*opened) {
    case transport::Wait::Ready:
      break;
    case transport::Wait::TimedOut:
      return Err(url + ": operation timed out");
    case transport::Wait::Failed:
      return Err(url + ": " + transfer->failure().message);
  }
  // When open reports Ready but the policy turned a hop down, the recorded reason is returned
  // instead of judging the status.
  if (!refusal.empty()) return Err(url + ": " + refusal);
  const auto status = transfer->head().status;
  if (status < 200 || status > 299) return Err(url + ": HTTP " + std::to_string(status));
  // Rejects an oversized body before reading it. The header counts only when it is all digits
  // after trimming. More than 18 digits is refused without calling stoull, which keeps the
  // conversion in range: a 20-digit value is refused on length alone. A non-numeric header is
  // ignored.
  if (const std::string* length = transport::find_header(transfer->head().headers, "content-length")) {
    auto announced = velmo::text::trim(*length);
    bool digits = !announced.empty();
    for (char c : announced) digits = digits && c >= '0' && c <= '9';
    if (digits && (announced.size() > 18 || std::stoull(std::string(announced)) > kMaxManifestBytes))
      return Err(url + ": the manifest is too large");
  }
  std::string body;
  auto read = transfer->read_all(body, std::nullopt, cancel);
  if (!read) return Err(url + ": cancelled");
  switch (*read) {
    case transport::Wait::Ready:
      break;
    case transport::Wait::TimedOut:
      return Err(url + ": operation timed out");
    case transport::Wait::Failed: {
      auto failure = transfer->failure();
      if (failure.kind == transport::Failure::Kind::TooLarge) return Err(url + ": the manifest is too large");
      return Err(url + ": " + failure.message);
    }
  }
  // Checked again after reading, since the body need not have announced a length.
  if (body.size() > kMaxManifestBytes) return Err(url + ": the manifest is too large");
  auto version = parse_manifest(body);
  if (!version) return Err(url + ": " + version.error());
  return std::move(*version);
}

velmo::Result<std::optional<std::string>, std::string> parse_manifest_for(
    std::string_view bytes, std::string_view platform) {
  auto parsed = velmo::json::parse(bytes, velmo::json::Repeated::Refuse);
  if (!parsed) return Err("not a manifest: " + parsed.error());
  const auto& doc = *parsed;
  // The mac object is required whatever platform is asked for. A body holding only a linux entry
  // is not a manifest at all.
  if (!doc.is_object() || !doc.contains("mac") || !doc["mac"].is_object())
    return Err(std::string("not a manifest: no mac object"));
  auto entry = doc.find(std::string(platform));
  // A platform missing from a valid manifest is success with no version, not an error.
  if (entry == doc.end()) return std::optional<std::string>{};
  const nlohmann::json* version = nullptr;
  if (entry->is_object()) {
    auto v = entry->find("version");
    if (v != entry->end()) version = &*v;
  }
  if (!version || !version->is_string())
    return Err("the manifest has no " + std::string(platform) + ".version");
  std::string stripped(velmo::text::trim(version->get_ref<const std::string&>()));
  // Only digits and dots pass this scan, so "1.2.3-beta" is refused before parse_version sees it.
  // Trimming above lets " 1.2.3 " through as "1.2.3". An all-blank version fails because plain
  // starts false for an empty string.
  bool plain = !stripped.empty();
  for (char c : stripped)
    if (c != '.' && (c < '0' || c > '9')) plain = false;
  // The debug quoting shows control characters escaped, so a version holding a newline appears as
  // "1.2.\n3" in the error.
  if (!plain || !velmo_protocol::parse_version(stripped))
    return Err(std::string(platform) + ".version " + velmo::quote::debug(stripped) +
               " is not X.Y.Z");
  return std::optional<std::string>(std::move(stripped));
}

velmo::Result<std::optional<std::string>, std::string> parse_manifest(std::string_view bytes) {
  return parse_manifest_for(bytes, "mac");
}

// An unparsable side gives false rather than counting as older. Versions are compared parsed, so
// 0.10.0 is newer than 0.9.2 although it sorts lower as text.
bool is_newer(std::string_view base, std::string_view candidate) {
  auto b = velmo_protocol::parse_version(base);
  auto c = velmo_protocol::parse_version(candidate);
  return b && c && *c > *b;
}

}  // namespace velmo_api_client::updates
