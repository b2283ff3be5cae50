// The window's account: the one service client that every call of the window shares.
#pragma once

#include <memory>
#include <shared_mutex>

#include "velmo_api_client/client.h"

namespace velmo_ui::account {

// The replaceable shared service client. Every call takes a copy at its start, so a sign-in or a
// sign-out that installs another client changes the calls that start afterwards and none under
// way. Copies of this handle share the one client; any thread may use them.
class SharedClient {
 public:
  explicit SharedClient(velmo_api_client::Client client);

  // A copy of the client as it is now.
  velmo_api_client::Client current() const;
  // Installs another client for the calls that start from now on.
  void replace(velmo_api_client::Client client);

 private:
  struct State {
    explicit State(velmo_api_client::Client c) : client(std::move(c)) {}
    mutable std::shared_mutex lock;
    velmo_api_client::Client client;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velmo_ui::account
