/*
 * Splits an absolute address, with libcurl's URL parser accepting any scheme, into the parts the
 * origin and redirect comparisons use. The unique_ptr frees the parser handle on every return.
 */
#include "velmo_api_client/address.h"

#include <memory>

#include <curl/curl.h>

#include "base/text.h"

namespace velmo_api_client {

std::optional<AddressParts> address_parts(std::string_view text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto get = [&](CURLUPart part, unsigned flags, std::string& out) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, flags) != CURLUE_OK || !v) return false;
    out = v;
    curl_free(v);
    return true;
  };
  AddressParts p;
  if (!get(CURLUPART_SCHEME, 0, p.scheme) || !get(CURLUPART_HOST, 0, p.host)) return std::nullopt;
  if (p.host.empty()) return std::nullopt;
  get(CURLUPART_PORT, CURLU_DEFAULT_PORT, p.port);
  // A missing or empty path becomes "/", so a bare origin compares equal to the same origin
  // followed by "/".
  if (!get(CURLUPART_PATH, 0, p.path) || p.path.empty()) p.path.assign(1, '/');
  std::string ignored;
  // An empty query or fragment ("?" or "#" alone) counts as present too.
  p.query = get(CURLUPART_QUERY, 0, ignored) || s.find('?') != std::string::npos;
  p.fragment = get(CURLUPART_FRAGMENT, 0, ignored) || s.find('#') != std::string::npos;
  p.scheme = velmo::text::to_lower(p.scheme);
  p.host = velmo::text::to_lower(p.host);
  return p;
}

}  // namespace velmo_api_client
