#include "velmo_ui/dock/x11/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/ui/xvfb.h"
#include "velmo_ui/dock/x11/lightroom.h"
#include "velmo_ui/dock/x11/server.h"
#include "velmo_ui/dock/x11/window.h"
#include "velmo_ui/dock/x11/xlib.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

namespace velmo_ui::dock::x11 {
namespace {

TEST(Screen, TurnsRootPixelsIntoDockPointsAndBack) {
  struct Case {
    const char* name;
    Screen screen;
    geometry::Rect root;
    geometry::Rect dock;
  };
  const Case cases[] = {
      {"plain", {{0, 0}, 1}, {100, 80, 900, 700}, {100, 80, 900, 700}},
      {"plain, primary monitor to the right", {{1280, 0}, 1}, {100, 80, 900, 700},
       {-1180, 80, 900, 700}},
      {"192 dpi", {{0, 0}, 2}, {200, 160, 1800, 1400}, {100, 80, 900, 700}},
      {"192 dpi, primary monitor below", {{0, 1000}, 2}, {200, 160, 680, 1400},
       {100, -420, 340, 700}},
      {"120 dpi", {{0, 0}, 1.25}, {125, 100, 425, 375}, {100, 80, 340, 300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.screen.to_dock(c.root), c.dock) << c.name;
    EXPECT_EQ(c.screen.to_root(c.dock), c.root) << c.name;
    EXPECT_EQ(c.screen.to_dock(geometry::Point{c.root.x, c.root.y}),
              (geometry::Point{c.dock.x, c.dock.y}))
        << c.name;
  }
}

// The chat window's control and the tracker's reads on an X display at 192 dpi (no window
// manager: the window stands where it is put): the dock hears points, X gets pixels.
TEST(Screen, AtTwiceTheDensityTheDockSpeaksPointsAndXPixels) {
  if (velmo::testing::ui::Xvfb::program().empty()) GTEST_SKIP() << "Xvfb is not installed";
  auto xvfb = velmo::testing::ui::Xvfb::start(1600, 1000);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
  const std::string display = (*xvfb)->display();
  auto x = xlib::Connection::open(display, false);
  ASSERT_TRUE(x);
  ::Display* d = x->get();
  const std::string resources = "Xft.dpi:\t192\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
  XSync(d, False);

  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_EQ(glfwInit(), GLFW_TRUE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* glfw = glfwCreateWindow(200, 100, "chat", nullptr, nullptr);
  ASSERT_NE(glfw, nullptr);
  {
    auto chat = window::X11Window::from_glfw(glfw);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->screen().scale, 2);
    const ::Window handle = glfwGetX11Window(glfw);
    // The window's requests go out on the toolkit's connection and are read back here through
    // another: X orders the requests of one connection only, so the toolkit's are seen through
    // once X has carried out all of them.
    auto pixels = [&] {
      XSync(glfwGetX11Display(), False);
      return xlib::geometry(d, handle).value_or(xlib::Geometry{}).client;
    };

    // Docked: the frame goes to X doubled and reads back as it was given.
    chat->set_docked(true);
    chat->set_frame({450, 40, 340, 310});
    EXPECT_EQ(pixels(), (geometry::Rect{900, 80, 680, 620}));
    EXPECT_EQ(chat->frame(), (geometry::Rect{450, 40, 340, 310}));
    // The collapsed tab: 16 points wide.
    chat->set_frame({774, 48, 16, 64});
    EXPECT_EQ(pixels(), (geometry::Rect{1548, 96, 32, 128}));

    // Free: at least 320 × 300 points of content, which X is told in pixels too.
    chat->set_docked(false);
    chat->set_frame({10, 20, 100, 100});
    EXPECT_EQ(pixels(), (geometry::Rect{20, 40, 640, 600}));
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, handle, hints, &supplied));
    EXPECT_TRUE(hints->flags & PMinSize);
    EXPECT_EQ(hints->min_width, 640);
    EXPECT_EQ(hints->min_height, 600);
    XFree(hints);

    // The display and the pointer, in points.
    const auto displays = chat->displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].frame, (geometry::Rect{0, 0, 800, 500}));
    XWarpPointer(d, xlib::kNone, DefaultRootWindow(d), 0, 0, 0, 0, 301, 200);
    XSync(d, False);
    EXPECT_EQ(chat->pointer(), (geometry::Point{150.5, 100}));

    // Lightroom's window as the tracker reads it.
    const ::Window lightroom =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 160, 1800, 1400, 0, 0, 0);
    auto server = tracker::XServer::open(display, std::string(kLightroomClass),
                                         [glfw] { return Screen::of(glfw); });
    ASSERT_TRUE(server);
    XSync(d, False);
    const auto seen = server->window(lightroom);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->frame, (geometry::Rect{100, 80, 900, 700}));
    XDestroyWindow(d, lightroom);
  }
  glfwDestroyWindow(glfw);
  glfwTerminate();
}

}  // namespace
}  // namespace velmo_ui::dock::x11
