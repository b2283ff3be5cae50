#include "velmo_api_client/transport.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "velmo_api_client/address.h"

namespace velmo_api_client::transport {

namespace {

// A body piece waiting for its reader holds at most this much before the transfer is paused.
constexpr std::size_t kHighWater = 1 << 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return &v;
  }
  return nullptr;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Pool

struct Pool::Locks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m;
};

namespace {
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}
}  // namespace

Pool::Pool() : locks_(std::make_unique<Locks>()) {
  global_init();
  CURLSH* sh = curl_share_init();
  if (!sh) return;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, &locks_->m);
  // Connections themselves stay with the loop thread that made them (libcurl cannot share a
  // connection cache between threads safely); names and TLS sessions are shared.
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  share_ = sh;
}

Pool::~Pool() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

// ---------------------------------------------------------------------------------------------
// Transfer state, shared by the caller and the loop thread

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

namespace {

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<TransferState*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard<std::mutex> lock(s->m);
  if (s->head_ready) return len;  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    s->pending_headers.clear();
    s->pending_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned status = 0;
      for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      }
      s->pending_status = static_cast<std::uint16_t>(status);
    }
  } else if (line.empty()) {
    if (s->pending_status >= 200) {
      s->head.status = s->pending_status;
      s->head.headers = std::move(s->pending_headers);
      s->head_ready = true;
      s->cv.notify_all();
    }
  } else {
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = lower(c);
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
  if (s->max_body && s->total + len > s->max_body) {
    s->too_large = true;
    return 0;  // aborts the transfer
  }
  if (s->buffer.size() >= kHighWater) {
    s->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  s->buffer.append(data, len);
  s->total += len;
  s->cv.notify_all();
  return len;
}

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

struct Command {
  enum class Kind { Add, Remove, Unpause } kind;
  std::shared_ptr<TransferState> state;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker: one loop thread with its multi handle

class Worker {
 public:
  Worker() : multi_(curl_multi_init()) {}
  ~Worker() {
    stop();
    if (multi_) curl_multi_cleanup(multi_);
  }

  bool ok() const { return multi_ != nullptr; }

  // Returns once the thread runs under its name.
  void start(const std::string& name) {
    std::promise<void> named;
    auto ready = named.get_future();
    thread_ = std::thread([this, name, &named] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      named.set_value();
      run();
    });
    ready.wait();
  }

  void post(Command c) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopped_) return;
      commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  void stop() {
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
      if (c.kind == Command::Kind::Add) live_.emplace(c.state->easy, c.state);
    }
    for (auto& [easy, s] : live_) {
      curl_multi_remove_handle(multi_, easy);
      s->release_easy();
      s->fail_now(Failure{Failure::Kind::Other, "the network runtime has stopped"});
    }
    live_.clear();
    count_ = 0;
  }

  std::size_t count() const { return count_.load(); }
  void reserve() { ++count_; }

 private:
  void run() {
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
        finish(*s, code);
        s->release_easy();
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void handle(Command& c) {
    auto& s = c.state;
    switch (c.kind) {
      case Command::Kind::Add:
        if (curl_multi_add_handle(multi_, s->easy) != CURLM_OK) {
          --count_;
          s->release_easy();
          s->fail_now(Failure{Failure::Kind::Other, "the transfer could not be started"});
          return;
        }
        live_.emplace(s->easy, s);
        return;
      case Command::Kind::Remove: {
        auto it = live_.find(s->easy);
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
          std::lock_guard<std::mutex> lock(s->m);
          s->paused = false;
          s->unpause_requested = false;
        }
        curl_easy_pause(s->easy, CURLPAUSE_CONT);
        return;
      }
    }
  }

  static void finish(TransferState& s, CURLcode code) {
    std::lock_guard<std::mutex> lock(s.m);
    s.done = true;
    if (code == CURLE_OK) {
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
          if (curl_easy_getinfo(s.easy, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready == 0)
            s.failure.connecting = true;
        }
      }
    }
    s.cv.notify_all();
  }

  CURLM* multi_;
  std::thread thread_;
  std::mutex m_;
  bool stopped_ = false;
  std::vector<Command> commands_;
  std::map<CURL*, std::shared_ptr<TransferState>> live_;  // loop thread only
  std::atomic<std::size_t> count_{0};
};

