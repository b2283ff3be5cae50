/*
 * Starts and stops an Xvfb virtual display, and runs picture programs with an environment of our
 * choosing. Xvfb::program searches PATH for an executable Xvfb. start spawns it with -displayfd 1
 * and reads its standard output up to a newline to learn the display number. It then wraps the
 * pid, the pipe and ":N" in an Xvfb object, whose destructor sends SIGTERM and reaps the child.
 * run_program merges this process's environment with extra entries and runs the program under a
 * four-minute limit.
 */
#include "testing/ui/xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/spawn.h"

// The process environment that environment() copies.
extern char** environ;

namespace velmo::testing::ui {

namespace {

using velmo::testing::ErrorOutput;
using velmo::testing::Spawned;
using velmo::testing::spawn;

// The limit for each poll, not for the whole wait: several partial reads can together take longer.
constexpr int READY_TIMEOUT_MS = 20000;
// A picture program that has not ended by then hangs: a busy machine gives the sanitizers' build
// of one tens of seconds.
constexpr std::chrono::minutes PROGRAM_LIMIT{4};

// This process's environment, as "NAME=value" entries.
std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Reaps the child after SIGTERM, retrying waitpid when a signal interrupts it, so no zombie is
// left.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string Xvfb::program() {
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin and /bin are searched.
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // `<=` lets the last segment be checked: "/a:/b" tries "/a/Xvfb" then "/b/Xvfb", and the loop
  // ends when start passes the end.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

velmo::Result<std::unique_ptr<Xvfb>, std::string> Xvfb::start(int width, int height) {
  const std::string exe = program();
  if (exe.empty()) return velmo::Err(std::string("Xvfb is not installed"));
  // Xvfb finds a free display number itself and writes it to its standard output.
  const Spawned child = spawn({exe, "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset"},
                              environment(), ErrorOutput::silence);
  // A negative pid means the spawn itself failed.
  if (child.pid < 0) return velmo::Err("cannot start " + exe);

  // Xvfb writes the display number and a newline once it accepts connections.
  std::string number;
  pollfd p{child.out, POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    const int ready = poll(&p, 1, READY_TIMEOUT_MS);
    // A timeout (0) or a poll error ends the wait, and so does end of file below.
    if (ready <= 0) break;
    char buf[32];
    const ssize_t n = read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  // The pipe is closed and the child stopped, so a display that never reported is not left
  // running.
  if (number.find('\n') == std::string::npos) {
    close(child.out);
    stop(child.pid);
    return velmo::Err(std::string("Xvfb did not report a display"));
  }
  // Keeps the text before the newline: "99\n" gives ":99".
  number.resize(number.find('\n'));
  return std::unique_ptr<Xvfb>(new Xvfb(child.pid, child.out, ":" + number));
}

Xvfb::~Xvfb() {
  stop(pid_);
  close(out_);
}

velmo::testing::Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  velmo::testing::Environment env;
  std::vector<std::string> entries = environment();
  // Extra entries come last, so in the map below they overwrite any inherited value of the same
  // name.
  entries.insert(entries.end(), extra_env.begin(), extra_env.end());  // the later one holds
  for (const std::string& entry : entries) {
    const auto eq = entry.find('=');
    // Entries without '=' are skipped.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return velmo::testing::run(argv, env, PROGRAM_LIMIT);
}

}  // namespace velmo::testing::ui
