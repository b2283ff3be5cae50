/*
 * Starts child processes for tests and collects their output. spawn runs a program with
 * posix_spawnp: stdin comes from /dev/null, stdout goes to a pipe, and stderr is handled as
 * ErrorOutput says. Child takes both pipes, makes them nonblocking and keeps what they carry: pump
 * polls and drains them, wait reaps the process and returns its Outcome once it has exited and
 * both pipes are closed. run joins start and wait, giving -3 when the program cannot start and -2
 * when the limit passes; in that case the Child's destructor kills the process.
 */
#include "testing/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmo::testing {
namespace {

// Returns pointers into `strings`, ending with the null entry exec expects. They stay valid only
// while `strings` lives unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              ErrorOutput err, const std::string& folder) {
  int out[2];
  int errs[2] = {-1, -1};
  // O_CLOEXEC keeps these pipe ends out of other spawned programs; dup2 onto 1 and 2 in the child
  // gives descriptors without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (err == ErrorOutput::collect && ::pipe2(errs, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // silence sends stderr to /dev/null and collect to a pipe; any other value leaves the child with
  // the parent's stderr.
  if (err == ErrorOutput::silence)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (err == ErrorOutput::collect) posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  // Copies, because pointers needs strings it can hand out as mutable char*.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = env;
  const std::vector<char*> argp = pointers(args);
  const std::vector<char*> envp = pointers(envs);
  Spawned child;
  const int rc = posix_spawnp(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (errs[1] >= 0) ::close(errs[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (errs[0] >= 0) ::close(errs[0]);
    return {};
  }
  child.out = out[0];
  child.err = errs[0];
  return child;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads everything that is there now. It returns true while the pipe is open but empty, and false
// at end of file or on error, after closing the pipe and setting fd to -1. This needs a
// nonblocking fd, or read would block.
bool drain(int& fd, std::string& into) {
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ::close(fd);
    fd = -1;
    return false;
  }
}

}  // namespace

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv, const Environment& env,
                                    const std::string& folder) {
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  const Spawned child = spawn(argv, envs, ErrorOutput::collect, folder);
  if (child.pid < 0) return nullptr;
  ::fcntl(child.out, F_SETFL, O_NONBLOCK);
  ::fcntl(child.err, F_SETFL, O_NONBLOCK);
  return std::unique_ptr<Child>(new Child(child.pid, child.out, child.err));
}

// A child that was never reaped is killed and waited for, so it does not go on running or linger.
Child::~Child() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::pump(int ms) {
  // Both pipes closed: a short sleep stands in for poll, so that wait's loop does not spin.
  if (out_fd_ < 0 && err_fd_ < 0) {
    ::usleep(2000);
    return false;
  }
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  ::poll(fds, 2, ms);
  const bool a = drain(out_fd_, out_);
  const bool b = drain(err_fd_, err_);
  return a || b;
}

// Exit with a code gives that code, and any other end gives -1. It returns only when the process
// has exited and both pipes are closed, so output written just before the exit is kept.
std::optional<Outcome> Child::wait(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    const bool open = pump(10);
    if (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // What it wrote does not say that a signal ended it: the signal goes after it.
        if (WIFSIGNALED(status))
          err_ += std::string("[ended by signal ") + std::to_string(WTERMSIG(status)) + ": " +
                  ::strsignal(WTERMSIG(status)) + "]\n";
      }
    }
    if (status_ && !open) return Outcome{*status_, out_, err_};
    if (Clock::now() >= until) return std::nullopt;
  }
}

// Returns false once both pipes are closed or the limit passes, unless the text came with the last
// read.
bool Child::wait_for_err(std::string_view text, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (err_.find(text) != std::string::npos) return true;
    if (!pump(10) || Clock::now() >= until) return err_.find(text) != std::string::npos;
  }
}

Outcome run(const std::vector<std::string>& argv, const Environment& env,
            std::chrono::milliseconds limit) {
  auto child = Child::start(argv, env);
  // -3: the program could not be started at all.
  if (!child) return Outcome{-3, {}, "cannot start " + argv.front()};
  if (auto done = child->wait(limit)) return *done;
  // -2: the limit passed; only the stderr gathered so far is returned.
  return Outcome{-2, {}, child->err()};
}

}  // namespace velmo::testing
