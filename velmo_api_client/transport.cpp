/*
 * Runs HTTP requests on libcurl, spread over worker threads that a `Runtime` starts and stops.
 * `begin` checks a `Request`, builds an easy handle from it and posts it to the least busy worker.
 * It returns a `Transfer` that shares a `TransferState` with that worker: the header and write
 * callbacks get the state as their user data, and the caller waits on the state's mutex and
 * condition variable for the head, body pieces or the end. `open` follows redirects by starting a
 * fresh transfer for each hop under the caller's policy. A `Pool` lets many handles share DNS
 * results and TLS sessions through a libcurl share handle with one mutex per kind of shared data.
 */
#include "velmo_api_client/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <mutex>

#include "base/text.h"
#include "velmo_api_client/address.h"
#include "velmo_api_client/transport_worker.h"

namespace velmo_api_client::transport {

namespace {

}  // namespace

// The first header whose name matches regardless of ASCII case; the pointer is into `headers` and
// lives only as long as that vector is unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (velmo::text::ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

void global_init() {
  static std::once_flag once;
  // Runs once per process: SIGPIPE is ignored so that a write to a closed socket gives an error
  // instead of ending the process, and libcurl's global setup happens before any handle is made.
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// Tab is allowed, any other control byte and DEL are refused, and bytes from 0x80 up pass; a CR or
// LF in a value would otherwise split the header line.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Pool
//-----------------------------------------------------------------------------------------------

struct Pool::Locks {
  // One mutex per libcurl lock kind, indexed by the `curl_lock_data` value libcurl passes.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m;
};

namespace {
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // `at` throws if libcurl ever passes a kind beyond the array instead of touching memory past it.
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}
}  // namespace

Pool::Pool() : locks_(std::make_unique<Locks>()) {
  global_init();
  CURLSH* sh = curl_share_init();
  // When the share handle cannot be made, `share_` stays unset and `begin` then runs transfers
  // without sharing.
  if (!sh) return;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // libcurl keeps only this pointer, so the `Locks` object must outlive the share handle; both
  // belong to the pool.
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

//-----------------------------------------------------------------------------------------------
// [SECTION] Transfer
//-----------------------------------------------------------------------------------------------

namespace {

// Wakes the state's waiters when the handle is cancelled. Dropped only once the state's lock is
// released (the listener takes it).
velmo::Cancel::Listener listen(const velmo::Cancel& cancel, const std::shared_ptr<TransferState>& s) {
  TransferState* state = s.get();
  // Only the raw pointer is captured; the listener is dropped at the end of the waiting call,
  // while the `Transfer` still holds the state.
  return cancel.on_cancel([state] {
    std::lock_guard<std::mutex> lock(state->m);
    state->cv.notify_all();
  });
}

// Waits on the state until it is ready, the deadline passes (none: no deadline) or the handle
// is set. True unless the deadline passed first.
template <class Pred>
bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Deadline deadline,
          const velmo::Cancel& cancel, Pred ready) {
  auto pred = [&] { return ready() || cancel.is_cancelled(); };
  // The result of `wait_until` is not used by the callers here, which decide the outcome from the
  // state again after the wait.
  if (deadline) return cv.wait_until(lock, *deadline, pred);
  cv.wait(lock, pred);
  return true;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<TransferState> state, std::shared_ptr<Worker> worker)
    : state_(std::move(state)), worker_(std::move(worker)) {}

Transfer::~Transfer() {
  // A transfer made without a worker (refused or failed at once) has no handle to remove;
  // otherwise the worker is told to detach and free it.
  if (worker_) worker_->post(Command{Command::Kind::Remove, state_, nullptr});
}

velmo::Result<Wait, velmo::Cancelled> Transfer::wait_head(Deadline deadline, const velmo::Cancel& cancel) {
  auto listener = listen(cancel, state_);
  std::unique_lock<std::mutex> lock(state_->m);
  // Wakes on the head, on the end of the transfer, or on cancellation.
  wait(lock, state_->cv, deadline, cancel, [&] { return state_->head_ready || state_->done; });
  // Cancellation is checked first, so a cancelled wait reports Cancelled even when the head has
  // already arrived.
  if (cancel.is_cancelled()) return velmo::Err(velmo::Cancelled{});
  // Ready wins over done: a short transfer may have finished already, yet its head is still
  // usable.
  if (state_->head_ready) return Wait::Ready;
  if (state_->done) return Wait::Failed;
  return Wait::TimedOut;
}

// Read without taking the lock; `open` reads it only after `wait_head` returned Ready.
const Head& Transfer::head() const { return state_->head; }

Failure Transfer::failure() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->failure;
}

bool Transfer::paused() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->paused;
}

