// A stand-in for the Velmo service: an HTTP/1.1 server on 127.0.0.1 (an ephemeral port unless
// one is asked for) that answers from a table of routes. Each route takes scripted replies first
// (whole bodies, or bodies in timed pieces with pauses, a stall or an abrupt close) and falls back
// to its handler. Every request is recorded (method, target, headers, body) for the tests. Beside
// it, a closed port: one that refuses every connection while it is held, for a service that
// cannot be reached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::testing {

// Starts the process's network runtime for tests (libcurl set up, two loop threads), once.
void start_network();

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  std::size_t connection = 0;     // which connection it came on: 1 for the first one accepted, ...
  std::size_t on_connection = 0;  // how many requests that connection carried before it

  // The first header of that name (lower-case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;  // headers of that name
};

// One scripted answer.
struct Reply {
  struct Step {
    enum class Kind { Bytes, Pause, Stall, Close } kind = Kind::Bytes;
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  int status = 200;  // 0: no status line and headers, only the steps (raw bytes, stalls, ...)
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // chunked transfer encoding; otherwise Content-Length of all bytes
  std::vector<Step> steps;

  Reply& header(std::string name, std::string value);
  Reply& send(std::string bytes);
  Reply& pause(std::chrono::milliseconds d);
  Reply& stall();  // holds the connection open, silent, until the client goes away
  Reply& close();  // drops the connection at once, the body unfinished

  // No answer at all: the connection stays open and silent until the client goes away.
  static Reply silence();
  // The connection is closed without an answer.
  static Reply hang_up();
  // A whole JSON body.
  static Reply json(int status, const nlohmann::json& body);
  // The service's error form: {"error": {"type", "message", details...}, "request_id"?}.
  static Reply error(int status, const std::string& kind, const std::string& message,
                     const nlohmann::json& details = nlohmann::json::object());
  // An event stream, chunked, cut into pieces of chunk_size bytes (0: one piece per event).
  static Reply sse(const std::string& stream, std::size_t chunk_size = 0);
  // The same, each event its own piece with a pause before every piece after the first.
  static Reply sse_paced(const std::vector<std::string>& events, std::chrono::milliseconds gap);
};

// Builds the event stream of an answer in the Messages-API streaming form.
class SseScript {
 public:
  SseScript& message_start(const std::string& model = "claude-test", std::uint64_t input_tokens = 10);
  SseScript& block_start(std::size_t index, const nlohmann::json& block);
  SseScript& delta(std::size_t index, const nlohmann::json& delta);
  SseScript& block_stop(std::size_t index);
  SseScript& text_block(std::size_t index, const std::vector<std::string>& pieces);
  SseScript& thinking_block(std::size_t index, const std::vector<std::string>& pieces);
  SseScript& tool_use_block(std::size_t index, const std::string& id, const std::string& name,
                            const std::vector<std::string>& fragments);
  SseScript& message_delta(const std::string& stop_reason, std::uint64_t output_tokens);
  SseScript& message_stop();
  SseScript& ping();
  SseScript& comment(const std::string& text = "keep-alive");
  SseScript& error(const std::string& type, const std::string& message);
  SseScript& event(const std::string& name, const nlohmann::json& data);
  SseScript& raw(std::string text);

  // A plain answer: start, one text block of these pieces, end_turn, stop.
  static SseScript answer(const std::vector<std::string>& pieces);

  const std::vector<std::string>& events() const { return events_; }
  std::string text() const;

 private:
  std::vector<std::string> events_;
};

// A port on 127.0.0.1 that refuses every connection for as long as this object lives: a socket is
// bound to it and never listens. A port merely left by a server that has gone may be taken at once
// by another server, of this test program or of another running beside it; this one cannot be.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class FakeService {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at the port (0: any free one). Routes: POST /v1/agent/messages
  // answering a short text unless scripted.
  explicit FakeService(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Adds or replaces the handler of a route (exact method and path, query ignored).
  void route(const std::string& method, const std::string& path, Handler handler);
  // Queues replies for a route, used in order before its handler.
  void script(const std::string& method, const std::string& path, Reply reply);
  // Shorthand for POST /v1/agent/messages.
  void script_agent(Reply reply) { script("POST", "/v1/agent/messages", std::move(reply)); }

  // The next n requests that arrive on a connection which has already carried one are recorded
  // and then met with a reset of the connection, no answer: a server dropping an idle kept-alive
  // connection just as a request is sent on it.
  void reset_reused_connections(std::size_t n);

  std::vector<RecordedRequest> requests() const;
  // Waits (real time) until at least n requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
  // How often a client went away while the service was still answering (stall or pause).
  std::size_t hangups() const;
  bool wait_for_hangups(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  struct Route {
    std::deque<Reply> queue;
    Handler handler;
  };
  void accept_loop();
  void serve(int fd, std::size_t connection);
  Reply answer(const RecordedRequest& request);
  bool write_reply(int fd, const Reply& reply);
  bool sleep_unless_stopping(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t hangups_ = 0;
  std::size_t resets_left_ = 0;
  std::uint64_t next_request_id_ = 1;
  std::size_t accepted_ = 0;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace velmo::testing
