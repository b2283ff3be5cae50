#include "velmo_window/creator.h"

#include <GLFW/glfw3.h>

#include <utility>

#include "velmo_api_client/platform.h"
#include "velmo_ui/app.h"
#include "velmo_ui/dock/start.h"
#include "velmo_ui/instance.h"
#include "velmo_ui/updates.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/textures.h"
#include "velmo_ui/worker.h"

namespace velmo_window {
namespace {

// The window's focus as GLFW reports it.
class GlfwHost : public velmo_ui::app::Host {
 public:
  explicit GlfwHost(GLFWwindow* window) : window_(window) {}
  bool focused() override { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE; }
  void focus() override { glfwFocusWindow(window_); }

 private:
  GLFWwindow* window_;
};

// The chat application in the native loop, with the dock's timers and the window's cursors.
class ChatWindow : public native::Application {
 public:
  ChatWindow(std::optional<velmo_ui::dock::Dock> dock, std::unique_ptr<velmo_ui::app::Threads> threads,
             std::optional<std::int64_t> open_photo, std::optional<std::string> support,
             GLFWwindow* window)
      : dock_(std::move(dock)),
        app_(std::move(threads), open_photo, dock_ ? dock_->controller() : nullptr, std::move(support),
             std::make_unique<GlfwHost>(window),
             velmo_ui::view::Textures(std::make_shared<velmo_ui::view::GlTextureMaker>())),
        cursors_(window) {}

  void update(native::Frame& frame) override {
    if (auto next = app_.update()) frame.repaint_after(*next);
    if (app_.view_changed()) frame.view_changed();
    cursors_.apply();
    if (dock_) dock_->keep_unsaved();
  }

  // The dock's timers and the tracker's events, between frames: a frame only when they changed
  // what the view shows.
  bool wake() override {
    if (!dock_) return false;
    dock_->run(clock().now());
    return app_.dock_changed();
  }

  // Until the dock's next timer.
  std::optional<double> wait_seconds() override {
    if (!dock_) return std::nullopt;
    return dock_->wait_seconds(clock().now());
  }

  void on_exit() override { app_.on_exit(); }

 private:
  static velmo::Clock& clock() { return velmo::system_clock(); }

  // Declared first, so dropped last: the application holds the controller too.
  std::optional<velmo_ui::dock::Dock> dock_;
  velmo_ui::app::App app_;
  velmo_ui::view::GlfwCursors cursors_;
};

}  // namespace

std::unique_ptr<native::Application> create(Settled& settled, native::CreationContext& context) {
  const native::Repaint repaint = context.repaint;
  const std::function<void()> notify = [repaint] { repaint(); };

  std::optional<velmo_ui::updates::UpdateChecker> updates;
  if (velmo_ui::updates::enabled()) {
    updates.emplace(velmo_ui::updates::UpdateChecker::spawn(settled.connection.web,
                                                             settled.net->runtime(), notify));
  }

  velmo_ui::worker::WorkerConfig config;
  config.data_dir = settled.data_dir;
  config.agent.client = settled.client_info;
  config.agent.model = settled.model;
  config.agent.effort = settled.effort;
  config.support_dir = settled.support_dir;
  config.runtime = settled.net;
  auto worker = velmo_ui::worker::Worker::spawn(settled.bridge, settled.client, std::move(config), notify);

  velmo_ui::account::AccountSetup setup{settled.connection, settled.client_info, std::nullopt,
                                        settled.client, velmo_api_client::device::open_in_browser,
                                        settled.net->runtime()};
  if (settled.support_dir)
    setup.settings_path = velmo_ui::instance::support_file(*settled.support_dir, "server.json");
  auto account = velmo_ui::account::AccountWorker::spawn(std::move(setup), notify);

  // The dock wakes the loop for its events and its repaints; whether a frame follows is the
  // application's to say once the dock has run (ChatWindow::wake).
  auto dock = velmo_ui::dock::start(context.window, settled.support_dir, [repaint] { repaint.wake(); });
  return std::make_unique<ChatWindow>(
      std::move(dock), velmo_ui::app::threads(std::move(worker), std::move(account), std::move(updates)),
      settled.open_photo, settled.support_dir, context.window);
}

}  // namespace velmo_window
