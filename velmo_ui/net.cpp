/*
 * Initialises the transport globally, starts a two-thread runtime named "net", installs it as
 * current, and wraps it in a shared Net.
 */
#include "velmo_ui/net.h"

namespace velmo_ui::net {

velmo::Result<std::shared_ptr<Net>, std::string> Net::create() {
  velmo_api_client::transport::global_init();
  auto rt = velmo_api_client::transport::Runtime::start(2, "net");
  if (!rt) return velmo::Err(std::move(rt).error());
  velmo_api_client::transport::Runtime::install(*rt);
  return std::shared_ptr<Net>(new Net(std::move(*rt)));
}

}  // namespace velmo_ui::net
