// Index of this file:
// [SECTION] Requests and replies
// [SECTION] Event streams
// [SECTION] The server

#include "testing/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/json.h"
#include "base/text.h"
#include "velmo_api_client/transport.h"

namespace velmo::testing {

using nlohmann::json;

// Runs once per process: the transport's global init, then a two-thread runtime started and
// installed unless one is already current; if starting fails, nothing is installed.
void start_network() {
  static std::once_flag once;
  std::call_once(once, [] {
    velmo_api_client::transport::global_init();
    if (velmo_api_client::transport::Runtime::current()) return;
    auto rt = velmo_api_client::transport::Runtime::start(2, "net");
    if (rt) velmo_api_client::transport::Runtime::install(*rt);
  });
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Requests and replies
//-----------------------------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Returns the first header with that exact name; serve stores names in lowercase, so callers
  // must ask in lowercase.
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Counts repeated headers, which header() alone would hide.
std::size_t RecordedRequest::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

Reply& Reply::header(std::string name, std::string value) {
  // Headers keep their order and may repeat.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Reply& Reply::send(std::string bytes) {
  // Each send is one step; in a chunked reply it becomes one chunk.
  steps.push_back(Step{Step::Kind::Bytes, std::move(bytes), {}});
  return *this;
}
Reply& Reply::pause(std::chrono::milliseconds d) {
  steps.push_back(Step{Step::Kind::Pause, {}, d});
  return *this;
}
Reply& Reply::stall() {
  steps.push_back(Step{Step::Kind::Stall, {}, {}});
  return *this;
}
Reply& Reply::close() {
  steps.push_back(Step{Step::Kind::Close, {}, {}});
  return *this;
}

Reply Reply::silence() {
  Reply r;
  // Status 0 makes write_reply send no head and no framing; this reply then waits without a byte
  // until the client leaves or the service stops.
  r.status = 0;
  return r.stall();
}

Reply Reply::hang_up() {
  Reply r;
  // Status 0 and a single Close step: the connection closes with nothing written.
  r.status = 0;
  return r.close();
}

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.header("content-type", "application/json");
  // A single Bytes step, so write_reply's content-length equals the body size.
  r.send(velmo::json::dump(body));
  return r;
}

Reply Reply::error(int status, const std::string& kind, const std::string& message,
                   const nlohmann::json& details) {
  // A details object is the base, and type and message overwrite any keys of the same name;
  // details that are not an object are dropped.
  nlohmann::json err = details.is_object() ? details : nlohmann::json::object();
  err["type"] = kind;
  err["message"] = message;
  return Reply::json(status, nlohmann::json{{"type", "error"}, {"error", err}});
}

Reply Reply::sse(const std::string& stream, std::size_t chunk_size) {
  Reply r;
  r.chunked = true;
  r.header("content-type", "text/event-stream");
  r.header("cache-control", "no-cache");
  if (chunk_size == 0) {
    // One piece per event: cut after every blank line.
    std::size_t start = 0;
    // "a\n\nb" becomes the pieces "a\n\n" and "b"; trailing text without a blank line forms the
    // last piece.
    while (start < stream.size()) {
      auto end = stream.find("\n\n", start);
      end = end == std::string::npos ? stream.size() : end + 2;
      r.send(stream.substr(start, end - start));
      start = end;
    }
  } else {
    // Fixed-size cuts with a shorter last piece: 10 bytes in size 4 give 4, 4 and 2.
    for (std::size_t i = 0; i < stream.size(); i += chunk_size) r.send(stream.substr(i, chunk_size));
  }
  return r;
}

Reply Reply::sse_paced(const std::vector<std::string>& events, std::chrono::milliseconds gap) {
  Reply r;
  r.chunked = true;
  r.header("content-type", "text/event-stream");
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Pauses go only between events, so n events get n-1 gaps.
    if (i) r.pause(gap);
    r.send(events[i]);
  }
  return r;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Event streams
//-----------------------------------------------------------------------------------------------

SseScript& SseScript::event(const std::string& name, const nlohmann::json& data) {
  // Each event is a complete record ending in a blank line, which is where sse() with chunk_size 0
  // cuts.
  events_.push_back("event: " + name + "\ndata: " + velmo::json::dump(data) + "\n\n");
  return *this;
}
SseScript& SseScript::raw(std::string text) {
  // Raw text is added as given, with nothing added to frame it.
  events_.push_back(std::move(text));
  return *this;
}
SseScript& SseScript::message_start(const std::string& model, std::uint64_t input_tokens) {
  // The output token count in the starting usage is always 1.
  json message = {{"id", "msg_test"},        {"type", "message"},       {"role", "assistant"},
                  {"model", model},          {"content", json::array()}, {"stop_reason", nullptr},
                  {"stop_sequence", nullptr}, {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}};
  return event("message_start", {{"type", "message_start"}, {"message", message}});
}
SseScript& SseScript::block_start(std::size_t index, const nlohmann::json& block) {
  return event("content_block_start",
               {{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
}
SseScript& SseScript::delta(std::size_t index, const nlohmann::json& d) {
  return event("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", d}});
}
SseScript& SseScript::block_stop(std::size_t index) {
  return event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}
SseScript& SseScript::text_block(std::size_t index, const std::vector<std::string>& pieces) {
  // Start, one delta per piece, then stop; an empty list still gives a start and a stop.
  block_start(index, {{"type", "text"}, {"text", ""}});
  for (const auto& p : pieces) delta(index, {{"type", "text_delta"}, {"text", p}});
  return block_stop(index);
}
SseScript& SseScript::thinking_block(std::size_t index, const std::vector<std::string>& pieces) {
  block_start(index, {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}});
  for (const auto& p : pieces) delta(index, {{"type", "thinking_delta"}, {"thinking", p}});
  // A thinking block always ends with one signature delta before its stop.
  delta(index, {{"type", "signature_delta"}, {"signature", "sig"}});
  return block_stop(index);
}
SseScript& SseScript::tool_use_block(std::size_t index, const std::string& id, const std::string& name,
                                     const std::vector<std::string>& fragments) {
  block_start(index, {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}});
  // Fragments are sent exactly as given; none needs to be valid JSON alone.
  for (const auto& f : fragments) delta(index, {{"type", "input_json_delta"}, {"partial_json", f}});
  return block_stop(index);
}
SseScript& SseScript::message_delta(const std::string& stop_reason, std::uint64_t output_tokens) {
  return event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", output_tokens}}}});
}
SseScript& SseScript::message_stop() { return event("message_stop", {{"type", "message_stop"}}); }
SseScript& SseScript::ping() { return event("ping", {{"type", "ping"}}); }
// A line starting with a colon is a comment in an event stream.
SseScript& SseScript::comment(const std::string& text) { return raw(": " + text + "\n\n"); }
SseScript& SseScript::error(const std::string& type, const std::string& message) {
  return event("error", {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

SseScript SseScript::answer(const std::vector<std::string>& pieces) {
  SseScript s;
  // A whole turn: one text block at index 0, stop reason end_turn and 12 output tokens.
  s.message_start().text_block(0, pieces).message_delta("end_turn", 12).message_stop();
  return s;
}

std::string SseScript::text() const {
  std::string out;
  for (const auto& e : events_) out += e;
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The server
//-----------------------------------------------------------------------------------------------

namespace {

// Unknown statuses get the phrase "Status"; a raw reply with status 0 never sends a head, so its
// phrase is never written.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 529: return "Overloaded";
    default: return "Status";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Returns false on any send error or zero-byte send, leaving the rest of the bytes unsent.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string hex(std::size_t n) {
  char buf[32];
  // Chunk sizes are lowercase hex without a prefix, so 26 becomes "1a".
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

// The socket is bound but never listens, so connecting to this port is refused for as long as this
// object holds it.
ClosedPort::ClosedPort() {
  // Without SO_REUSEADDR: no other socket may bind the port while this one holds it.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "closed port: cannot hold a port: %s\n", std::strerror(errno));
    std::abort();
  }
  // The port the kernel gave to the bind with port 0.
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// With port 0 the kernel picks one; SO_REUSEADDR lets a fixed port be bound again right after an
// earlier service released it.
FakeService::FakeService(std::uint16_t port) {
  start_network();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    std::fprintf(stderr, "fake service: cannot listen on port %u: %s\n", port, std::strerror(errno));
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  // A default route answers the agent endpoint with a short streamed reply; tests replace it with
  // route or queue replies ahead of it with script.
  route("POST", "/v1/agent/messages", [](const RecordedRequest&) {
    return Reply::sse(SseScript::answer({"Hello from the fake service."}).text());
  });
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set and every connection shut under the lock, so blocked reads return; notify_all
// wakes pauses and waiters, and shutting the listener makes accept fail so the acceptor sees
// stopping_.
FakeService::~FakeService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads are swapped out under the lock and joined without it, since serving threads take
    // mutex_ while ending.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces only the handler; replies already queued for the route stay queued.
  routes_[{method, path}].handler = std::move(handler);
}

void FakeService::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued replies are used one per request before the handler, in the order they were queued.
  routes_[{method, path}].queue.push_back(std::move(reply));
}

void FakeService::reset_reused_connections(std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The next n requests that arrive on a connection already used once are answered with a reset
  // instead.
  resets_left_ = n;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false on time-out; requests ended by a reset count too, since they are recorded first.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::size_t FakeService::hangups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hangups_;
}

bool FakeService::wait_for_hangups(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return hangups_ >= n; });
}

void FakeService::accept_loop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The lock is taken before stopping_ is read, so a connection accepted during shutdown is
    // closed rather than served.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.push_back(fd);
    // Connection numbers start at 1, in accept order.
    threads_.emplace_back([this, fd, n = ++accepted_] { serve(fd, n); });
  }
}

Reply FakeService::answer(const RecordedRequest& request) {
  // The query string plays no part in choosing a route.
  std::string path = request.target.substr(0, request.target.find('?'));
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find({request.method, path});
    if (it != routes_.end()) {
      if (!it->second.queue.empty()) {
        Reply r = std::move(it->second.queue.front());
        it->second.queue.pop_front();
        return r;
      }
      handler = it->second.handler;
    }
  }
  // The handler runs without the lock, so it may call route or script.
  if (handler) return handler(request);
  return Reply::error(404, "not_found_error", "no route for " + request.method + " " + path);
}

