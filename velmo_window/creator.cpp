#include "velmo_window/creator.h"

namespace velmo_window {
namespace {

// The window before the chat is in it: an empty frame on the theme's background, drawn whenever
// something asks for one.
class EmptyWindow : public native::Application {
 public:
  void update(native::Frame&) override {}
};

}  // namespace

std::unique_ptr<native::Application> create(Settled&, native::CreationContext&) {
  // The background threads (update checker, agent worker, account worker), the dock's start
  // and the chat application are built here from `settled`, each given context.repaint.
  return std::make_unique<EmptyWindow>();
}

}  // namespace velmo_window
