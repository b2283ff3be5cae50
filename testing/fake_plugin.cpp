/*
 * Runs a loopback peer for the bridge line protocol. listen opens two ephemeral listening sockets,
 * publishes their ports in a JSON port file, and starts an acceptor thread. That thread pairs each
 * command connection with the next reply connection into a Session, and each Session gets its own
 * serving thread. Every newline-ended request is recorded and may be shaped by the next queued
 * Script for its method. It is then answered on the reply socket from the photo, settings and
 * metadata held under mutex_. close_all stops all threads through running_ and a wake pipe, and
 * restart runs it before listening again.
 */
#include "testing/fake_plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json.h"
#include "testing/fake_photo.h"
#include "testing/test_images.h"

namespace velmo::testing {
namespace {

namespace wire = bridge_client::wire;
namespace fs = std::filesystem;

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return t != nullptr && *t != 0 ? t : "/tmp";
}

std::string make_temp_dir(const std::string& stem) {
  std::string pattern = temp_root() + "/" + stem + ".XXXXXX";
  // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated buffer
  // rather than the string's own data.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  // Without its folders a test cannot run at all, so failure aborts the process.
  if (::mkdtemp(buf.data()) == nullptr) std::abort();
  return buf.data();
}

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free ephemeral port; getsockname below reads back which one
  // was given.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits for a connection on `fd` or a wake-up; -1 on wake-up or time-out.
int accept_or_wake(int fd, int wake, int timeout_ms) {
  // The wake pipe is polled beside the listener so close_all can end the wait at once instead of
  // waiting out the time-out.
  pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  int rc = ::poll(p, 2, timeout_ms);
  // A wake-up wins even when a connection is also ready, so nothing is accepted once stopping has
  // begun; rc 0 is a time-out and -1 a poll failure.
  if (rc <= 0 || (p[1].revents & POLLIN)) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a peer that hung up into an EPIPE error instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // On a closed peer or any error other than EINTR the remaining bytes are dropped without
    // notice.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The size of the whole photo as reported, when it is.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions_of(const nlohmann::json& photo) {
  auto d = photo.find("dimensions");
  if (d == photo.end() || !d->is_object()) return std::nullopt;
  auto side = [&](const char* name) -> std::uint32_t {
    auto v = d->find(name);
    if (v == d->end() || !v->is_number_integer()) return 0;
    // Clamping to 0..1048576 before narrowing keeps negative or huge values from wrapping; for
    // example -5 becomes 0, which the check below then rejects.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), 0, 1 << 20));
  };
  const std::uint32_t width = side("width"), height = side("height");
  // A missing, non-integer or zero side gives nullopt, so callers fall back to their own defaults.
  if (width == 0 || height == 0) return std::nullopt;
  return std::pair{width, height};
}

// Writes the bytes to the file through a temporary one beside it, so that it is never half there.
void write_whole(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    // When the write fails, the target file keeps its previous contents.
    if (!out) return;
  }
  // rename replaces the target in one step within a filesystem, so a reader sees either the old
  // contents or the new, never a partial file.
  std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

// One paired command and reply connection and the thread serving it, shared between sessions_ and
// that thread.
struct FakePlugin::Session {
  int command = -1;
  int reply = -1;
  std::thread thread;
  // shutdown rather than close, so a recv blocked in serve returns 0 and the thread ends, while
  // the descriptors stay valid until close_all closes them after the join.
  void shut() {
    if (command >= 0) ::shutdown(command, SHUT_RDWR);
    if (reply >= 0) ::shutdown(reply, SHUT_RDWR);
  }
};

FakePlugin::Json FakePlugin::default_photo() {
  return Json::parse(R"({"photoId": 42, "uuid": "5A1E7C9E-0042-4C8B-9F00-FAKEPLUGIN42",
    "fileName": "IMG_0042.CR3", "fileFormat": "RAW",
    "dimensions": {"width": 6000, "height": 4000},
    "croppedDimensions": {"width": 6000, "height": 4000},
    "isVirtualCopy": false, "availableForEditing": true})");
}

