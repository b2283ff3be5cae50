// The account side of the service client: what the signed-in account holds (/v1/me), one-time
// signed-in links to the web app's pages (/v1/web-link), and opening such a page in the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/result.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/device.h"
#include "velmo_protocol/account.h"
#include "velmo_protocol/protocol.h"

namespace velmo_api_client {

// Client::me and Client::web_link are defined with this module.

// Reads a 2xx answer's body as the record R (which has `static Result<R, std::string>
// read(std::string_view)`): a failure while reading is the connection error, a body of another
// shape the unexpected-response error, both with the answer's request id.
template <class R>
velmo::Result<R, CallError> read_json(Response& response,
                                      const velmo::Cancel& cancel = velmo::Cancel::never());

}  // namespace velmo_api_client

namespace velmo_api_client::device {

// What open_web_page did.
struct OpenedPage {
  std::string page;                           // the plain page's address
  velmo::Result<Opened, std::string> opened;  // the opener's result
  std::optional<std::string> reason;          // why the signed link was not used, when tried
  bool signed_link = false;                   // whether the one-time link was opened
};

// Opens {web}/{path}: through a one-time signed-in link when the client holds a device token and
// the page allows one, else (or when that fails) the plain page. The opener is called once.
OpenedPage open_web_page(const std::optional<Client>& client, const velmo_protocol::ClientInfo& identity,
                         std::string_view web_base, std::string_view path, const Opener& opener);

}  // namespace velmo_api_client::device
