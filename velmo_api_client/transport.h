// The HTTP transport: libcurl's multi interface driven by a few threads of our own, so that any
// number of transfers run at once. A caller starts a transfer and blocks on it (its response
// head, the next piece of its body, or the whole body) with a deadline and a cancel handle;
// dropping the transfer removes it from the loop and closes its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"

namespace velmo_api_client::transport {

// A wait's deadline on the system clock (the network runs in real time); none: no deadline.
using Deadline = velmo::Deadline;
// Response headers in the order received; names lower-cased, values as sent (no line end).
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (case-insensitive), or nothing.
const std::string* find_header(const Headers& headers, std::string_view name);

// Sets libcurl up for the whole process and ignores SIGPIPE. Call once from main before any
// thread starts; later calls do nothing.
void global_init();

// A header value may hold tab and the bytes 0x20-0x7E and 0x80-0xFF; nothing else (libcurl would
// send control bytes as they are).
bool is_valid_header_value(std::string_view value);

// A pool of connections (and resolved names and TLS sessions) that transfers share when they
// name the same pool. An HTTP client makes one; its copies share it.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void* handle() const { return share_; }  // the CURLSH

 private:
  struct Locks;
  std::unique_ptr<Locks> locks_;
  void* share_ = nullptr;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order. A value that is not a valid header value refuses the whole request
  // before anything is sent (Failure::Kind::Refused).
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;  // POST body; shared, never copied
  std::optional<std::chrono::milliseconds> overall_timeout;  // bounds the whole exchange
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::seconds pool_idle{20};   // an idle connection is dropped after this long
  std::shared_ptr<Pool> pool;           // none: connections are not shared with other clients
  std::size_t max_body = 0;             // the most body bytes accepted; 0: no limit
  std::string protocols = "http,https";
};

struct Failure {
  enum class Kind {
    Connect,   // could not connect (name, TCP, TLS handshake)
    Exchange,  // failed while the request was being sent or its response awaited
    Timeout,   // the overall or connection time-out passed
    TooLarge,  // the body passed max_body
    Refused,   // the request itself was refused before sending (a bad header value, ...)
    Other,     // anything else, such as a failure while the body was being read
  };
  Kind kind = Kind::Other;
  std::string message;  // libcurl's own description
  // A time-out that passed before a connection was ready: a failure to connect as well.
  bool connecting = false;
};

struct Head {
  std::uint16_t status = 0;
  Headers headers;
};

// How a wait ended, unless its cancel handle ended it (velmo::Cancelled).
enum class Wait { Ready, Failed, TimedOut };

struct TransferState;
class Worker;

class Transfer {
 public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Waits for the status line and headers of the final response.
  velmo::Result<Wait, velmo::Cancelled> wait_head(Deadline deadline, const velmo::Cancel& cancel);
  const Head& head() const;        // after wait_head gave Ready
  Failure failure() const;         // after a wait gave Failed
  // Whether the loop holds the transfer until its reader takes what is buffered (for tests).
  bool paused() const;

  // The next piece of the body: all bytes received since the last call.
  struct Piece {
    enum class Kind { Chunk, End, Failed, TimedOut };
    Kind kind = Kind::End;
    std::string bytes;
  };
  velmo::Result<Piece, velmo::Cancelled> next(Deadline deadline, const velmo::Cancel& cancel);

  // Reads the rest of the body into out (appending). Ready at its end.
  velmo::Result<Wait, velmo::Cancelled> read_all(std::string& out, Deadline deadline,
                                                 const velmo::Cancel& cancel);

 private:
  friend class Runtime;
  Transfer(std::shared_ptr<TransferState> state, std::shared_ptr<Worker> worker);
  std::shared_ptr<TransferState> state_;
  std::shared_ptr<Worker> worker_;
};

// What to do with a redirect (a 3xx answer with a Location): given the addresses already
// visited (the first request's included) and the next one, true follows it.
using RedirectPolicy =
    std::function<bool(const std::vector<std::string>& earlier, const std::string& next)>;

// The loop: a set of threads, each driving a libcurl multi handle. Transfers go to the thread
// with the fewest.
class Runtime {
 public:
  // Starts `threads` threads named `thread_name`; fails with the system's message.
  static velmo::Result<std::shared_ptr<Runtime>, std::string> start(int threads,
                                                                    const std::string& thread_name);
  virtual ~Runtime();  // stops and joins the threads; transfers still held fail
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a transfer. A request refused before sending gives a transfer that has Failed.
  // A loop of another kind (a test's stand-in for the network) gives its own.
  virtual std::unique_ptr<Transfer> begin(Request request);

  // Starts a transfer and follows redirects as the policy allows (none without one), up to
  // the response head of the last answer. The 3xx answer itself is handed back when the policy
  // refuses it or it has no usable Location. The request's overall time-out bounds all hops
  // together; credentials (authorization, proxy-authorization, cookie) are not sent on to
  // another origin.
  velmo::Result<Wait, velmo::Cancelled> open(Request request, const RedirectPolicy* policy,
                                             Deadline deadline, const velmo::Cancel& cancel,
                                             std::unique_ptr<Transfer>& out);

  // The runtime of the process, which calls find when they are not given one.
  static void install(std::shared_ptr<Runtime> runtime);
  static std::shared_ptr<Runtime> current();

  std::size_t transfers() const;  // how many are under way (for tests)
  // Returns once every thread has handled what was asked of it before (a dropped transfer's
  // removal, for one): for tests to look at the loop without waiting on time.
  void settle();
  std::size_t threads() const { return workers_.size(); }

 protected:
  Runtime() = default;  // no threads: begin refuses every request unless it is overridden
  // A transfer that has already ended with this failure.
  static std::unique_ptr<Transfer> failed(Failure failure);

 private:
  std::vector<std::shared_ptr<Worker>> workers_;
};

// Joins a possibly relative reference to a base address; nothing when they make no URL.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace velmo_api_client::transport
