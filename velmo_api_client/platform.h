// What the window needs of the computer it runs on: running a program without a shell, the
// computer's name for a new device, and the opener of web pages that the sign-in and the
// window's links use.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmo_api_client::platform {

// How a program ended.
struct Exit {
  int status = 0;      // as waitpid reports it
  std::string output;  // its standard output when captured (at most 1 MiB kept)

  // It exited with status 0.
  bool ok() const;
  // "exit status: {n}", "signal: {n}", or "status {raw}".
  std::string describe() const;
};

enum class Output { Discard, Capture };

// Runs the program (a path; argv[0] is the program itself) with the arguments as they are, no
// shell involved, standard input and error on /dev/null, and waits for it to end. The system's
// reason when it cannot be started or waited for.
velmo::Result<Exit, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                     Output output);

}  // namespace velmo_api_client::platform

namespace velmo_api_client::device {

// Opens an address; success or the failure's text. The window passes open_in_browser; tests
// pass a recorder.
using Opener = std::function<velmo::Result<void, std::string>(const std::string& url)>;

// How long an opener waits for its launcher. A browser without a desktop of its own to hand the
// page to runs in the launcher's foreground until it is closed: a launcher still running by then
// has opened the page.
inline constexpr std::chrono::milliseconds kLauncherWait{1000};

// Checks the address (https, or http on this computer) and opens it in the default browser with
// xdg-open, the address its only argument (no shell), waiting for the program at most
// kLauncherWait.
velmo::Result<void, std::string> open_in_browser(const std::string& url);
// The program part: runs program with the address as its only argument, output discarded, and
// waits for its end at most `wait` (none: however long it takes). "{program}: {reason}" when it
// cannot start, "{program} exited with {status}" when it fails within the wait. A program still
// running after the wait has succeeded; it is reaped when it ends, without anyone waiting for it.
velmo::Result<void, std::string> run_opener(
    const std::string& program, const std::string& url,
    std::optional<std::chrono::milliseconds> wait = kLauncherWait);

// The computer's name for a new device: the host name, else what /bin/hostname prints.
std::optional<std::string> device_name();
// What a program prints on standard output, trimmed; nothing when it cannot be started, fails,
// prints invalid UTF-8 or only white space. Its standard error is discarded.
std::optional<std::string> unix_device_name(const std::string& program,
                                            const std::vector<std::string>& args);

}  // namespace velmo_api_client::device
