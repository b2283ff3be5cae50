// Linked into every test program: no library a test program loads is unloaded before it ends.
//
// The leak check at a program's end calls a block lost when nothing still loaded points at it.
// A library that is unloaded before then takes its own pointers with it, and a block it still
// held is reported as lost, under no module's name. The software GL driver keeps blocks so, and
// the windowing library unloads it as a window closes: whether a test that drew a window passes
// would rest on what the machine's driver keeps. Every library stays loaded instead (dlclose
// does nothing), so what the check reports is a block that nothing points at, ours or a
// library's.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept { return 0; }