velmo::Result<Transfer::Piece, velmo::Cancelled> Transfer::next(Deadline deadline, const velmo::Cancel& cancel) {
  auto listener = listen(cancel, state_);
  Piece piece;
  bool unpause = false;
  {
    std::unique_lock<std::mutex> lock(state_->m);
    wait(lock, state_->cv, deadline, cancel,
         [&] { return !state_->buffer.empty() || state_->done; });
    if (cancel.is_cancelled()) return velmo::Err(velmo::Cancelled{});
    if (!state_->buffer.empty()) {
      piece.kind = Piece::Kind::Chunk;
      // Swapping hands the caller every buffered byte at once and leaves the shared buffer empty
      // for the callbacks to refill.
      piece.bytes.swap(state_->buffer);
      // A paused transfer is resumed once its buffer has been drained, and `unpause_requested`
      // keeps repeated calls from posting more than one Unpause.
      if (state_->paused && !state_->unpause_requested) {
        state_->unpause_requested = true;
        unpause = true;
      }
    } else if (state_->done) {
      // Buffered bytes are always handed out before the end or failure is reported.
      piece.kind = state_->failed ? Piece::Kind::Failed : Piece::Kind::End;
    } else {
      piece.kind = Piece::Kind::TimedOut;
    }
  }
  // Posted after the lock is released, so the worker never waits on this state's mutex to take the
  // command.
  if (unpause && worker_) worker_->post(Command{Command::Kind::Unpause, state_, nullptr});
  return piece;
}

