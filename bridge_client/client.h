// One open connection to the plug-in: a command socket written with requests and a reply socket
// read for responses and events. Every call blocks; nothing here reconnects.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "bridge_client/portfile.h"
#include "bridge_client/wire.h"

namespace bridge_client::client {

// The sockets are waited on in real time: deadlines are the system clock's instants.
using Duration = velmo::Clock::Duration;

// The longest line read, without its line feed.
inline constexpr std::size_t kMaxLine = 16777216;
// Events kept while responses are awaited, at most so many and so many bytes of their lines
// together; older ones are dropped.
inline constexpr std::size_t kMaxEvents = 256;
inline constexpr std::size_t kMaxEventBytes = std::size_t(1) << 20;

struct ClientError {
  enum class Kind { Connect, Timeout, Closed, BadResponse, Socket };
  Kind kind = Kind::Socket;
  std::string which;     // Connect: "command" or "reply"
  std::uint16_t port = 0;
  std::string method;    // Timeout, Closed, BadResponse
  Duration timeout{};    // Timeout
  std::string detail;    // BadResponse
  std::string error;     // Connect, Socket: the system's text

  static ClientError connect(std::string which, std::uint16_t port, std::string error);
  static ClientError timed_out(std::string method, Duration timeout);
  static ClientError closed(std::string method);
  static ClientError bad_response(std::string method, std::string detail);
  static ClientError socket(std::string error);
  std::string to_string() const;
};

// A socket to the loopback host (only loopback addresses of "localhost" are tried).
velmo::Result<int, ClientError> connect_one(const std::string& which, std::uint16_t port,
                                            Duration timeout);

class Connection {
 public:
  static velmo::Result<Connection, ClientError> connect(const portfile::PortFile& port_file,
                                                        Duration timeout);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends one request and waits up to `timeout` for the response with its id.
  velmo::Result<wire::Response, ClientError> call(std::string_view method,
                                                  const wire::Object& params, Duration timeout);

  const std::deque<wire::Event>& events() const { return events_; }
  std::uint64_t next_id() const { return next_id_; }

 private:
  Connection(int command, int reply);
  void close();
  enum class ReadStatus { Line, Timeout, Closed, TooLong, Error };
  ReadStatus read_line(velmo::Clock::Instant deadline, std::string& line, int& err);

  int command_ = -1;
  int reply_ = -1;
  std::uint64_t next_id_ = 1;
  std::deque<wire::Event> events_;
  std::deque<std::size_t> event_sizes_;  // the length of each kept event's line
  std::size_t event_bytes_ = 0;          // their sum
  std::string buffer_;      // bytes read but not yet taken
  std::size_t buffer_pos_ = 0;
};

}  // namespace bridge_client::client