FakePlugin::Json FakePlugin::default_settings() { return fake_photo::default_settings(); }

// own_home_ marks home_ as created here, so the destructor deletes it.
FakePlugin::FakePlugin() : own_home_(true) {
  home_ = make_temp_dir("fake_plugin_home");
  std::string folder = home_ + "/Library/Application Support/Velmo";
  fs::create_directories(folder);
  port_file_ = folder + "/bridge.json";
  render_dir_ = make_temp_dir("fake_plugin_renders");
  photo_ = default_photo();
  settings_ = default_settings();
  ::pipe2(wake_, O_CLOEXEC);
  listen();
}

// home_ stays empty and own_home_ false; the port file's folder is not created here.
FakePlugin::FakePlugin(const std::string& port_file) : port_file_(port_file) {
  render_dir_ = make_temp_dir("fake_plugin_renders");
  photo_ = default_photo();
  settings_ = default_settings();
  ::pipe2(wake_, O_CLOEXEC);
  listen();
}

// Threads are stopped before any files are removed; the error_code overloads keep paths that are
// already gone from throwing.
FakePlugin::~FakePlugin() {
  close_all();
  std::error_code ec;
  fs::remove(port_file_, ec);
  fs::remove_all(render_dir_, ec);
  if (own_home_) fs::remove_all(home_, ec);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakePlugin::write_port_file() {
  velmo::json::Writer w;
  w.begin_object()
      .member("commandPort", unsigned(command_port_))
      .member("replyPort", unsigned(reply_port_))
      .member("pluginVersion", "0.9.2-fake")
      .member("protocolVersion", 1)
      .member("instanceId", "fake-" + std::to_string(instance_))
      .member("startedAt", "2025-01-01T00:00:00Z")
      .end_object();
  // Written through a temporary file and a rename, so a reader never sees half a port file.
  std::string tmp = port_file_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << w.text();
  }
  std::rename(tmp.c_str(), port_file_.c_str());
}

void FakePlugin::listen() {
  // Each listen bumps the counter, so every restart publishes a different instanceId.
  ++instance_;
  command_listener_ = listen_loopback(command_port_);
  reply_listener_ = listen_loopback(reply_port_);
  // running_ must be true before the acceptor starts, or its loop would exit at once.
  running_ = true;
  // The port file is written only once both sockets are listening, so the ports it names already
  // accept connections.
  write_port_file();
  // The listener descriptors are captured by value, so the thread keeps the pair it was started
  // with.
  acceptor_ = std::thread([this, c = command_listener_, r = reply_listener_] { accept_loop(c, r); });
}

void FakePlugin::accept_loop(int command_listener, int reply_listener) {
  while (running_) {
    // The 200 ms time-out makes the loop recheck running_ regularly.
    int command = accept_or_wake(command_listener, wake_[0], 200);
    if (command < 0) continue;
    // After a command connection, the reply connection must arrive within 2 s; otherwise the
    // command connection is dropped and pairing starts over.
    int reply = accept_or_wake(reply_listener, wake_[0], 2000);
    if (reply < 0) {
      ::close(command);
      continue;
    }
    auto s = std::make_shared<Session>();
    s->command = command;
    s->reply = reply;
    std::lock_guard<std::mutex> lock(mutex_);
    // close_all clears running_ before joining this thread, so a pair accepted during shutdown is
    // closed here instead of being added after sessions_ was emptied.
    if (!running_) {
      ::close(command);
      ::close(reply);
      break;
    }
    sessions_.push_back(s);
    // The thread is stored in the session so close_all can join it.
    s->thread = std::thread([this, s] { serve(s); });
  }
}

void FakePlugin::serve(std::shared_ptr<Session> s) {
  // pending keeps the bytes after the last newline until the rest of that line arrives.
  std::string pending;
  char buf[65536];
  while (running_) {
    ssize_t n = ::recv(s->command, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed; any other error also ends the session.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      auto msg = wire::read_line(line);
      // Lines that do not parse, or that hold a response or event rather than a request, are
      // skipped without reply.
      if (!msg || !std::holds_alternative<wire::Request>(*msg)) continue;
      // Requests are answered synchronously, so one session answers them in arrival order and a
      // scripted delay holds back every later request.
      answer(*s, std::get<wire::Request>(*msg));
    }
  }
  s->shut();
}

