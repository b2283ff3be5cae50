#include "testing/ui/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo::testing::ui {

namespace {

// The fd number Xvfb writes its display number to.
constexpr int DISPLAY_FD = 3;
constexpr int READY_TIMEOUT_MS = 20000;

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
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
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return velmo::Err(std::string("pipe: ") + std::strerror(errno));

  std::vector<std::string> args = {exe,         "-displayfd", std::to_string(DISPLAY_FD),
                                   "-screen",   "0",          std::to_string(width) + "x" +
                                                                  std::to_string(height) + "x24",
                                   "-nolisten", "tcp",        "-noreset"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], DISPLAY_FD);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  std::vector<char*> argv = argv_of(args);
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return velmo::Err("cannot start " + exe + ": " + std::strerror(rc));
  }

  // Xvfb writes the display number and a newline once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    const int ready = poll(&p, 1, READY_TIMEOUT_MS);
    if (ready <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    stop(pid);
    return velmo::Err(std::string("Xvfb did not report a display"));
  }
  number.resize(number.find('\n'));
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() { stop(pid_); }

velmo::Result<int, std::string> run_program(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& extra_env) {
  std::vector<std::string> all_args = {program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : extra_env) {
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv = argv_of(all_args);
  std::vector<char*> envp = argv_of(env_strings);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return velmo::Err("cannot start " + program + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return velmo::Err(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return velmo::Err(program + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace velmo::testing::ui
