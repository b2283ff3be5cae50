// The whole life of the process velmo-window: the command line, the settings folder under the
// earlier name, the folders, the single-instance lock, the service connection, the bridge, an
// open request left by the plug-in, the network runtime, and the window until it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo_window {

// Runs the program with its arguments (without the program's own path); the exit status: 0 for
// --help, a second window and a normal run; 1 when the bridge, the network runtime or the window
// cannot be set up; 2 for a bad command line, stored settings or server address. A window that
// takes too long to let go once closed ends the process itself, with status 0 (end_process).
int main(std::vector<std::string> args);

// Ends the process at once with that status: standard output flushed (and, built with the address
// sanitizer, the leaks looked for), no exit handler run and no static object destroyed. The
// threads are never joined: one may still be in a call to the service, the plug-in or the X
// server, and tearing down what they use would wait for them or pull it from under them.
[[noreturn]] void end_process(int status);

// Takes the open request in the support folder and gives its photo when the request is fresh at
// `now` (seconds since 1970); requests claimed by an earlier window that ended before reading
// them are removed first when stale.
std::optional<std::int64_t> take_fresh_request(const std::string& support_dir, double now);

}  // namespace velmo_window
