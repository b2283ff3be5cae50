// lightroom-standin [--no-panel] [X Y W H]: a stand-in for Lightroom Classic's windows on X11, for
// the dock to follow in tests and by hand. It shows a main window of Lightroom's class at the
// given place (100 80 900 700 when none is given) and a right-hand panel over it, a separate
// utility window that follows the main window as Lightroom's panels do; with --no-panel the main
// window alone, as a Lightroom that draws its panels inside its window shows itself. It prints
// "ready MAIN PANEL" (PANEL 0x0 without one) once they are shown and runs until it is killed or
// its main window is closed. Like any program of the desktop it
// measures in points of the desktop's scale (Xft.dpi / 96): at 192 dpi every size is doubled.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/lightroom/lightroom_window.h"

namespace {

// In points.
constexpr int kPanelWidth = 240;  // a side column: at least 120 wide, at most half the window
constexpr int kPanelTop = 40;     // below the window's top bar
constexpr int kPanelBottom = 40;  // above its filmstrip

// Pixels per point: the desktop's Xft.dpi over 96, as toolkits read it; 1 without one.
double g_scale = 1;

int px(int points) { return int(std::lround(points * g_scale)); }

double desktop_scale(Display* d) {
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return 1;
  double scale = 1;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    const double dpi = std::atof(value.addr);
    if (dpi > 0) scale = dpi / 96;
  }
  XrmDestroyDatabase(db);
  return scale;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

void set_atom_property(Display* d, Window w, const char* name, const char* value) {
  Atom a = atom(d, value);
  XChangeProperty(d, w, atom(d, name), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&a), 1);
}


// Where the panel goes for the main window's client area: against its right edge.
void place_panel(Display* d, Window main, Window panel) {
  if (!panel) return;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, main, &a)) return;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(d, main, a.root, 0, 0, &x, &y, &child);
  const int h = a.height - px(kPanelTop) - px(kPanelBottom);
  if (h < 1) return;
  XMoveResizeWindow(d, panel, x + a.width - px(kPanelWidth), y + px(kPanelTop),
                    unsigned(px(kPanelWidth)), unsigned(h));
}

void draw(Display* d, Window w, GC gc, const char* text) {
  XSetForeground(d, gc, 0xd0d0d0);
  XDrawString(d, w, gc, 16, 24, text, int(std::strlen(text)));
}

}  // namespace

int main(int argc, char** argv) {
  int x = 100;
  int y = 80;
  int w = 900;
  int h = 700;
  const bool with_panel = !(argc > 1 && std::strcmp(argv[1], "--no-panel") == 0);
  if (!with_panel) {
    --argc;
    ++argv;
  }
  if (argc == 5) {
    x = std::atoi(argv[1]);
    y = std::atoi(argv[2]);
    w = std::atoi(argv[3]);
    h = std::atoi(argv[4]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: lightroom-standin [--no-panel] [X Y W H]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "lightroom-standin: cannot open the display\n");
    return 1;
  }

  g_scale = desktop_scale(d);
  x = px(x);
  y = px(y);
  w = px(w);
  h = px(h);
  Window main =
      velmo::testing::make_lightroom_window(d, x, y, w, h, 0x2b2b2b, "Lightroom Classic", getpid());
  Window panel = 0;
  if (with_panel) {
    panel = velmo::testing::make_lightroom_window(d, x + w - px(kPanelWidth), y + px(kPanelTop),
                                                  px(kPanelWidth), h - px(kPanelTop) - px(kPanelBottom),
                                                  0x3c3c3c, "Develop", getpid());
    set_atom_property(d, panel, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
    XSetTransientForHint(d, panel, main);
    // No frame on the panel: flags MWM_HINTS_DECORATIONS, decorations none.
    long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(d, panel, atom(d, "_MOTIF_WM_HINTS"), atom(d, "_MOTIF_WM_HINTS"), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  }

  XMapWindow(d, main);
  if (panel) XMapWindow(d, panel);
  GC gc = XCreateGC(d, main, 0, nullptr);
  const Atom wm_delete = atom(d, "WM_DELETE_WINDOW");
  bool main_mapped = false;
  bool panel_mapped = !panel;
  bool ready = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) {
          draw(d, e.xexpose.window, gc, e.xexpose.window == main ? "Lightroom Classic (stand-in)"
                                                                  : "Develop");
        }
        break;
      case MapNotify:
        if (e.xmap.window == main) main_mapped = true;
        if (e.xmap.window == panel) panel_mapped = true;
        place_panel(d, main, panel);
        break;
      case UnmapNotify:
        if (e.xunmap.window == main) main_mapped = false;
        break;
      case ConfigureNotify:
        if (e.xconfigure.window == main) place_panel(d, main, panel);
        break;
      case ClientMessage:
        if (e.xclient.window == main && Atom(e.xclient.data.l[0]) == wm_delete) {
          XCloseDisplay(d);
          return 0;
        }
        break;
      default:
        break;
    }
    if (!ready && main_mapped && panel_mapped) {
      ready = true;
      std::printf("ready 0x%lx 0x%lx\n", main, panel);
      std::fflush(stdout);
    }
    XFlush(d);
  }
}
