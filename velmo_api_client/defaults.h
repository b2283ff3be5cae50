// The built-in service addresses, used when neither the command line, the environment nor the
// stored settings name one. Kept in one place: several texts name the web host. Each is a build
// setting (the CMake cache entries VELMO_DEFAULT_SERVER and VELMO_DEFAULT_WEB).
#pragma once

#include <string_view>

#ifndef VELMO_DEFAULT_SERVER
#define VELMO_DEFAULT_SERVER "https://api.velmo.app"
#endif
#ifndef VELMO_DEFAULT_WEB
#define VELMO_DEFAULT_WEB "https://velmo.app"
#endif

namespace velmo_api_client::defaults {

// The API server.
inline constexpr const char* SERVER = VELMO_DEFAULT_SERVER;
// The web host (sign-in, account pages, update manifest).
inline constexpr const char* WEB = VELMO_DEFAULT_WEB;

// The host of WEB, as the texts name it ("velmo.app could not be reached").
constexpr std::string_view web_host() {
  std::string_view w = WEB;
  if (auto p = w.find("://"); p != std::string_view::npos) w.remove_prefix(p + 3);
  return w.substr(0, w.find_first_of("/?#:"));
}

}  // namespace velmo_api_client::defaults
