/*
 * Relays X connections while counting requests. relay() claims a free display number from 900 to
 * 999 as X servers do, with a lock file and then a listening socket, and starts a thread in run().
 * run() polls a stop eventfd, the listener and both ends of every link. It passes bytes each way
 * unchanged and feeds only client-to-server bytes to that link's Requests parser, which adds to
 * the atomic count. The destructor signals the eventfd and joins the thread before it removes the
 * socket and lock files.
 */
#include "testing/lightroom/x_requests.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmo::testing {
namespace {

std::string socket_of(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

int connect_to(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

std::size_t padded(std::size_t n) { return (n + 3) / 4 * 4; }

// The requests in a client's byte stream to the server: the set-up message first, then requests
// of a 4-byte header whose length counts 4-byte units, or, with a length of 0 (big requests),
// of an 8-byte header with the length in its second word.
class Requests {
 public:
  // Takes in the next bytes; how many requests began in them.
  long feed(const unsigned char* p, std::size_t n) {
    // Bytes are taken one at a time into head_ until a header is complete; the rest of each
    // request is skipped in bulk through skip_.
    long count = 0;
    while (n > 0) {
      // The rest of the current message (set-up authorisation data or a request body) passes
      // uncounted.
      if (skip_ > 0) {
        const std::size_t take = std::min(skip_, n);
        skip_ -= take;
        p += take;
        n -= take;
        continue;
      }
      head_[have_++] = *p++;
      --n;
      if (setup_) {
        // The set-up header is 12 bytes: byte 0 gives the byte order, and bytes 6 and 8 give the
        // lengths of the authorisation name and data, each padded to 4. For example, an 18-byte
        // name skips 20 bytes.
        if (have_ < 12) continue;
        little_ = head_[0] == 'l';
        skip_ = padded(u16(6)) + padded(u16(8));
        setup_ = false;
        have_ = 0;
      } else if (have_ == 4 && u16(2) != 0) {
        ++count;
        skip_ = std::size_t(u16(2)) * 4 - 4;
        have_ = 0;
      } else if (have_ == 8) {
        ++count;
        skip_ = std::max<std::size_t>(std::size_t(u32(4)) * 4, 8) - 8;
        have_ = 0;
      }
    }
    return count;
  }

 private:
  // Reads a 16-bit field of head_ in the byte order the client announced at set-up.
  std::uint32_t u16(int at) const {
    return little_ ? head_[at] | head_[at + 1] << 8 : head_[at] << 8 | head_[at + 1];
  }
  std::uint32_t u32(int at) const {
    // Combines two 16-bit halves; the high half comes first on a big-endian client.
    const std::uint32_t lo = u16(little_ ? at : at + 2), hi = u16(little_ ? at + 2 : at);
    return hi << 16 | lo;
  }

  bool setup_ = true;
  bool little_ = true;
  unsigned char head_[12] = {};
  std::size_t have_ = 0;
  std::size_t skip_ = 0;
};

struct Link {
  int client;
  int server;
  Requests requests;
};

}  // namespace

std::unique_ptr<XRequestCounter> XRequestCounter::relay(const std::string& display,
                                                        std::string* error) {
  // ":N" gives N after the colon; an empty name gives atoi("") and so display 0.
  const int target = std::atoi(display.c_str() + (display.empty() ? 0 : 1));
  std::unique_ptr<XRequestCounter> r(new XRequestCounter());
  int listener = -1;
  // A display number as X servers claim one: its lock file, then its socket.
  for (int number = 900; number < 1000 && listener < 0; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // O_EXCL makes an existing lock file mean the number is taken, and the loop moves on to the
    // next one.
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) continue;
    char pid[16];
    // "%10d\n" writes the pid right-aligned in 10 characters plus a newline, 11 bytes in all.
    const int n = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
    const bool written = write(fd, pid, std::size_t(n)) == n;
    close(fd);
    const std::string path = socket_of(number);
    // A socket is made only when the lock holds the whole pid line.
    listener = written ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (listener >= 0 && (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                          listen(listener, 16) != 0)) {
      close(listener);
      listener = -1;
    }
    // On any failure the lock is given back before the next number is tried.
    if (listener < 0) {
      unlink(lock.c_str());
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof name, ":%d", number);
    r->display_ = name;
    r->socket_path_ = path;
    r->lock_path_ = lock;
  }
  if (listener < 0) {
    *error = "no free display number for the relay";
    return nullptr;
  }
  r->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (r->stop_fd_ < 0) {
    close(listener);
    *error = "no event descriptor for the relay";
    return nullptr;
  }
  // The thread holds a raw pointer to the counter; the destructor joins it before any member is
  // destroyed.
  r->thread_ = std::thread([self = r.get(), listener, target] { self->run(listener, target); });
  return r;
}

void XRequestCounter::run(int listener, int target) {
  const std::string to = socket_of(target);
  std::vector<Link> links;
  std::vector<pollfd> fds;
  unsigned char buf[65536];
  for (;;) {
    // The poll set is rebuilt each pass: index 0 is the stop event, 1 is the listener, and link i
    // sits at 2+2i (client) and 3+2i (server).
    fds.assign({{stop_fd_, POLLIN, 0}, {listener, POLLIN, 0}});
    for (const Link& l : links) {
      fds.push_back({l.client, POLLIN, 0});
      fds.push_back({l.server, POLLIN, 0});
    }
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    // Any event on the stop descriptor ends the loop, whatever else is ready.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // Each client gets its own connection to the real display; if that fails, the client is
      // closed at once.
      const int server = client >= 0 ? connect_to(to) : -1;
      if (server >= 0) {
        links.push_back({client, server, {}});
      } else if (client >= 0) {
        close(client);
      }
    }
    // The links as they were polled; a closed one is dropped after the pass.
    const std::size_t polled = (fds.size() - 2) / 2;
    std::vector<bool> closed(polled, false);
    for (std::size_t i = 0; i < polled; ++i) {
      Link& l = links[i];
      for (int side = 0; side < 2 && !closed[i]; ++side) {
        // Hang-ups and errors show in revents too; the read then returns 0 or -1, and the link is
        // closed.
        if (!fds[2 + 2 * i + std::size_t(side)].revents) continue;
        const int from = side == 0 ? l.client : l.server;
        const int to_fd = side == 0 ? l.server : l.client;
        const ssize_t n = read(from, buf, sizeof buf);
        // An interrupted read is abandoned for this pass; poll reports the data again on the next
        // one.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(to_fd, buf, std::size_t(n))) {
          closed[i] = true;
          break;
        }
        // Only the client's side is parsed, since requests travel from client to server.
        if (side == 0) requests_ += l.requests.feed(buf, std::size_t(n));
      }
    }
    // Erasing from the back keeps the indices of links not yet erased valid.
    for (std::size_t i = polled; i-- > 0;) {
      if (!closed[i]) continue;
      close(links[i].client);
      close(links[i].server);
      links.erase(links.begin() + std::ptrdiff_t(i));
    }
  }
  // On stop, every remaining link is closed with the listener.
  for (const Link& l : links) {
    close(l.client);
    close(l.server);
  }
  close(listener);
}

XRequestCounter::~XRequestCounter() {
  const std::uint64_t one = 1;
  // Writing 1 to the eventfd wakes the thread's poll; the write is retried if a signal interrupts
  // it.
  while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // Joining first ensures no connection is accepted on the socket once its path is removed.
  thread_.join();
  close(stop_fd_);
  unlink(socket_path_.c_str());
  unlink(lock_path_.c_str());
}

}  // namespace velmo::testing
