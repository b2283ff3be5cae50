#include "velmo_window/creator.h"

#include <utility>

#include "velmo_ui/worker.h"

namespace velmo_window {
namespace {

// The window before the chat is in it: an empty frame on the theme's background, drawn whenever
// something asks for one. It holds the agent worker, whose updates it takes every frame and lets
// go until the chat application reads them; dropping it when the window closes stops the worker.
class EmptyWindow : public native::Application {
 public:
  explicit EmptyWindow(velmo_ui::worker::Worker worker) : worker_(std::move(worker)) {}

  void update(native::Frame&) override {
    while (worker_.try_update()) {
    }
  }

 private:
  velmo_ui::worker::Worker worker_;
};

}  // namespace

std::unique_ptr<native::Application> create(Settled& settled, native::CreationContext& context) {
  // Still to come here: the update checker before the worker, then the account worker, the
  // dock's start and the chat application, each given context.repaint.
  velmo_ui::worker::WorkerConfig config;
  config.data_dir = settled.data_dir;
  config.agent.client = settled.client_info;
  config.agent.model = settled.model;
  config.agent.effort = settled.effort;
  config.support_dir = settled.support_dir;
  config.runtime = settled.net;
  auto worker = velmo_ui::worker::Worker::spawn(settled.bridge, settled.client, std::move(config), context.repaint);
  return std::make_unique<EmptyWindow>(std::move(worker));
}

}  // namespace velmo_window
