// Xlib, its atoms and utilities, and GLFW's X11 handles, without Xlib's macros that are plain
// words (None, Above, Below, Bool, Status, Success, Always...): those would rewrite any name of
// ours spelled the same in every file built after them. The sources that talk to X include this
// header, after their other headers, and never Xlib's own (but xlib.cpp, built on its own, which
// includes Xlib's internals just before it); the values they need of those macros are the
// constants below.
#pragma once

#include <GLFW/glfw3.h>
#ifndef GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_X11
#endif
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo_ui::dock::x11::xlib {

// No window, atom or pixmap.
inline constexpr XID kNone = None;
// A request that went well.
inline constexpr int kSuccess = Success;
// The detail of a restack: above or below the sibling.
inline constexpr int kAbove = Above;
inline constexpr int kBelow = Below;
// Xlib's truth value, as its callbacks take and return it.
using XBool = Bool;

}  // namespace velmo_ui::dock::x11::xlib

#undef None
#undef Above
#undef Below
#undef Opposite
#undef Always
#undef Bool
#undef Status
#undef Success
#undef Complex
#undef Convex
#undef Nonconvex
#undef Expose
#undef Unsorted
