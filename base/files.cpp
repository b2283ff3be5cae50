/*
 * Implements the file helpers over raw POSIX calls: whole-file replacement through an exclusively
 * created temporary beside the target, which is flushed, renamed over the target and followed by a
 * flush of the folder; one-buffer line appends; size-capped reads; and folder creation one prefix
 * at a time. write_all and read_all are the shared loops that retry on EINTR. read_all and
 * make_dirs return raw errno values, and the rest return sentences built by reason().
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::files {
namespace {

// Builds the error sentence: "cannot open" and "/x/a" give "cannot open /x/a: " followed by the
// system's text for err.
std::string reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The folder whose entry the rename changes: "a" gives ".", "/a" gives "/", and "d/sub/a" gives
// "d/sub".
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void, std::string> write_atomic(const std::string& path, std::string_view content,
                                       mode_t mode) {
  std::string folder = folder_of(path);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  // Tries at most 16 random names, and only EEXIST moves on to the next one. With O_EXCL and
  // O_NOFOLLOW, an existing file or link at the name is never opened.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return Err(reason("cannot create", tmp, errno));
  }
  if (fd < 0) return Err(reason("cannot create", tmp, EEXIST));
  // The content reaches the disk before any name points at it; on a failure the temporary is
  // removed and the target keeps its old content.
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Err(reason("cannot write", tmp, err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(reason("cannot write", tmp, err));
  }
  // rename swaps the name in one step, so a reader sees either the whole old file or the whole new
  // one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(reason("cannot replace", path, err));
  }
  // Flushing the folder makes the rename itself durable; its failure does not fail the write,
  // since the content is in place by then.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

class SystemWriter final : public Writer {
 public:
  Result<void, std::string> write(const std::string& path, std::string_view content) override {
    return write_atomic(path, content);
  }
};

}  // namespace

Writer& system_writer() {
  static SystemWriter writer;
  return writer;
}

Result<void, std::string> append_line(const std::string& path, std::string_view line,
                                      mode_t mode) {
  // O_APPEND puts each write at the current end, and the line and its feed are joined so that
  // write_all gets them in one buffer.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return Err(reason("cannot open", path, errno));
  std::string whole(line);
  whole += '\n';
  bool ok = write_all(fd, whole);
  int err = errno;
  ::close(fd);
  if (!ok) return Err(reason("cannot write", path, err));
  return {};
}

Result<std::string, std::string> read(const std::string& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(reason("cannot open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Err(reason("cannot read", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err("cannot read " + path + ": not a regular file");
  }
  // The fstat size refuses an oversized file before any read: a four-byte file with max_bytes 2
  // fails here.
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err("cannot read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  auto bytes = read_all(fd, max_bytes);
  ::close(fd);
  // EFBIG here means the file outgrew the cap after the fstat, and it gets the same sentence.
  if (!bytes && bytes.error() == EFBIG)
    return Err("cannot read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  if (!bytes) return Err(reason("cannot read", path, bytes.error()));
  return std::move(*bytes);
}

Result<std::string, int> read_all(int fd, std::size_t max_bytes) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes) + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each block, so at most one 64 KiB block past the cap is read before EFBIG.
    if (out.size() > max_bytes) return Err(EFBIG);
  }
  return out;
}

Result<void, std::string> create_dirs(const std::string& path, mode_t mode) {
  std::string failed;
  if (auto made = make_dirs(path, mode, &failed); !made) {
    if (made.error() == EEXIST) return Err("cannot create " + failed + ": not a folder");
    return Err(reason("cannot create", failed, made.error()));
  }
  return {};
}

Result<void, int> make_dirs(const std::string& path, mode_t mode, std::string* failed) {
  if (path.empty()) return {};
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Each pass makes the prefix up to the next slash, searching from pos + 1 so that a leading
    // slash stays in the first prefix: "/a/b" makes "/a", then "/a/b".
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      const int code = errno;
      if (failed) *failed = partial;
      return Err(code);
    }
  }
  struct stat st;
  // mkdir reports a file at the whole path only as EEXIST, so this stat catches it; failed then
  // names the whole path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (failed) *failed = path;
    return Err(EEXIST);
  }
  return {};
}

}  // namespace velmo::files