velmo::Result<Wait, velmo::Cancelled> Transfer::read_all(std::string& out, Deadline deadline,
                                                         const velmo::Cancel& cancel) {
  while (true) {
    // The same absolute deadline holds for every piece, so it bounds the whole read and not each
    // piece.
    auto piece = next(deadline, cancel);
    // `next` fails only on cancellation; what was already appended to `out` stays there.
    if (!piece) return velmo::Err(velmo::Cancelled{});
    switch (piece->kind) {
      case Piece::Kind::Chunk:
        out += piece->bytes;
        continue;
      case Piece::Kind::End:
        return Wait::Ready;
      case Piece::Kind::Failed:
        return Wait::Failed;
      case Piece::Kind::TimedOut:
        return Wait::TimedOut;
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Runtime
//-----------------------------------------------------------------------------------------------

namespace {
std::mutex g_current_mutex;
std::shared_ptr<Runtime> g_current;
}  // namespace

velmo::Result<std::shared_ptr<Runtime>, std::string> Runtime::start(int threads,
                                                                  const std::string& thread_name) {
  global_init();
  std::shared_ptr<Runtime> rt(new Runtime());
  try {
    // At least one worker is started even when `threads` is zero or negative.
    for (int i = 0; i < std::max(threads, 1); ++i) {
      auto w = std::make_shared<Worker>();
      // Returning here drops `rt`, whose destructor stops the workers already started.
      if (!w->ok()) return velmo::Err(std::string("libcurl could not make a multi handle"));
      w->start(thread_name);
      rt->workers_.push_back(std::move(w));
    }
  } catch (const std::system_error& e) {
    // Starting a thread can throw `std::system_error`; it becomes the error text.
    return velmo::Err(std::string(e.what()));
  }
  return rt;
}

Runtime::~Runtime() {
  for (auto& w : workers_) w->stop();
}

void Runtime::install(std::shared_ptr<Runtime> runtime) {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  // Replaces the process-wide runtime; installing an empty pointer clears it, and the old runtime
  // stops once its last holder lets it go.
  g_current = std::move(runtime);
}

std::shared_ptr<Runtime> Runtime::current() {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  return g_current;
}

void Runtime::settle() {
  for (auto& w : workers_) w->settle();
}

std::size_t Runtime::transfers() const {
  std::size_t n = 0;
  for (auto& w : workers_) n += w->count();
  return n;
}

std::unique_ptr<Transfer> Runtime::failed(Failure failure) {
  // A transfer that is already finished with this failure and has no worker, so waiting on it
  // returns at once.
  auto s = std::make_shared<TransferState>();
  s->fail_now(std::move(failure));
  return std::unique_ptr<Transfer>(new Transfer(s, nullptr));
}

std::unique_ptr<Transfer> Runtime::begin(Request request) {
  auto s = std::make_shared<TransferState>();
  // The state keeps its own copy of the URL because libcurl is given a pointer into it.
  s->max_body = request.max_body;
  s->url = request.url;
  auto refused = [&](std::string message) {
    s->fail_now(Failure{Failure::Kind::Refused, std::move(message)});
    return std::unique_ptr<Transfer>(new Transfer(s, nullptr));
  };
  // Names must be non-empty and hold no colon or space, and neither names nor values may hold the
  // refused bytes; for example a value holding CR LF is refused.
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
  // Only the schemes the request allows may be used by this handle.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are never followed by libcurl; `open` follows them itself so it can apply the policy
  // and remove credentials.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl writes its error text into the state's buffer, which lives as long as the handle.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  // The header and write callbacks get the raw state pointer, so the state must outlive the easy
  // handle; the shared pointers held by the `Transfer` and the worker's Add command keep it alive.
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
    // The state holds the pool so that the share handle outlives the easy handle that uses it.
    s->pool = request.pool;
    curl_easy_setopt(e, CURLOPT_SHARE, request.pool->handle());
  }

  for (const auto& [name, value] : request.headers) {
    // An empty value is written as "Name;", libcurl's form for sending a header with no value;
    // "Name:" would remove the header instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    s->header_list = curl_slist_append(s->header_list, line.c_str());
  }
  // An empty "Expect:" stops libcurl from sending Expect: 100-continue and waiting for the server
  // before the body.
  s->header_list = curl_slist_append(s->header_list, "Expect:");
  // libcurl gives a POST without a content type a form-encoded one; a request that names none
  // sends none.
  if (request.method == "POST" &&
      std::none_of(request.headers.begin(), request.headers.end(),
                   [](const auto& h) { return velmo::text::ascii_iequals(h.first, "content-type"); })) {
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
    // libcurl does not copy POSTFIELDS, so the body is held in the state; a missing body points at
    // a static empty string that lives for the whole program.
    const std::string& body = s->body ? *s->body : empty;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  if (workers_.empty()) {
    // The easy handle is freed before failing, since no worker will ever take it.
    s->release_easy();
    return refused("the network runtime has no threads");
  }
  // The worker with the fewest transfers by `count()`; on a tie the first one.
  auto worker = *std::min_element(workers_.begin(), workers_.end(),
                                  [](const auto& a, const auto& b) { return a->count() < b->count(); });
  worker->reserve();
  worker->post(Command{Command::Kind::Add, s, nullptr});
  return std::unique_ptr<Transfer>(new Transfer(s, worker));
}

velmo::Result<Wait, velmo::Cancelled> Runtime::open(Request request, const RedirectPolicy* policy,
                                                    Deadline deadline, const velmo::Cancel& cancel,
                                                    std::unique_ptr<Transfer>& out) {
  // Every URL of the chain so far, starting with the first, is handed to the policy at each hop.
  std::vector<std::string> visited{request.url};
  // The overall time-out covers every hop together: each one gets what is left of it.
  Deadline overall_end;
  // One end time is fixed for the whole chain; the caller's `deadline` bounds each wait for a head
  // separately.
  if (request.overall_timeout) overall_end = velmo::system_clock().now() + *request.overall_timeout;
  while (true) {
    if (overall_end) {
      // Rounded up to whole milliseconds and never below 1, so the last hop still gets a positive
      // limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*overall_end - velmo::system_clock().now());
      request.overall_timeout = std::max(left, std::chrono::milliseconds(1));
    }
    // Assigning the new transfer destroys the one from the previous hop, which detaches its handle
    // from its worker.
    out = begin(request);
    auto waited = out->wait_head(deadline, cancel);
    if (!waited) return waited;
    const Wait w = *waited;
    // Failures, time-outs and calls without a policy return the first answer as it is.
    if (w != Wait::Ready || !policy) return w;
    const auto status = out->head().status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return w;
    }
    const std::string* location = find_header(out->head().headers, "location");
    // A redirect status without a Location header, or one whose target cannot be resolved or is
    // refused by the policy, is returned to the caller as the answer.
    if (!location) return w;
    auto next = resolve_url(request.url, *location);
    if (!next || !(*policy)(visited, *next)) return w;
    visited.push_back(*next);
    // Credentials are for the origin they were given to, never for one a redirect names.
    auto from = address_parts(request.url);
    auto to = address_parts(*next);
    // Authorization, Proxy-Authorization and Cookie headers are removed when the origins differ or
    // either address cannot be parsed.
    if (!from || !to || !from->same_origin(*to)) {
      request.headers.erase(std::remove_if(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) {
                                             return velmo::text::ascii_iequals(h.first, "authorization") ||
                                                    velmo::text::ascii_iequals(h.first, "proxy-authorization") ||
                                                    velmo::text::ascii_iequals(h.first, "cookie");
                                           }),
                            request.headers.end());
    }
    request.url = *next;
    // 303 always turns into a body-less GET, and 301 or 302 do so only for a POST; 307 and 308
    // keep the method and body. For example, a POST answered by 302 with Location "/b" is followed
    // by a GET to "/b" with no body and no Content-Type.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
      request.headers.erase(std::remove_if(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) { return velmo::text::ascii_iequals(h.first, "content-type"); }),
                            request.headers.end());
    }
  }
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> result;
  // Setting the reference on a handle that already holds the base makes libcurl resolve it
  // relative to the base; NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch parse too, and any
  // failure gives nothing.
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