void FakePlugin::answer(Session& s, const wire::Request& req) {
  // A default-constructed Script means an ordinary answer with nothing altered.
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is recorded, even one that gets no answer.
    requests_.push_back(req);
    auto it = scripts_.find(req.method);
    // Scripts are one-shot and taken in FIFO order per method; when a method's queue is empty, the
    // default answer is given.
    if (it != scripts_.end() && !it->second.empty()) {
      script = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  auto until = std::chrono::steady_clock::now() + script.delay;
  // Sleeping in 5 ms steps keeps close_all from waiting out a whole scripted delay.
  while (running_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!running_) return;
  // The hook runs without mutex_, so it may call the plug-in's setters.
  if (script.before_answer) script.before_answer();
  for (int i = 0; i < script.events_before; ++i) {
    wire::Event ev;
    ev.event = "selection.changed";
    ev.data = Json{{"index", i}};
    // Event i carries index i, and its timestamp grows by one second per event.
    ev.ts = 1700000000.5 + i;
    send_all(s.reply, wire::encode_line(ev));
  }
  // Scripted events are still sent before the sockets are shut.
  if (script.close_before_answer) {
    s.shut();
    return;
  }
  // The raw bytes are sent exactly as given; no newline is added.
  if (script.raw_line) {
    send_all(s.reply, *script.raw_line);
    return;
  }
  wire::Response resp;
  resp.id = req.id;
  if (script.wrong_id) resp.id = "r-999";
  // When both wrong_id and no_id are set, no_id wins because it is applied last.
  if (script.no_id) resp.id.reset();
  std::optional<wire::ErrorBody> error = script.error;
  Json result;
  // default_result can set error itself, for an unknown method or a wrong photo, so error is
  // checked again below instead of using an else.
  if (!error) result = script.result ? *script.result : default_result(req, error);
  if (error)
    resp.outcome = *error;
  else
    resp.outcome = result;
  std::string line = wire::encode_line(resp);
  if (script.close_mid_line) {
    // Integer division: a 41-byte line sends its first 20 bytes, leaving the line unterminated.
    send_all(s.reply, line.substr(0, line.size() / 2));
    s.shut();
    return;
  }
  send_all(s.reply, line);
}

std::string FakePlugin::write_render(const std::string& bytes, const std::string& kind) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter is bumped under the lock, so concurrent renders get distinct names such as
    // preview-1.jpg and export-2.jpg; restart does not reset it.
    path = render_dir_ + "/" + kind + "-" + std::to_string(++file_counter_) + ".jpg";
    files_.push_back(path);
  }
  // The file is written outside the lock, after its path is already listed in files_.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

std::string FakePlugin::render(const std::string& scripted, const Json& settings, const Json& photo,
                               const Json& size) const {
  // Non-empty scripted bytes replace the drawn image.
  if (!scripted.empty()) return scripted;
  // Lightroom's previews are at least the size asked for; this one is exactly that.
  constexpr std::uint32_t kSmallest = 16, kLargest = 4096, kUnasked = 1024;
  // minWidth is clamped to 16..4096, so 10000 becomes 4096 and 8 becomes 16; an absent or
  // non-integer value gives 1024.
  const std::uint32_t long_edge =
      size.is_number_integer()
          ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(size.get<std::int64_t>(), kSmallest, kLargest))
          : kUnasked;
  // A photo without usable dimensions is drawn as if 3000 by 2000.
  const auto [width, height] = dimensions_of(photo).value_or(std::pair{3000u, 2000u});
  return images::jpeg(fake_photo::draw(settings, width, height, long_edge));
}