// ---------------------------------------------------------------------------------------------
// Transfer

namespace {

// Wakes the state's waiters when the handle is cancelled.
velmo::Cancel::Listener listen(const velmo::Cancel* cancel, const std::shared_ptr<TransferState>& s) {
  if (!cancel) return {};
  std::weak_ptr<TransferState> weak = s;
  return cancel->on_cancel([weak] {
    if (auto st = weak.lock()) {
      std::lock_guard<std::mutex> lock(st->m);
      st->cv.notify_all();
    }
  });
}

template <class Pred>
bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Deadline deadline,
          const velmo::Cancel* cancel, Pred ready) {
  auto pred = [&] { return ready() || (cancel && cancel->is_cancelled()); };
  if (deadline) return cv.wait_until(lock, *deadline, pred);
  cv.wait(lock, pred);
  return true;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<TransferState> state, std::shared_ptr<Worker> worker)
    : state_(std::move(state)), worker_(std::move(worker)) {}

Transfer::~Transfer() {
  if (worker_) worker_->post(Command{Command::Kind::Remove, state_});
}

Wait Transfer::wait_head(Deadline deadline, const velmo::Cancel* cancel) {
  auto listener = listen(cancel, state_);
  std::unique_lock<std::mutex> lock(state_->m);
  wait(lock, state_->cv, deadline, cancel, [&] { return state_->head_ready || state_->done; });
  if (cancel && cancel->is_cancelled()) return Wait::Cancelled;
  if (state_->head_ready) return Wait::Ready;
  if (state_->done) return Wait::Failed;
  return Wait::TimedOut;
}

const Head& Transfer::head() const { return state_->head; }

Failure Transfer::failure() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->failure;
}

Transfer::Piece Transfer::next(Deadline deadline, const velmo::Cancel* cancel) {
  auto listener = listen(cancel, state_);
  Piece piece;
  bool unpause = false;
  {
    std::unique_lock<std::mutex> lock(state_->m);
    wait(lock, state_->cv, deadline, cancel,
         [&] { return !state_->buffer.empty() || state_->done; });
    if (cancel && cancel->is_cancelled()) {
      piece.kind = Piece::Kind::Cancelled;
    } else if (!state_->buffer.empty()) {
      piece.kind = Piece::Kind::Chunk;
      piece.bytes.swap(state_->buffer);
      if (state_->paused && !state_->unpause_requested) {
        state_->unpause_requested = true;
        unpause = true;
      }
    } else if (state_->done) {
      piece.kind = state_->failed ? Piece::Kind::Failed : Piece::Kind::End;
    } else {
      piece.kind = Piece::Kind::TimedOut;
    }
  }
  if (unpause && worker_) worker_->post(Command{Command::Kind::Unpause, state_});
  return piece;
}

