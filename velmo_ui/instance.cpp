#include "velmo_ui/instance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "bridge_client/portfile.h"

namespace velmo_ui::instance {
namespace {

// The most of a request file that is read; a request is a few dozen bytes.
constexpr std::size_t kMaxRequest = std::size_t(1) << 20;

// The folder above a path, as a path's components see it: repeated and trailing slashes and
// trailing "." components do not count. None for an empty path and for the root.
std::optional<std::string> parent_of(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string_view s = path;
  for (;;) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
      continue;
    }
    break;
  }
  if (s.empty()) return std::nullopt;  // only slashes: the root
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view head = s.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return std::string("/");
  return std::string(head);
}

// Makes the folder and its parents; 0 or the errno of the failure.
int make_dirs(const std::string& folder) {
  if (folder.empty()) return 0;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    const std::string partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

// Reads a regular file as valid UTF-8 text; none when it cannot be (a pipe or device is never
// waited for).
std::optional<std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto bytes = velmo::files::read_all(fd, kMaxRequest);
  ::close(fd);
  if (!bytes || !velmo::text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A claimed request: the request file's name, ".", the claiming process's id, "-", a count, and
// this ending.
constexpr std::string_view kClaimEnd = ".taken";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_claim(std::string_view name) {
  const std::string start = std::string(kRequestFile) + ".";
  if (name.size() <= start.size() + kClaimEnd.size() || name.substr(0, start.size()) != start ||
      name.substr(name.size() - kClaimEnd.size()) != kClaimEnd) {
    return false;
  }
  const std::string_view middle =
      name.substr(start.size(), name.size() - start.size() - kClaimEnd.size());
  const auto dash = middle.find('-');
  return dash != std::string_view::npos && all_digits(middle.substr(0, dash)) &&
         all_digits(middle.substr(dash + 1));
}

// Puts a claimed request that could not be read back where it was, unless a newer request has
// taken its place meanwhile: then the older one goes.
void put_back(const std::string& claimed, const std::string& path) {
  if (::renameat2(AT_FDCWD, claimed.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) {
    if (::unlink(claimed.c_str()) != 0) ::rmdir(claimed.c_str());
    return;
  }
  ::rename(claimed.c_str(), path.c_str());  // a file system without the no-replace move
}

std::optional<std::int64_t> photo_id_of(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> seconds_of(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

}  // namespace

std::string support_file(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

std::optional<std::string> support_dir(const std::optional<std::string>& port_file) {
  if (port_file) return parent_of(*port_file);
  auto path = bridge_client::portfile::default_path();
  if (!path) return std::nullopt;
  return parent_of(*path);
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::variant<Lock, Held, LockError> acquire(const std::string& folder) {
  if (const int e = make_dirs(folder); e != 0) return LockError{std::strerror(e)};
  const std::string path = support_file(folder, kLockFile);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LockError{std::strerror(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Held{};
    return LockError{std::strerror(e)};
  }
  // The process id is a courtesy for people and scripts; failing to record it changes nothing.
  (void)velmo::files::write_atomic(support_file(folder, kPidFile),
                                   std::to_string(::getpid()) + "\n");
  return Lock(fd);
}

std::optional<OpenRequest> take_request(const std::string& folder) {
  static std::atomic<unsigned> claims{0};
  const std::string path = support_file(folder, kRequestFile);
  const std::string claimed = path + "." + std::to_string(::getpid()) + "-" +
                              std::to_string(claims.fetch_add(1)) + std::string(kClaimEnd);
  if (::rename(path.c_str(), claimed.c_str()) != 0) return std::nullopt;
  auto text = read_text(claimed);
  if (!text) {
    put_back(claimed, path);
    return std::nullopt;
  }
  ::unlink(claimed.c_str());
  return parse_request(*text);
}

std::optional<OpenRequest> parse_request(std::string_view text) {
  static const velmo::json::Record record{{{"photoId"}, {"requestedAt"}}};
  auto value = velmo::json::parse(velmo::text::trim(text), record);
  if (!value) return std::nullopt;
  const nlohmann::json& v = *value;
  OpenRequest out;
  if (v.is_object()) {
    auto id = v.find("photoId");
    if (id == v.end()) return std::nullopt;
    auto photo = photo_id_of(*id);
    if (!photo) return std::nullopt;
    out.photo_id = *photo;
    if (auto at = v.find("requestedAt"); at != v.end()) {
      auto seconds = seconds_of(*at);
      if (!seconds) return std::nullopt;
      out.requested_at = *seconds;
    }
    return out;
  }
  if (v.is_array()) {
    if (v.empty() || v.size() > 2) return std::nullopt;
    auto photo = photo_id_of(v[0]);
    if (!photo) return std::nullopt;
    out.photo_id = *photo;
    if (v.size() == 2) {
      auto seconds = seconds_of(v[1]);
      if (!seconds) return std::nullopt;
      out.requested_at = *seconds;
    }
    return out;
  }
  return std::nullopt;
}

bool is_request_argument(std::string_view argument) {
  const auto cut = argument.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? argument : argument.substr(cut + 1);
  if (name.size() != kRequestFile.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRequestFile[i]) return false;
  }
  return true;
}

void remove_abandoned_claims(const std::string& folder, double now) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_claim(entry->d_name)) continue;
    const std::string path = support_file(folder, entry->d_name);
    // The claim renamed the file, which set its status-change time; a window that took it
    // reads and deletes it within moments.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const double claimed = double(st.st_ctim.tv_sec) + double(st.st_ctim.tv_nsec) / 1e9;
    if (now - claimed < kFreshSeconds) continue;
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
  ::closedir(dir);
}

double now_seconds(const velmo::Clock& clock) {
  const auto since = clock.wall().time_since_epoch();
  const double s = std::chrono::duration<double>(since).count();
  return s > 0 ? s : 0;
}

bool is_fresh(const OpenRequest& request, double now) {
  return now - request.requested_at < kFreshSeconds;
}

}  // namespace velmo_ui::instance
