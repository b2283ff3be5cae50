// The loop side of the HTTP transport: the state that a transfer shares between its caller and
// its loop thread, libcurl's callbacks that fill it, and Worker, one thread that drives one
// libcurl multi handle. For transport.cpp only.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmo_api_client/transport.h"

namespace velmo_api_client::transport {

// Shared by the caller and the loop thread; the response fields under `m`.
struct TransferState {
  std::mutex m;
  std::condition_variable cv;

  // Response, filled by the loop thread.
  std::uint16_t pending_status = 0;
  Headers pending_headers;
  bool head_ready = false;
  Head head;
  std::string buffer;
  std::size_t total = 0;
  std::size_t max_body = 0;
  bool too_large = false;
  bool paused = false;
  bool unpause_requested = false;
  bool done = false;
  bool failed = false;
  Failure failure;

  // Owned by the loop thread once added.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<Pool> pool;  // outlives the easy handle that uses it
  std::string url;
  char errbuf[CURL_ERROR_SIZE] = {0};

  ~TransferState() { release_easy(); }

  void fail_now(Failure f) {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    failed = true;
    failure = std::move(f);
    cv.notify_all();
  }
  void release_easy() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
    pool.reset();
  }
};

// libcurl's header and body callbacks; the user pointer is the TransferState.
size_t on_header(char* data, size_t size, size_t n, void* user);
size_t on_write(char* data, size_t size, size_t n, void* user);

// What a caller asks of a loop thread.
struct Command {
  enum class Kind { Add, Remove, Unpause, Settle } kind;
  std::shared_ptr<TransferState> state;       // Add, Remove, Unpause
  std::shared_ptr<std::promise<void>> settled;  // Settle: kept once every earlier command ran
};

class Worker {
 public:
  Worker();
  ~Worker();

  bool ok() const { return multi_ != nullptr; }
  // Returns once the thread runs under its name.
  void start(const std::string& name);
  // False when the thread has stopped (the command is dropped).
  bool post(Command c);
  // Stops and joins the thread; the transfers still under way fail.
  void stop();
  // Returns once the thread has handled every command posted before.
  void settle();

  std::size_t count() const { return count_.load(); }
  void reserve() { ++count_; }

 private:
  void run();
  void handle(Command& c);
  static void finish(TransferState& s, CURLcode code);

  CURLM* multi_;
  std::thread thread_;
  std::mutex m_;
  bool stopped_ = false;
  std::vector<Command> commands_;
  std::map<CURL*, std::shared_ptr<TransferState>> live_;  // loop thread only
  std::atomic<std::size_t> count_{0};
};

}  // namespace velmo_api_client::transport
