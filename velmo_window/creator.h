// The window's creator: called once by the toolkit, on the main thread, when the window has been
// made; it builds the application from what start-up has settled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "anthropic/types.h"
#include "velmo_api_client/settings.h"
#include "velmo_core/bridge.h"
#include "velmo_protocol/protocol.h"
#include "velmo_ui/account.h"
#include "velmo_ui/net.h"
#include "velmo_window/native.h"

namespace velmo_window {

// What start-up has settled, in the order it settles it.
struct Settled {
  velmo_protocol::ClientInfo client_info;
  std::optional<std::string> model;                  // none: the service chooses
  std::optional<anthropic::types::Effort> effort;    // none: the service chooses
  std::string data_dir;
  std::optional<std::string> support_dir;
  velmo_api_client::settings::Connection connection;
  velmo_ui::account::SharedClient client;
  velmo_core::bridge::Shared bridge;
  std::optional<std::int64_t> open_photo;
  std::shared_ptr<velmo_ui::net::Net> net;
};

// Builds the application for the window.
std::unique_ptr<native::Application> create(Settled& settled, native::CreationContext& context);

}  // namespace velmo_window
