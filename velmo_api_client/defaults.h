// The built-in addresses of Velmo's service, in one place: the API server the window talks to
// when nothing else names one, and the web app where devices sign in and accounts are managed.
// Each is a build setting (VELMO_DEFAULT_SERVER, VELMO_DEFAULT_WEB); several texts shown to the
// photographer name the web app's host, and they all take it from here.
#pragma once

#include <string_view>

namespace velmo_api_client::defaults {

// The API server's base address (the development build's default is the loopback server).
std::string_view server();
// The web app's base address, "https://" and its host.
std::string_view web();
// The host of web(), as the texts name it ("could not be reached", the out-of-credits page).
std::string_view web_host();

}  // namespace velmo_api_client::defaults
