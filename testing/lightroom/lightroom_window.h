// A window of Lightroom Classic's class, as the stand-in shows its windows and as the desktop
// tests make theirs: the class the dock looks for, a title, the process it names and the place it
// asks for.
#pragma once

namespace velmo::testing {

// Makes the window on the connection (an Xlib Display), not shown yet, naming process `pid` in
// _NET_WM_PID; its id. The window manager may close it (WM_DELETE_WINDOW), and its structure
// events and exposures are selected on the connection.
unsigned long make_lightroom_window(void* display, int x, int y, int w, int h, unsigned long background,
                                    const char* title, long pid);

}  // namespace velmo::testing
