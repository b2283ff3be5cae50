#include "testing/lightroom/frames.h"

// Xlib's own request machinery: the damage extension's client library is not installed, so its
// two requests are written here from the protocol's description.
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>

namespace velmo::testing {
namespace {

// The server's damage report, as far as the counter needs it: whether more rectangles of the same
// report follow.
Bool wire_to_event(Display* d, XEvent* out, xEvent* wire) {
  const auto* e = reinterpret_cast<const xDamageNotifyEvent*>(wire);
  out->xclient.type = e->type & 0x7F;
  out->xclient.serial = _XSetLastRequestRead(d, reinterpret_cast<xGenericReply*>(wire));
  out->xclient.send_event = (e->type & 0x80) != 0;
  out->xclient.display = d;
  out->xclient.window = e->drawable;
  out->xclient.data.l[0] = (e->level & DamageNotifyMore) != 0;
  return True;
}

}  // namespace

std::unique_ptr<FrameCounter> FrameCounter::watch(const std::string& display, unsigned long window) {
  // Named as Xlib's request macros expect.
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return nullptr;
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(dpy, "DAMAGE", &opcode, &event, &error)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  XESetWireToEvent(dpy, event + XDamageNotify, wire_to_event);

  LockDisplay(dpy);
  xDamageQueryVersionReq* version = nullptr;
  GetReq(DamageQueryVersion, version);
  version->reqType = static_cast<CARD8>(opcode);
  version->damageReqType = X_DamageQueryVersion;
  version->majorVersion = 1;
  version->minorVersion = 1;
  xDamageQueryVersionReply reply;
  const bool known = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue) != 0;
  if (known) {
    // Every rectangle drawn into the window is reported as it is drawn.
    xDamageCreateReq* create = nullptr;
    GetReq(DamageCreate, create);
    create->reqType = static_cast<CARD8>(opcode);
    create->damageReqType = X_DamageCreate;
    create->damage = static_cast<CARD32>(XAllocID(dpy));
    create->drawable = static_cast<CARD32>(window);
    create->level = XDamageReportRawRectangles;
  }
  UnlockDisplay(dpy);
  SyncHandle();
  XSync(dpy, False);
  if (!known) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  std::unique_ptr<FrameCounter> counter(new FrameCounter(dpy));
  counter->event_ = event + XDamageNotify;
  return counter;
}

FrameCounter::~FrameCounter() { XCloseDisplay(static_cast<Display*>(display_)); }

long FrameCounter::count() {
  auto* d = static_cast<Display*>(display_);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == event_ && e.xclient.data.l[0] == 0) ++frames_;
  }
  return frames_;
}

}  // namespace velmo::testing
