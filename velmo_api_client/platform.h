// What the window needs of the computer it runs on: running a program without a shell, the
// computer's name for a new device, and the opener of web pages that the sign-in and the
// window's links use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
// shell involved, standard input and error on /dev/null and no other descriptor of this process,
// and waits for it to end. The system's reason when it cannot be started or waited for.
velmo::Result<Exit, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                     Output output);

}  // namespace velmo_api_client::platform

namespace velmo_api_client::device {

// A launcher that was still running when its opener stopped waiting for it: how its end is
// learnt. Copies share the one launcher.
class Running {
  struct State;

 public:
  // How a launcher ended: success (exit status 0), or "{program} exited with {status}".
  using End = velmo::Result<void, std::string>;

  // A launcher's end to come, and the function that tells it (the first call counts). The
  // opener's reaping thread holds that function; a test may hold it in a launcher's place.
  static std::pair<Running, std::function<void(End)>> make();

  // While a Watch is kept, the end is told to its listener once. Dropping it makes sure the
  // listener is not called afterwards: a call under way on another thread is waited for, so it
  // must not be dropped while holding a lock that the listener takes.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { release(); }

   private:
    friend class Running;
    void release();
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Tells the end to `listener`, on this thread at once when the launcher has already ended,
  // else on the thread that learns the end, for as long as the watch is kept. One watch at a
  // time: a later one takes the place of an earlier one.
  [[nodiscard]] Watch when_ended(std::function<void(const End&)> listener) const;

 private:
  explicit Running(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// What an opener did with a page: its launcher ended with success, or still ran when the opener
// stopped waiting for it, which counts as opened until it says otherwise.
struct Opened {
  std::optional<Running> still_running;
};

// Opens an address: what was done, or the failure's text. The window passes open_in_browser;
// tests pass a recorder.
using Opener = std::function<velmo::Result<Opened, std::string>(const std::string& url)>;

// How long an opener waits for its launcher. A browser without a desktop of its own to hand the
// page to runs in the launcher's foreground until it is closed: a launcher still running by then
// has opened the page, as far as anyone can tell so soon, and is watched until it ends.
inline constexpr std::chrono::milliseconds kLauncherWait{1000};

// Checks the address (https, or http on this computer) and opens it in the default browser with
// xdg-open, the address its only argument (no shell), waiting for the program at most
// kLauncherWait.
velmo::Result<Opened, std::string> open_in_browser(const std::string& url);
// The program part: runs program with the address as its only argument, output discarded, and
// waits for its end at most `wait` (none: however long it takes). "{program}: {reason}" when it
// cannot start, "{program} exited with {status}" when it fails within the wait. A program still
// running after the wait has succeeded for now: it is reaped when it ends, without anyone waiting
// for it, and `still_running` tells how it ended.
velmo::Result<Opened, std::string> run_opener(
    const std::string& program, const std::string& url,
    std::optional<std::chrono::milliseconds> wait = kLauncherWait);

// The computer's name for a new device: the host name, else what /bin/hostname prints.
std::optional<std::string> device_name();
// What a program prints on standard output, trimmed; nothing when it cannot be started, fails,
// prints invalid UTF-8 or only white space. Its standard error is discarded.
std::optional<std::string> unix_device_name(const std::string& program,
                                            const std::vector<std::string>& args);

}  // namespace velmo_api_client::device