// Lightroom computes the AI selections that have not been computed: a digest for each that finds
// something, an error reason for each that finds nothing.
void FakePlugin::compute_ai() {
  // Called with mutex_ held, from develop.updateAI.
  auto masks = settings_.find("MaskGroupBasedCorrections");
  if (masks == settings_.end() || !masks->is_array()) return;
  for (Json& correction : *masks) {
    if (!correction.is_object() || !correction.contains("CorrectionMasks") ||
        !correction["CorrectionMasks"].is_array())
      continue;
    for (Json& c : correction["CorrectionMasks"]) {
      // Only image masks without a digest are computed, so masks already done keep their values
      // and a repeated call changes nothing.
      if (!c.is_object() || c.value("What", "") != "Mask/Image" || c.contains("MaskDigest")) continue;
      if (fake_photo::ai_finds(c)) {
        char digest[24];
        // The digest hashes the MaskID, so the same ID gets the same digest within one run; a
        // 64-bit hash prints as 16 uppercase hex digits, which fit the buffer.
        std::snprintf(digest, sizeof digest, "%016zX", std::hash<std::string>{}(c.value("MaskID", "") + "digest"));
        c["MaskDigest"] = digest;
        // ErrorReason 0 marks a mask that found something, 1 one that found nothing.
        c["ErrorReason"] = 0;
      } else {
        c["ErrorReason"] = 1;
      }
    }
  }
}

void FakePlugin::save_settings() {
  // Every caller holds mutex_; with no file kept this does nothing.
  if (!settings_file_.empty()) write_whole(settings_file_, settings_.dump(1) + "\n");
}

FakePlugin::Json FakePlugin::default_result(const wire::Request& req,
                                            std::optional<wire::ErrorBody>& error) {
  const Json& p = req.params;
  // A unique_lock so the thumbnail and preview branches can release it before the slow render.
  std::unique_lock<std::mutex> lock(mutex_);
  auto id_matches = [&] {
    auto it = p.find("photoId");
    // A request without photoId means the current photo; the check is JSON equality, so the string
    // "42" does not match the number 42.
    if (it == p.end()) return true;
    return *it == photo_["photoId"];
  };
  // hello and ping are answered before any photo check.
  if (req.method == "system.hello")
    return Json{{"pluginVersion", "0.9.2-fake"}, {"protocolVersion", 1}};
  if (req.method == "system.ping") return Json::object();
  if (!id_matches()) {
    error = wire::ErrorBody{"PHOTO_NOT_FOUND", "no photo with that id", std::nullopt};
    // A null result; answer sends the error instead.
    return nullptr;
  }
  if (req.method == "photo.current") {
    Json info = photo_;
    // croppedDimensions are recomputed from the settings on every call, so crop edits show; a
    // photo without dimensions is returned as set.
    if (auto size = dimensions_of(photo_)) {
      const auto [w, h] = fake_photo::shown_size(settings_, size->first, size->second);
      info["croppedDimensions"] = Json{{"width", w}, {"height", h}};
    }
    return info;
  }
  if (req.method == "photo.metadata") return Json{{"raw", raw_}, {"formatted", formatted_}};
  if (req.method == "develop.get") return Json{{"settings", settings_}};
  // Top-level keys sent are merged into the settings and echoed back in values; missing is always
  // empty.
  if (req.method == "develop.apply") {
    Json values = Json::object();
    if (auto it = p.find("settings"); it != p.end() && it->is_object())
      for (auto s = it->begin(); s != it->end(); ++s) {
        settings_[s.key()] = s.value();
        values[s.key()] = s.value();
      }
    save_settings();
    return Json{{"values", values}, {"missing", Json::array()}};
  }
  if (req.method == "develop.updateAI") {
    compute_ai();
    save_settings();
    return Json::object();
  }
  if (req.method == "photo.thumbnail") {
    // Only source "export" chooses the export bytes and file name; any other value or none gives a
    // preview.
    bool exported = p.value("source", std::string()) == "export";
    const std::string scripted = exported ? export_jpeg_ : preview_jpeg_;
    // Copies taken under the lock give the render a consistent snapshot while other sessions may
    // change the state.
    const Json settings = settings_;
    const Json photo = photo_;
    lock.unlock();
    const std::string bytes = render(scripted, settings, photo, p.value("minWidth", Json()));
    return Json{{"path", write_render(bytes, exported ? "export" : "preview")}};
  }
  if (req.method == "develop.preview") {
    // The override, when set, is reported instead of the settings sent, which default to an empty
    // object.
    Json used = while_rendering_ ? *while_rendering_ : p.value("settings", Json::object());
    // The photo as it would look with the settings sent; the photo itself keeps its own.
    Json shown = settings_;
    // update merges top-level keys into a copy, so settings_ is left unchanged.
    if (auto it = p.find("settings"); it != p.end() && it->is_object()) shown.update(*it);
    const std::string scripted = preview_jpeg_;
    const Json photo = photo_;
    lock.unlock();
    const std::string bytes = render(scripted, shown, photo, p.value("minWidth", Json()));
    return Json{{"whileRendering", used}, {"path", write_render(bytes, "develop-preview")}};
  }
  // Reached only by methods none of the branches above handle.
  error = wire::ErrorBody{"UNKNOWN_METHOD", "unknown method " + req.method, std::nullopt};
  return nullptr;
}

