#include "velmo_api_client/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/text.h"
#include "velmo_api_client/client.h"

extern char** environ;

namespace velmo_api_client::platform {

namespace {

// The most of a program's output that is kept.
constexpr std::size_t kMaxOutput = std::size_t(1) << 20;

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts the program with standard input and error on /dev/null and standard output on `out`
// (/dev/null when negative), and no other descriptor of this process: not a socket of the network
// runtime, which a browser left running by its launcher would hold open for as long as it runs.
// Its process id, or the system's reason.
velmo::Result<pid_t, std::string> start(const std::string& program,
                                        const std::vector<std::string>& args, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return velmo::Err(std::string(std::strerror(rc)));
  return pid;
}

}  // namespace

bool Exit::ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string Exit::describe() const {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

velmo::Result<Exit, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                     Output output) {
  const bool capture = output == Output::Capture;
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return velmo::Err(std::string(std::strerror(errno)));
  auto started = start(program, args, capture ? pipe_fds[1] : -1);
  if (capture) ::close(pipe_fds[1]);
  if (!started) {
    if (capture) ::close(pipe_fds[0]);
    return velmo::Err(std::move(started).error());
  }
  const pid_t pid = *started;

  Exit exit;
  if (capture) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::size_t room = kMaxOutput - exit.output.size();  // the rest is read and dropped
      exit.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    ::close(pipe_fds[0]);
  }
  exit.status = wait_for(pid);
  if (exit.status < 0) return velmo::Err(std::string(std::strerror(errno)));
  return exit;
}

}  // namespace velmo_api_client::platform

namespace velmo_api_client::device {

namespace {

// Waits for the program's end at most until the deadline, looking every few milliseconds; its
// status, none while it runs, or the system's reason.
velmo::Result<std::optional<int>, std::string> wait_until(pid_t pid,
                                                          velmo::Clock::Instant deadline) {
  velmo::Clock& clock = velmo::system_clock();  // the launcher runs in real time
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    if (r < 0 && errno != EINTR) return velmo::Err(std::string(std::strerror(errno)));
    const auto now = clock.now();
    if (now >= deadline) return std::optional<int>();
    clock.sleep(std::min<velmo::Clock::Duration>(deadline - now, std::chrono::milliseconds(5)));
  }
}

// How the program ended, from the status that waiting for it gave (negative: the wait failed, and
// errno says why).
Running::End ended(const std::string& program, int status) {
  if (status < 0) return velmo::Err(program + ": " + std::strerror(errno));
  const platform::Exit exit{status, {}};
  if (exit.ok()) return {};
  return velmo::Err(program + " exited with " + exit.describe());
}

// Leaves the program to a thread of its own that reaps it when it ends and tells how it ended.
// Without a thread to spare it stays unreaped until this process ends, and its end is never told.
Running reap_later(const std::string& program, pid_t pid) {
  auto [running, tell] = Running::make();
  try {
    std::thread([program, pid, tell = std::move(tell)] {
      pthread_setname_np(pthread_self(), "page opener");
      tell(ended(program, platform::wait_for(pid)));
    }).detach();
  } catch (const std::system_error&) {
  }
  return running;
}

}  // namespace

struct Running::State {
  std::mutex lock;  // held while the listener is called
  std::optional<End> end;
  std::function<void(const End&)> listener;
  std::uint64_t watch = 0;  // the watch whose listener is kept
};

std::pair<Running, std::function<void(Running::End)>> Running::make() {
  auto state = std::make_shared<State>();
  auto tell = [state](End end) {
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->end) return;
    state->end = std::move(end);
    if (state->listener) std::exchange(state->listener, nullptr)(*state->end);
  };
  return {Running(state), std::move(tell)};
}

Running::Watch Running::when_ended(std::function<void(const End&)> listener) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  Watch watch;
  watch.state_ = state_;
  watch.id_ = ++state_->watch;
  if (state_->end)
    listener(*state_->end);
  else
    state_->listener = std::move(listener);
  return watch;
}

Running::Watch& Running::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void Running::Watch::release() {
  if (!state_) return;
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->watch == id_) state_->listener = nullptr;
  state_.reset();
}

velmo::Result<Opened, std::string> run_opener(const std::string& program, const std::string& url,
                                              std::optional<std::chrono::milliseconds> wait) {
  auto started = platform::start(program, {url}, -1);
  if (!started) return velmo::Err(program + ": " + started.error());
  const pid_t pid = *started;
  int status = 0;
  if (wait) {
    auto waited = wait_until(pid, velmo::system_clock().now() + *wait);
    if (!waited) return velmo::Err(program + ": " + waited.error());
    if (!*waited) return Opened{reap_later(program, pid)};
    status = **waited;
  } else {
    status = platform::wait_for(pid);
  }
  auto end = ended(program, status);
  if (!end) return velmo::Err(std::move(end).error());
  return Opened{};
}

velmo::Result<Opened, std::string> open_in_browser(const std::string& url) {
  auto checked = check_url(url);
  if (!checked) return velmo::Err(checked.error().to_string());
  return run_opener("/usr/bin/xdg-open", url);
}

std::optional<std::string> unix_device_name(const std::string& program,
                                            const std::vector<std::string>& args) {
  auto ran = platform::run(program, args, platform::Output::Capture);
  if (!ran || !ran->ok()) return std::nullopt;
  if (!velmo::text::is_valid_utf8(ran->output)) return std::nullopt;
  auto t = velmo::text::trim(ran->output);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> device_name() {
  // Linux has no ComputerName; the host name takes its place.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && velmo::text::is_valid_utf8(host)) {
    auto t = velmo::text::trim(host);
    if (!t.empty()) return std::string(t);
  }
  return unix_device_name("/bin/hostname", {});
}

}  // namespace velmo_api_client::device
