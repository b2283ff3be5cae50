#include "velmo_api_client/defaults.h"

#ifndef VELMO_DEFAULT_SERVER
#define VELMO_DEFAULT_SERVER "http://127.0.0.1:8787"
#endif
#ifndef VELMO_DEFAULT_WEB
#define VELMO_DEFAULT_WEB "https://velmo.app"
#endif

namespace velmo_api_client::defaults {

std::string_view server() { return VELMO_DEFAULT_SERVER; }

std::string_view web() { return VELMO_DEFAULT_WEB; }

std::string_view web_host() {
  std::string_view w = web();
  if (auto p = w.find("://"); p != std::string_view::npos) w.remove_prefix(p + 3);
  return w.substr(0, w.find_first_of("/?#:"));
}

}  // namespace velmo_api_client::defaults