void FakePlugin::close_all() {
  // exchange makes close_all act once per listen, so stop followed by the destructor shuts things
  // down only once.
  if (!running_.exchange(false)) return;
  char c = 1;
  (void)!::write(wake_[1], &c, 1);
  if (acceptor_.joinable()) acceptor_.join();
  // Leftover wake bytes are drained, or the next listen's acceptor would return from every poll at
  // once and never accept.
  char drain[16];
  while (true) {
    pollfd p{wake_[0], POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (::read(wake_[0], drain, sizeof drain) <= 0) break;
  }
  ::close(command_listener_);
  ::close(reply_listener_);
  // Sessions are swapped out under the lock but joined outside it, because their threads take
  // mutex_ in answer.
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions.swap(sessions_);
  }
  // Every session is shut before any is joined, so no join waits on a thread still blocked in
  // recv.
  for (auto& s : sessions) s->shut();
  for (auto& s : sessions) {
    if (s->thread.joinable()) s->thread.join();
    ::close(s->command);
    ::close(s->reply);
  }
}

// The kernel picks fresh ports, and listen rewrites the port file with them.
void FakePlugin::restart() {
  close_all();
  listen();
}

void FakePlugin::stop() {
  close_all();
  std::error_code ec;
  // With the port file gone, nothing points to the closed ports.
  fs::remove(port_file_, ec);
}

void FakePlugin::set_photo(const Json& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  photo_ = info;
}
void FakePlugin::set_settings(const Json& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  // The settings file, when kept, is rewritten with the new settings.
  save_settings();
}
FakePlugin::Json FakePlugin::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}
void FakePlugin::keep_settings_in(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_file_ = path;
  // The path is remembered even when the file cannot be opened, so the next change creates it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // Parsing without exceptions yields a discarded value for bad JSON; that is not an object, so
  // the settings are left as they were.
  const Json kept = Json::parse(in, nullptr, false);
  if (kept.is_object()) settings_ = kept;
}
void FakePlugin::set_metadata(const Json& raw, const Json& formatted) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_ = raw;
  formatted_ = formatted;
}
void FakePlugin::set_preview(std::string jpeg) {
  std::lock_guard<std::mutex> lock(mutex_);
  preview_jpeg_ = std::move(jpeg);
}
void FakePlugin::set_export(std::string jpeg) {
  std::lock_guard<std::mutex> lock(mutex_);
  export_jpeg_ = std::move(jpeg);
}
void FakePlugin::set_while_rendering(std::optional<Json> values) {
  std::lock_guard<std::mutex> lock(mutex_);
  while_rendering_ = std::move(values);
}
void FakePlugin::script(const std::string& method, Script s) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripts queue per method and are used up in order by answer.
  scripts_[method].push_back(std::move(s));
}
std::vector<wire::Request> FakePlugin::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}
std::vector<std::string> FakePlugin::methods() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // Only the method names, in the order the requests arrived.
  for (const auto& r : requests_) out.push_back(r.method);
  return out;
}
void FakePlugin::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}
std::vector<std::string> FakePlugin::written_files() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_;
}

}  // namespace velmo::testing
