/*
 * Talks to a bridge over two loopback TCP connections: requests go out as single lines on the
 * command socket, and every message comes back as a line on the reply socket. connect_one resolves
 * localhost and tries only loopback addresses with a time-limited non-blocking connect, and
 * Connection::connect opens both sockets and owns them from then on. call sends one request with a
 * fresh id, then reads lines through read_line's buffer until the response with that id, queueing
 * events it meets within count and byte limits. Every failure is returned as a ClientError whose
 * kind decides which fields to_string prints.
 */
#include "bridge_client/client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/quote.h"
#include "base/text.h"

namespace bridge_client::client {
namespace {

using velmo::Err;
using velmo::Result;
velmo::Clock::Instant now() { return velmo::system_clock().now(); }

// Rounds the remaining time up to whole milliseconds, so 1500 µs waits 2 ms and poll does not wake
// just short of the deadline; the cap keeps the value within poll's int.
int millis_left(velmo::Clock::Instant deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now());
  if (left.count() <= 0) return 0;
  auto ms = (left.count() + 999) / 1000;
  return ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
}

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// One attempt with a time-out: 0 and the socket, or an errno.
int try_connect(const addrinfo* ai, Duration timeout, int& fd_out) {
  // Non-blocking so connect returns at once and the wait can be bounded by poll.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return errno;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      int e = errno;
      ::close(fd);
      return e;
    }
    // EINTR retries reuse this deadline, so the total wait stays within timeout.
    auto deadline = now() + timeout;
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, millis_left(deadline));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        int e = errno;
        ::close(fd);
        return e;
      }
      if (rc == 0) {
        ::close(fd);
        return ETIMEDOUT;
      }
      break;
    }
    // A writable socket only says the attempt ended; SO_ERROR tells whether it succeeded.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) {
      ::close(fd);
      return soerr;
    }
  }
  // Back to blocking mode: sends then block until written, and reads wait in poll before recv.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_out = fd;
  return 0;
}

// Drops trailing ASCII white space so raw lines quoted in error texts end cleanly.
std::string trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return std::string(s);
}

std::string seconds_text(Duration d) {
  char buf[64];
  // One decimal place, so a 2500 ms timeout prints as 2.5.
  std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

// Each factory sets the kind and only the fields to_string reads for that kind.
ClientError ClientError::connect(std::string which, std::uint16_t port, std::string error) {
  ClientError e;
  e.kind = Kind::Connect;
  e.which = std::move(which);
  e.port = port;
  e.error = std::move(error);
  return e;
}
ClientError ClientError::timed_out(std::string method, Duration timeout) {
  ClientError e;
  e.kind = Kind::Timeout;
  e.method = std::move(method);
  e.timeout = timeout;
  return e;
}
ClientError ClientError::closed(std::string method) {
  ClientError e;
  e.kind = Kind::Closed;
  e.method = std::move(method);
  return e;
}
ClientError ClientError::bad_response(std::string method, std::string detail) {
  ClientError e;
  e.kind = Kind::BadResponse;
  e.method = std::move(method);
  e.detail = std::move(detail);
  return e;
}
ClientError ClientError::socket(std::string error) {
  ClientError e;
  e.kind = Kind::Socket;
  e.error = std::move(error);
  return e;
}

std::string ClientError::to_string() const {
  switch (kind) {
    case Kind::Connect:
      return "cannot connect to the bridge's " + which + " socket on localhost:" +
             std::to_string(port) + ": " + error;
    case Kind::Timeout: return "no response to " + method + " within " + seconds_text(timeout) + " s";
    case Kind::Closed: return "the bridge closed the connection before answering " + method;
    case Kind::BadResponse: return "bad response to " + method + ": " + detail;
    case Kind::Socket: return "socket error: " + error;
  }
  return {};
}

Result<int, ClientError> connect_one(const std::string& which, std::uint16_t port, Duration timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo("localhost", service.c_str(), &hints, &list);
  if (rc != 0) return Err(ClientError::connect(which, port, ::gai_strerror(rc)));
  // Holds the strerror of the latest failed attempt; the initial text stands when no loopback
  // address was listed.
  std::string last = "localhost did not resolve";
  bool any = false;
  int fd = -1;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Only the loopback interface: the plug-in never listens anywhere else.
    if (!is_loopback(ai->ai_addr)) continue;
    any = true;
    // The first loopback address that connects wins, and each attempt gets the full timeout.
    int e = try_connect(ai, timeout, fd);
    if (e == 0) break;
    last = std::strerror(e);
  }
  if (list != nullptr) ::freeaddrinfo(list);
  if (fd >= 0) return fd;
  (void)any;
  return Err(ClientError::connect(which, port, last));
}