Wait Transfer::read_all(std::string& out, Deadline deadline, const velmo::Cancel* cancel) {
  while (true) {
    Piece p = next(deadline, cancel);
    switch (p.kind) {
      case Piece::Kind::Chunk:
        out += p.bytes;
        continue;
      case Piece::Kind::End:
        return Wait::Ready;
      case Piece::Kind::Failed:
        return Wait::Failed;
      case Piece::Kind::TimedOut:
        return Wait::TimedOut;
      case Piece::Kind::Cancelled:
        return Wait::Cancelled;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Runtime

namespace {
std::mutex g_current_mutex;
std::shared_ptr<Runtime> g_current;
}  // namespace

velmo::Result<std::shared_ptr<Runtime>, std::string> Runtime::start(int threads,
                                                                  const std::string& thread_name) {
  global_init();
  std::shared_ptr<Runtime> rt(new Runtime());
  try {
    for (int i = 0; i < std::max(threads, 1); ++i) {
      auto w = std::make_shared<Worker>();
      if (!w->ok()) return velmo::Err(std::string("libcurl could not make a multi handle"));
      w->start(thread_name);
      rt->workers_.push_back(std::move(w));
    }
  } catch (const std::system_error& e) {
    return velmo::Err(std::string(e.what()));
  }
  return rt;
}

Runtime::~Runtime() {
  for (auto& w : workers_) w->stop();
}

void Runtime::install(std::shared_ptr<Runtime> runtime) {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  g_current = std::move(runtime);
}

std::shared_ptr<Runtime> Runtime::current() {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  return g_current;
}

std::size_t Runtime::transfers() const {
  std::size_t n = 0;
  for (auto& w : workers_) n += w->count();
  return n;
}

std::unique_ptr<Transfer> Runtime::begin(Request request) {
  auto s = std::make_shared<TransferState>();
  s->max_body = request.max_body;
  s->url = request.url;
  auto refused = [&](std::string message) {
    s->fail_now(Failure{Failure::Kind::Refused, std::move(message)});
    return std::unique_ptr<Transfer>(new Transfer(s, nullptr));
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_value(value) || !is_valid_header_value(name) || name.empty() ||
        name.find(':') != std::string::npos || name.find(' ') != std::string::npos) {
      return refused("the header " + name + " holds a byte that cannot be sent");
    }
  }
  if (request.method != "GET" && request.method != "POST") {
    return refused("unsupported method " + request.method);
  }

  CURL* e = curl_easy_init();
  if (!e) return refused("libcurl could not make a transfer");
  s->easy = e;
  s->body = request.body;
  curl_easy_setopt(e, CURLOPT_URL, s->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(request.pool_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (request.overall_timeout) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.overall_timeout->count())));
  }
  if (request.pool && request.pool->handle()) {
    s->pool = request.pool;
    curl_easy_setopt(e, CURLOPT_SHARE, request.pool->handle());
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    s->header_list = curl_slist_append(s->header_list, line.c_str());
  }
  s->header_list = curl_slist_append(s->header_list, "Expect:");
  // libcurl gives a POST without a content type a form-encoded one; a request that names none
  // sends none.
  if (request.method == "POST" &&
      std::none_of(request.headers.begin(), request.headers.end(),
                   [](const auto& h) { return iequals(h.first, "content-type"); })) {
    s->header_list = curl_slist_append(s->header_list, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->header_list);
  if (request.method == "POST") {
    // libcurl sends a request again by itself when a reused connection dies before any answer
    // came, and the server may have acted on the first one. A POST is not to be repeated behind
    // its caller's back, so it always goes out on a connection of its own, closed after it (no
    // idle connection is left behind that only a later GET could use).
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    static const std::string empty;
    const std::string& body = s->body ? *s->body : empty;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  if (workers_.empty()) {
    s->release_easy();
    return refused("the network runtime has no threads");
  }
  auto worker = *std::min_element(workers_.begin(), workers_.end(),
                                  [](const auto& a, const auto& b) { return a->count() < b->count(); });
  worker->reserve();
  worker->post(Command{Command::Kind::Add, s});
  return std::unique_ptr<Transfer>(new Transfer(s, worker));
}

Wait Runtime::open(Request request, const RedirectPolicy* policy, Deadline deadline,
                   const velmo::Cancel* cancel, std::unique_ptr<Transfer>& out) {
  std::vector<std::string> visited{request.url};
  // The overall time-out covers every hop together: each one gets what is left of it.
  std::optional<Clock::time_point> overall_end;
  if (request.overall_timeout) overall_end = Clock::now() + *request.overall_timeout;
  while (true) {
    if (overall_end) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*overall_end - Clock::now());
      request.overall_timeout = std::max(left, std::chrono::milliseconds(1));
    }
    out = begin(request);
    Wait w = out->wait_head(deadline, cancel);
    if (w != Wait::Ready || !policy) return w;
    const auto status = out->head().status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return w;
    }
    const std::string* location = find_header(out->head().headers, "location");
    if (!location) return w;
    auto next = resolve_url(request.url, *location);
    if (!next || !(*policy)(visited, *next)) return w;
    visited.push_back(*next);
    // Credentials are for the origin they were given to, never for one a redirect names.
    auto from = address_parts(request.url);
    auto to = address_parts(*next);
    if (!from || !to || !from->same_origin(*to)) {
      request.headers.erase(std::remove_if(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) {
                                             return iequals(h.first, "authorization") ||
                                                    iequals(h.first, "proxy-authorization") ||
                                                    iequals(h.first, "cookie");
                                           }),
                            request.headers.end());
    }
    request.url = *next;
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
      request.headers.erase(std::remove_if(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) { return iequals(h.first, "content-type"); }),
                            request.headers.end());
    }
  }
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> result;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      result = std::string(text);
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return result;
}

}  // namespace velmo_api_client::transport
