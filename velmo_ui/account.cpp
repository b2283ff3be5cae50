#include "velmo_ui/account.h"

#include <mutex>

namespace velmo_ui::account {

SharedClient::SharedClient(velmo_api_client::Client client)
    : state_(std::make_shared<State>(std::move(client))) {}

velmo_api_client::Client SharedClient::current() const {
  std::shared_lock<std::shared_mutex> read(state_->lock);
  return state_->client;
}

void SharedClient::replace(velmo_api_client::Client client) {
  std::unique_lock<std::shared_mutex> write(state_->lock);
  state_->client = std::move(client);
}

}  // namespace velmo_ui::account
