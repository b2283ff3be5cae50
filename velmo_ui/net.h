// The program's one network runtime: two threads named "net" driving libcurl's multi interface,
// on which every call to the service runs. Made once at start-up and shared.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "velmo_api_client/transport.h"

namespace velmo_ui::net {

class Net {
 public:
  // Starts the two "net" threads and makes the runtime the one the service client uses.
  // Fails with the system's message.
  static velmo::Result<std::shared_ptr<Net>, std::string> create();

  const std::shared_ptr<velmo_api_client::transport::Runtime>& runtime() const { return runtime_; }

 private:
  explicit Net(std::shared_ptr<velmo_api_client::transport::Runtime> rt) : runtime_(std::move(rt)) {}
  std::shared_ptr<velmo_api_client::transport::Runtime> runtime_;
};

}  // namespace velmo_ui::net
