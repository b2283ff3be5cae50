// The parts of an absolute address that the sign-in links and the manifest's redirects are
// judged by: scheme and host lower-cased, the port (the scheme's default when none is written),
// the path, and whether a query or a fragment is present.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo_api_client {

struct AddressParts {
  std::string scheme, host, port, path;
  bool query = false, fragment = false;

  bool same_origin(const AddressParts& o) const {
    return scheme == o.scheme && host == o.host && port == o.port;
  }
};

// Nothing when the text is no absolute address with a host.
std::optional<AddressParts> address_parts(std::string_view text);

}  // namespace velmo_api_client
