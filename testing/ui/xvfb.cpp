#include "testing/ui/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/spawn.h"

extern char** environ;

namespace velmo::testing::ui {

namespace {

using velmo::testing::ErrorOutput;
using velmo::testing::Spawned;
using velmo::testing::spawn;

constexpr int READY_TIMEOUT_MS = 20000;

// This process's environment, as "NAME=value" entries.
std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string Xvfb::program() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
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
  if (child.pid < 0) return velmo::Err("cannot start " + exe);

  // Xvfb writes the display number and a newline once it accepts connections.
  std::string number;
  pollfd p{child.out, POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    const int ready = poll(&p, 1, READY_TIMEOUT_MS);
    if (ready <= 0) break;
    char buf[32];
    const ssize_t n = read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  if (number.find('\n') == std::string::npos) {
    close(child.out);
    stop(child.pid);
    return velmo::Err(std::string("Xvfb did not report a display"));
  }
  number.resize(number.find('\n'));
  return std::unique_ptr<Xvfb>(new Xvfb(child.pid, child.out, ":" + number));
}

Xvfb::~Xvfb() {
  stop(pid_);
  close(out_);
}

velmo::Result<int, std::string> run_program(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const std::string& entry : environment()) {
    bool replaced = false;
    for (const auto& extra : extra_env) {
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const Spawned child = spawn(argv, env, ErrorOutput::inherit);
  if (child.pid < 0) return velmo::Err("cannot start " + program);
  // Its output goes on to this process's.
  char buf[4096];
  for (;;) {
    const ssize_t n = read(child.out, buf, sizeof buf);
    if (n > 0) {
      std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(child.out);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return velmo::Err(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return velmo::Err(program + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace velmo::testing::ui