Connection::Connection(int command, int reply) : command_(command), reply_(reply) {}

// The moved-from object is left with -1 for both sockets, so its destructor closes nothing.
Connection::Connection(Connection&& o) noexcept
    : command_(o.command_),
      reply_(o.reply_),
      next_id_(o.next_id_),
      events_(std::move(o.events_)),
      event_sizes_(std::move(o.event_sizes_)),
      event_bytes_(o.event_bytes_),
      buffer_(std::move(o.buffer_)),
      buffer_pos_(o.buffer_pos_) {
  o.command_ = -1;
  o.reply_ = -1;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Closes this object's own sockets before taking over o's, so none are left open.
    close();
    command_ = o.command_;
    reply_ = o.reply_;
    next_id_ = o.next_id_;
    events_ = std::move(o.events_);
    event_sizes_ = std::move(o.event_sizes_);
    event_bytes_ = o.event_bytes_;
    buffer_ = std::move(o.buffer_);
    buffer_pos_ = o.buffer_pos_;
    o.command_ = -1;
    o.reply_ = -1;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (command_ >= 0) ::close(command_);
  if (reply_ >= 0) ::close(reply_);
  command_ = reply_ = -1;
}

Result<Connection, ClientError> Connection::connect(const portfile::PortFile& pf, Duration timeout) {
  auto command = connect_one("command", pf.command_port, timeout);
  if (!command) return Err(std::move(command).error());
  auto reply = connect_one("reply", pf.reply_port, timeout);
  // The command socket is not yet owned by a Connection, so it is closed by hand when the reply
  // connection fails.
  if (!reply) {
    ::close(*command);
    return Err(std::move(reply).error());
  }
  // From here conn owns both sockets, so returning the error below closes them through its
  // destructor.
  Connection conn(*command, *reply);
  int one = 1;
  // Nagle's algorithm is turned off on the command socket so each short request line goes out at
  // once.
  if (::setsockopt(conn.command_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return Err(ClientError::socket(std::strerror(errno)));
  return conn;
}

// Returns a line with its line feed, taken from buffer_ first and then from fresh recv chunks;
// buffer_ holds the last chunk and buffer_pos_ how much of it is used, so bytes after a line feed
// wait for the next call.
Connection::ReadStatus Connection::read_line(velmo::Clock::Instant deadline, std::string& line, int& err) {
  line.clear();
  for (;;) {
    if (buffer_pos_ < buffer_.size()) {
      const char* start = buffer_.data() + buffer_pos_;
      std::size_t avail = buffer_.size() - buffer_pos_;
      // Searching only room bytes bounds line at kMaxLine+1; reaching that without a line feed
      // gives TooLong.
      std::size_t room = kMaxLine + 1 - line.size();
      std::size_t take = std::min(avail, room);
      const void* lf = std::memchr(start, '\n', take);
      if (lf != nullptr) {
        std::size_t n = static_cast<const char*>(lf) - start + 1;
        line.append(start, n);
        buffer_pos_ += n;
        return ReadStatus::Line;
      }
      line.append(start, take);
      buffer_pos_ += take;
      if (line.size() >= kMaxLine + 1) return ReadStatus::TooLong;
    }
    // Reached only once the chunk is fully used, since a partial take either finds a line feed or
    // fills the room.
    buffer_.clear();
    buffer_pos_ = 0;
    int wait = millis_left(deadline);
    // The wait is recomputed from the deadline each time, so repeated chunks cannot stretch it.
    if (wait <= 0) return ReadStatus::Timeout;
    pollfd p{reply_, POLLIN, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return ReadStatus::Error;
    }
    if (rc == 0) return ReadStatus::Timeout;
    char chunk[8192];
    ssize_t n = ::recv(reply_, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      err = errno;
      if (err == ETIMEDOUT) return ReadStatus::Timeout;
      if (err == ECONNRESET) return ReadStatus::Closed;
      return ReadStatus::Error;
    }
    if (n == 0) return ReadStatus::Closed;  // end of stream, with or without a partial line
    buffer_.assign(chunk, static_cast<std::size_t>(n));
  }
}

Result<wire::Response, ClientError> Connection::call(std::string_view method_view,
                                                     const wire::Object& params, Duration timeout) {
  const std::string method(method_view);
  if (command_ < 0 || reply_ < 0) return Err(ClientError::socket("the connection is closed"));
  wire::Request req;
  // Ids are r- plus a counter that advances on every call, including calls that later fail.
  req.id = "r-" + std::to_string(next_id_++);
  req.method = method;
  // A params value that is not an object is sent as an empty object.
  req.params = params.is_object() ? params : wire::Object::object();
  const std::string out = wire::encode_line(req);
  // Loops because send may write only part of the line; MSG_NOSIGNAL makes a closed peer an error
  // return instead of SIGPIPE.
  for (std::size_t sent = 0; sent < out.size();) {
    ssize_t n = ::send(command_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(ClientError::socket(std::strerror(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }

  const auto deadline = now() + timeout;
  std::string line;
  for (;;) {
    // Checked on every pass as well as inside read_line, so a steady stream of events cannot hold
    // the call past its timeout.
    if (now() >= deadline) return Err(ClientError::timed_out(method, timeout));
    int err = 0;
    switch (read_line(deadline, line, err)) {
      case ReadStatus::Line: break;
      case ReadStatus::Timeout: return Err(ClientError::timed_out(method, timeout));
      case ReadStatus::Closed: return Err(ClientError::closed(method));
      case ReadStatus::TooLong:
        return Err(ClientError::bad_response(method, "line longer than 16777216 bytes"));
      case ReadStatus::Error: return Err(ClientError::socket(std::strerror(err)));
    }
    // The whole line, line feed included, must be valid UTF-8 before it is parsed.
    if (!velmo::text::is_valid_utf8(line))
      return Err(ClientError::bad_response(method, "not UTF-8: invalid utf-8 sequence"));
    std::string_view text(line);
    // A Line result always ends in a line feed, so this drops no real character; a CR before it is
    // dropped too.
    text.remove_suffix(1);  // the line feed
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    auto message = wire::read_line(text);
    if (!message)
      return Err(ClientError::bad_response(method, message.error() + ": " + trim_end(text)));
    if (auto* ev = std::get_if<wire::Event>(&*message)) {
      // Events are queued, not answered; event_sizes_ records each one's text length so
      // event_bytes_ can be reduced as the oldest are dropped to stay within kMaxEvents and
      // kMaxEventBytes.
      events_.push_back(std::move(*ev));
      event_sizes_.push_back(text.size());
      event_bytes_ += text.size();
      while (!events_.empty() && (events_.size() > kMaxEvents || event_bytes_ > kMaxEventBytes)) {
        event_bytes_ -= event_sizes_.front();
        event_sizes_.pop_front();
        events_.pop_front();
      }
      continue;
    }
    if (std::holds_alternative<wire::Request>(*message))
      return Err(ClientError::bad_response(method, "the bridge sent a request: " + trim_end(text)));
    auto& resp = std::get<wire::Response>(*message);
    // A response with no id or another id ends the call with an error instead of being skipped,
    // for example an answer arriving after an earlier call gave up.
    if (!resp.id || *resp.id != req.id)
      return Err(ClientError::bad_response(
          method, "expected id " + req.id + ", got " + velmo::quote::debug_option(resp.id) + ": " +
                      trim_end(text)));
    return std::move(resp);
  }
}

}  // namespace bridge_client::client