bool FakeService::sleep_unless_stopping(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if stopping began during the wait.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

bool FakeService::write_reply(int fd, const Reply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  bool has_request_id = false;
  for (const auto& [n, v] : reply.headers) {
    head += n + ": " + v + "\r\n";
    // A request-id set by the reply, in any case, is kept; otherwise a numbered one is added.
    if (velmo::text::ascii_lower(n) == "request-id") has_request_id = true;
  }
  if (!has_request_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    head += "request-id: req_fake_" + std::to_string(next_request_id_++) + "\r\n";
  }
  if (reply.chunked) {
    head += "transfer-encoding: chunked\r\n";
  } else {
    std::size_t total = 0;
    // content-length sums every step's bytes, including bytes a Close step later keeps from being
    // sent.
    for (const auto& s : reply.steps) total += s.bytes.size();
    head += "content-length: " + std::to_string(total) + "\r\n";
  }
  head += "\r\n";
  // A raw reply (status 0) gets no head, no chunk framing and no final chunk.
  const bool raw = reply.status == 0;
  if (!raw && !send_all(fd, head)) return false;

  // Counts the hang-up, wakes waiters, and returns false so serve ends the connection.
  auto client_gone = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    ++hangups_;
    cv_.notify_all();
    return false;
  };
  for (const auto& step : reply.steps) {
    switch (step.kind) {
      case Reply::Step::Kind::Bytes: {
        // Empty pieces are skipped, since a zero-size chunk would end a chunked body.
        if (step.bytes.empty()) continue;
        std::string out = reply.chunked && !raw ? hex(step.bytes.size()) + "\r\n" + step.bytes + "\r\n" : step.bytes;
        if (!send_all(fd, out)) return client_gone();
        break;
      }
      case Reply::Step::Kind::Pause: {
        // Sleep in small steps, noticing a client that went away.
        auto end = std::chrono::steady_clock::now() + step.pause;
        while (std::chrono::steady_clock::now() < end) {
          pollfd p{fd, POLLIN, 0};
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
          // Each wait is at most 20 ms; a readable socket whose peek returns 0 or fails means the
          // client left, while a peeked byte stays in the buffer for the next request.
          int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 20)));
          if (r > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return client_gone();
          }
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) return false;
        }
        break;
      }
      case Reply::Step::Kind::Stall:
        // Waits until the client leaves or the service stops; no other way out.
        while (true) {
          pollfd p{fd, POLLIN, 0};
          int r = ::poll(&p, 1, 20);
          if (r > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return client_gone();
          }
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) return false;
        }
      case Reply::Step::Kind::Close:
        // Close ends the connection at once, skipping any chunk terminator.
        return false;
    }
  }
  // A zero-size chunk ends a chunked body.
  if (reply.chunked && !raw && !send_all(fd, "0\r\n\r\n")) return false;
  return true;
}

