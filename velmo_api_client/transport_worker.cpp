/*
 * Runs one network thread per Worker. Commands (add, remove, unpause, settle) are queued under m_,
 * and curl_multi_wakeup wakes the thread. Each pass of run applies the queued commands, drives the
 * multi handle and finishes every completed transfer. libcurl's header and write callbacks fill a
 * TransferState under its own mutex and notify its condition variable, which is what readers wait
 * on. live_ maps each easy handle to its state so that a completion or a Remove can find it. stop
 * marks the worker stopped, joins the thread, then fails every transfer it still holds.
 */
#include "velmo_api_client/transport_worker.h"

#include <pthread.h>

#include <string_view>

#include "base/text.h"

namespace velmo_api_client::transport {

namespace {

// A body piece waiting for its reader holds at most this much before the transfer is paused.
constexpr std::size_t kHighWater = 1 << 20;

// Strips spaces and tabs from both ends, so " \tabc " gives "abc"; header values are stored this
// way.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Errors of the exchange group become Other once the head is in, because by then the failure
// happened while the body was being read.
Failure::Kind classify(CURLcode code, bool head_ready) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Failure::Kind::Connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_READ_ERROR:
      return head_ready ? Failure::Kind::Other : Failure::Kind::Exchange;
    default:
      return Failure::Kind::Other;
  }
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] libcurl's callbacks
//-----------------------------------------------------------------------------------------------

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<TransferState*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard<std::mutex> lock(s->m);
  // After the final head has been published, any further header lines (trailers) are ignored.
  if (s->head_ready) return len;  // trailers
  // A status line starts a new response, such as after an interim 1xx, so headers gathered so far
  // are dropped.
  if (line.substr(0, 5) == "HTTP/") {
    s->pending_headers.clear();
    s->pending_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned status = 0;
      // Reads at most three digits after the first space: "HTTP/1.1 302 Found" gives 302. A
      // missing or non-digit status leaves 0.
      for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      }
      s->pending_status = static_cast<std::uint16_t>(status);
    }
  } else if (line.empty()) {
    // Only a final status (200 or above) publishes the head at its blank line. A 1xx head stays
    // pending and is cleared by the next status line.
    if (s->pending_status >= 200) {
      s->head.status = s->pending_status;
      s->head.headers = std::move(s->pending_headers);
      s->head_ready = true;
      s->cv.notify_all();
    }
  } else {
    // Lines without a colon are skipped. Names are lower-cased so find_header can compare them.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = velmo::text::ascii_lower(c);
      s->pending_headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
    }
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<TransferState*>(user);
  const size_t len = size * n;
  std::lock_guard<std::mutex> lock(s->m);
  if (!s->head_ready) {  // a body without a head we saw end: take what we have
    s->head.status = s->pending_status;
    s->head.headers = std::move(s->pending_headers);
    s->head_ready = true;
  }
  // total counts bytes already accepted. With max_body 150, a 200-byte answer aborts here, and
  // too_large lets finish report TooLarge instead of libcurl's write error.
  if (s->max_body && s->total + len > s->max_body) {
    s->too_large = true;
    return 0;  // aborts the transfer
  }
  // The check comes before appending, so the buffer can pass 1 MiB by one chunk. A paused chunk is
  // neither appended nor counted, because libcurl delivers it again once unpaused.
  if (s->buffer.size() >= kHighWater) {
    s->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  s->buffer.append(data, len);
  s->total += len;
  s->cv.notify_all();
  return len;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Worker
//-----------------------------------------------------------------------------------------------

Worker::Worker() : multi_(curl_multi_init()) {}

Worker::~Worker() {
  stop();
  if (multi_) curl_multi_cleanup(multi_);
}

// Blocks until the thread has named itself; the lambda captures the local promise by reference, so
// it must not outlive this call. The name is cut to 15 characters to fit pthread's limit.
void Worker::start(const std::string& name) {
  std::promise<void> named;
  auto ready = named.get_future();
  thread_ = std::thread([this, name, &named] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    named.set_value();
    run();
  });
  ready.wait();
}

// Returns false once stopped, so the caller knows the command will never run. The wake-up is sent
// after the lock is released.
bool Worker::post(Command c) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return false;
    commands_.push_back(std::move(c));
  }
  curl_multi_wakeup(multi_);
  return true;
}

