/*
 * Creates a plain, unmapped top-level window with the dock's Lightroom class as both its instance
 * and class name. It also sets the given title, a _NET_WM_PID property naming `pid`, and
 * user-specified position and size hints, so that a window manager keeps the place asked for.
 */
#include "testing/lightroom/lightroom_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "velmo_ui/dock/x11/lightroom.h"

namespace velmo::testing {

unsigned long make_lightroom_window(void* display, int x, int y, int w, int h, unsigned long background,
                                    const char* title, long pid) {
  Display* d = static_cast<Display*>(display);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, 0,
                                   background);
  const std::string klass(velmo_ui::dock::x11::kLightroomClass);
  // XClassHint takes non-const char pointers, so the instance name is a writable copy of the class
  // string.
  std::string instance = klass;
  XClassHint hint{instance.data(), const_cast<char*>(klass.c_str())};
  XSetClassHint(d, win, &hint);
  XStoreName(d, win, title);
  // Xlib takes format-32 property data as an array of longs, which is why `pid` is a long passed
  // by address.
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = x;
  size->y = y;
  size->width = w;
  size->height = h;
  XSetWMNormalHints(d, win, size);
  XFree(size);
  Atom protocols[] = {XInternAtom(d, "WM_DELETE_WINDOW", False)};
  XSetWMProtocols(d, win, protocols, 1);
  XSelectInput(d, win, ExposureMask | StructureNotifyMask);
  return win;
}

}  // namespace velmo::testing
