// The web app's host name as the texts name it: the host of the build's web address
// (VELMO_DEFAULT_WEB).
#pragma once

#include <string>

#include "velmo_api_client/defaults.h"

namespace velmo_ui::view {

inline std::string host() { return std::string(velmo_api_client::defaults::web_host()); }

}  // namespace velmo_ui::view