// Commands run in the order posted, so once this one runs, all earlier ones have been handled.
// After stop it returns at once.
void Worker::settle() {
  auto settled = std::make_shared<std::promise<void>>();
  auto done = settled->get_future();
  if (post(Command{Command::Kind::Settle, nullptr, std::move(settled)})) done.wait();
}

void Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  // Whatever is left fails; commands never run.
  std::vector<Command> left;
  {
    std::lock_guard<std::mutex> lock(m_);
    left.swap(commands_);
  }
  for (auto& c : left) {
    // Adds that were queued but never run go into live_ so they fail with the rest, and settle
    // waiters are released.
    if (c.kind == Command::Kind::Add) live_.emplace(c.state->easy, c.state);
    if (c.kind == Command::Kind::Settle) c.settled->set_value();
  }
  for (auto& [easy, s] : live_) {
    curl_multi_remove_handle(multi_, easy);
    s->release_easy();
    s->fail_now(Failure{Failure::Kind::Other, "the network runtime has stopped"});
  }
  live_.clear();
  count_ = 0;
}

void Worker::run() {
  while (true) {
    std::vector<Command> commands;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopped_) return;
      commands.swap(commands_);
    }
    for (auto& c : commands) handle(c);
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    // Only DONE messages matter. A handle already removed from live_ (dropped by its owner) is
    // skipped.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = live_.find(easy);
      if (it == live_.end()) continue;
      auto s = it->second;
      live_.erase(it);
      --count_;
      curl_multi_remove_handle(multi_, easy);
      // finish runs before release_easy because it may still query the easy handle's timing.
      finish(*s, code);
      s->release_easy();
    }
    // Sleeps until socket activity, a wake-up from post or stop, or one second at most.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void Worker::handle(Command& c) {
  auto& s = c.state;
  switch (c.kind) {
    case Command::Kind::Add:
      if (curl_multi_add_handle(multi_, s->easy) != CURLM_OK) {
        // count_ is decremented here as well, so a transfer that never starts does not stay
        // counted.
        --count_;
        s->release_easy();
        s->fail_now(Failure{Failure::Kind::Other, "the transfer could not be started"});
        return;
      }
      live_.emplace(s->easy, s);
      return;
    case Command::Kind::Remove: {
      auto it = live_.find(s->easy);
      // A transfer that already finished has left live_, so its Remove does nothing.
      if (it == live_.end() || !s->easy) return;
      live_.erase(it);
      --count_;
      curl_multi_remove_handle(multi_, s->easy);
      s->release_easy();
      return;
    }
    case Command::Kind::Unpause: {
      if (!s->easy || live_.find(s->easy) == live_.end()) return;
      {
        // The flags are cleared, and the lock released, before resuming. curl_easy_pause may call
        // on_write straight away, and on_write takes s->m and may pause again.
        std::lock_guard<std::mutex> lock(s->m);
        s->paused = false;
        s->unpause_requested = false;
      }
      curl_easy_pause(s->easy, CURLPAUSE_CONT);
      return;
    }
    case Command::Kind::Settle:
      c.settled->set_value();
      return;
  }
}

void Worker::finish(TransferState& s, CURLcode code) {
  std::lock_guard<std::mutex> lock(s.m);
  s.done = true;
  if (code == CURLE_OK) {
    // A clean end without a published head takes the pending status. Status 0 means nothing came
    // back at all.
    if (!s.head_ready) {
      s.head.status = s.pending_status;
      s.head.headers = std::move(s.pending_headers);
      s.head_ready = s.pending_status != 0;
      if (!s.head_ready) {
        s.failed = true;
        s.failure = Failure{Failure::Kind::Exchange, "no response from the server"};
      }
    }
  } else {
    s.failed = true;
    if (s.too_large) {
      s.failure = Failure{Failure::Kind::TooLarge,
                          "the answer is larger than " + std::to_string(s.max_body) + " bytes"};
    } else {
      std::string message = s.errbuf[0] ? std::string(s.errbuf) : curl_easy_strerror(code);
      s.failure = Failure{classify(code, s.head_ready), std::move(message)};
      if (code == CURLE_OPERATION_TIMEDOUT && s.easy) {
        // Nothing was ever sent when the connection was not ready by then.
        curl_off_t ready = 0;
        // A pre-transfer time of zero means the connection was never ready, so the time-out also
        // counts as a failure to connect.
        if (curl_easy_getinfo(s.easy, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready == 0)
          s.failure.connecting = true;
      }
    }
  }
  s.cv.notify_all();
}

}  // namespace velmo_api_client::transport