void FakeService::serve(int fd, std::size_t connection) {
  std::string in;
  char buf[16384];
  auto fill = [&]() {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  bool open = true;
  // served counts the requests on this connection from 0, so a value above 0 marks a reused
  // connection.
  for (std::size_t served = 0; open; ++served) {
    std::size_t end;
    // Reads until the blank line that ends the head; bytes after it stay in `in` for the body or
    // the next request.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) { open = false; break; }
    }
    if (!open) break;
    RecordedRequest req;
    std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // rfind finds the space before the version: "GET /a HTTP/1.1" gives method GET and target /a;
    // with one space or none the target is empty.
    auto sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.target = sp2 > sp1 ? request_line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = line.find(':');
      // Lines without a colon are ignored.
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      // Names are lowercased and values trimmed of spaces and tabs.
      req.headers.emplace_back(velmo::text::ascii_lower(line.substr(0, colon)), value);
    }
    std::size_t length = 0;
    // The body length comes only from content-length; without it the body is empty.
    if (auto cl = req.header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
    while (in.size() < length) {
      if (!fill()) { open = false; break; }
    }
    if (!open) break;
    req.body = in.substr(0, length);
    in.erase(0, length);
    req.connection = connection;
    req.on_connection = served;
    bool reset = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
      // Only requests after the first on a connection can be reset, and each is recorded before
      // the reset.
      if (served > 0 && resets_left_ > 0) {
        --resets_left_;
        reset = true;
      }
    }
    cv_.notify_all();
    if (reset) {
      // A zero linger time makes close send a reset instead of an orderly end.
      linger hard{1, 0};  // close with a reset, not an orderly end
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    Reply reply = answer(req);
    if (!write_reply(fd, reply)) open = false;
    // A request asking for "connection: close" ends the connection after its reply.
    if (auto c = req.header("connection"); c && velmo::text::ascii_lower(*c) == "close") open = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The descriptor leaves connections_ before it is closed, so the destructor never shuts a number
  // the system has reused.
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  ::close(fd);
}

}  // namespace velmo::testing
