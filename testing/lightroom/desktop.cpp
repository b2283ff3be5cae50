#include "testing/lightroom/desktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "base/clock.h"
#include "testing/spawn.h"
#include "velmo_ui/dock/x11/xlib.h"

#include "velmo_ui/dock/x11/xlib_safe.h"

extern char** environ;

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
// The desktop runs in real time: its waits are the system clock's.
velmo::Clock& real_time() { return velmo::system_clock(); }
// How long the server and the window manager may take to come up: only a bound on one that
// never does, as a busy machine may take tens of seconds over it.
constexpr auto kStartLimit = 120s;

// Waits up to `limit` for the child to end; whether it did.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = real_time().now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (real_time().now() >= until) return false;
    real_time().sleep(5ms);
  }
}

// Starts argv with DISPLAY set (when given) and standard error silenced when `quiet`; its pid
// and in `out` the reading end of its standard output.
pid_t launch(const std::vector<std::string>& argv, const std::string& display, bool quiet,
             int* out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  const Spawned child =
      velmo::testing::spawn(argv, env, quiet ? ErrorOutput::silence : ErrorOutput::inherit);
  *out = child.out;
  return child.pid;
}

}  // namespace

void Process::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!reap(pid_, 3s)) {
      kill(pid_, SIGKILL);
      reap(pid_, 3s);
    }
    pid_ = -1;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds within) {
  const auto until = real_time().now() + within;
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - real_time().now());
    if (out_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, size_t(n));
  }
}

std::unique_ptr<Desktop> Desktop::start(int width, int height, bool manager,
                                        std::string* error) {
  std::unique_ptr<Desktop> d(new Desktop());
  int out = -1;
  // Xvfb finds a free display number itself and writes it to the descriptor given.
  const pid_t xvfb = launch({"Xvfb", "-displayfd", "1", "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24",
                             "-nolisten", "tcp", "-noreset"},
                            "", true, &out);
  if (xvfb < 0) {
    *error = "Xvfb cannot be started";
    return nullptr;
  }
  d->xvfb_ = std::make_unique<Process>(xvfb, out);
  auto number = d->xvfb_->read_line(kStartLimit);
  if (!number || number->empty()) {
    *error = "Xvfb did not report a display";
    return nullptr;
  }
  d->display_ = ":" + *number;
  if (!manager) return d;

  int wm_out = -1;
  const pid_t wm = launch({"openbox", "--sm-disable"}, d->display_, true, &wm_out);
  if (wm < 0) {
    *error = "openbox cannot be started";
    return nullptr;
  }
  d->manager_ = std::make_unique<Process>(wm, wm_out);
  auto c = velmo_ui::dock::x11::xlib::Connection::open(d->display_, true);
  if (!c) {
    *error = "the display cannot be opened";
    return nullptr;
  }
  // Up once it manages a window: it announces itself before it takes the requests to show
  // windows, so a probe shown too early is shown again.
  ::Display* x = c->get();
  const ::Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  std::optional<velmo::Clock::Instant> mapped_at;
  const auto until = real_time().now() + kStartLimit;
  while (!velmo_ui::dock::x11::xlib::frame_extents(x, probe)) {
    if ((!mapped_at || real_time().now() - *mapped_at > 250ms) && velmo_ui::dock::x11::xlib::ewmh_manager(x)) {
      XUnmapWindow(x, probe);
      XMapWindow(x, probe);
      XFlush(x);
      mapped_at = real_time().now();
    }
    if (real_time().now() >= until) {
      *error = "openbox did not come up";
      return nullptr;
    }
    real_time().sleep(10ms);
  }
  XDestroyWindow(x, probe);
  XSync(x, False);
  return d;
}

Desktop::~Desktop() {
  manager_.reset();
  xvfb_.reset();
}

std::unique_ptr<Process> Desktop::spawn(const std::vector<std::string>& argv) const {
  int out = -1;
  const pid_t pid = launch(argv, display_, false, &out);
  if (pid < 0) return nullptr;
  return std::make_unique<Process>(pid, out);
}

bool Desktop::set_dpi(int dpi) const {
  auto c = velmo_ui::dock::x11::xlib::Connection::open(display_, true);
  if (!c) return false;
  ::Display* x = c->get();
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
  XSync(x, False);
  return true;
}

int Desktop::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const {
  int out = -1;
  const pid_t pid = launch(argv, display_, false, &out);
  if (pid < 0) return -1;
  close(out);
  const auto until = real_time().now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || real_time().now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    real_time().sleep(2ms);
  }
}

std::optional<StandinWindows> standin_ready(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string main;
  std::string panel;
  if (!(in >> word >> main >> panel) || word != "ready") return std::nullopt;
  try {
    return StandinWindows{std::stoul(main, nullptr, 16), std::stoul(panel, nullptr, 16)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmo::testing
