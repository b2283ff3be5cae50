// The built-in service addresses, used when neither the command line, the environment nor the
// stored settings name one. Kept in one place: several texts name the web host.
#pragma once

namespace velmo_api_client::defaults {

// The API server (the development default).
inline constexpr const char* SERVER = "http://127.0.0.1:8787";
// The web host (sign-in, account pages, update manifest).
inline constexpr const char* WEB = "https://velmo.app";

}  // namespace velmo_api_client::defaults
