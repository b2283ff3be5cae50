/*
 * Checks a render path that the plug-in named, reads that file whole and then deletes it. take
 * splits the path into folder and name, resolves the folder with realpath, and requires it to be
 * inside the resolved temporary folder and outside each resolved own folder. It then opens the
 * folder once, and every later step works relative to that descriptor, so the final name is never
 * resolved through a symbolic link. The file is stat'ed, opened with O_NOFOLLOW, stat'ed again to
 * match device and inode, and read up to kMaxRender. Once the open has been tried and was not
 * refused, the file is unlinked, and any read error wins over an unlink error.
 */
#include "bridge_client/preview.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"

namespace bridge_client::preview {
namespace {

using velmo::Err;
using velmo::Result;

// Matches without regard to case: "A.JPG" lowers to "a.jpg". The size test is strict, so a bare
// ".jpg" (size 4, suffix 4) is refused.
bool ends_with_jpeg(const std::string& name) {
  const std::string lower = velmo::text::ascii_lower(name);
  auto ends = [&](const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  return ends(".jpg") || ends(".jpeg");
}

// Returns an empty string when realpath fails, for example on a missing path. Callers treat that
// as "not inside", because inside refuses an empty root.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// Compares whole path components: "/tmp/a" and "/tmp" are inside "/tmp", but "/tmpx" is not,
// because the next character must be '/'. A root of "/" contains every folder.
bool inside(const std::string& folder, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return folder == root || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                            folder[root.size()] == '/');
}

// Closes its descriptor at scope exit, so every early return in take releases the folder and file
// descriptors.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// An empty TMPDIR counts as unset.
std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

Result<std::string, std::string> take(const std::string& path, const std::vector<std::string>& own_folders) {
  auto slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos)
    return Err(std::string("refused: not an absolute path"));
  // For "/a.jpg", slash is 0, so the folder is "/" rather than an empty string, and the name is
  // "a.jpg".
  const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !ends_with_jpeg(name))
    return Err(std::string("refused: not a .jpg or .jpeg file"));
  // Only the folder is resolved, so symbolic links among its parent folders are followed to their
  // target. The name itself is checked later without following it.
  const std::string real_folder = real(folder);
  if (real_folder.empty() || !inside(real_folder, real(temporary_folder())))
    return Err(std::string("refused: not inside the temporary folder"));
  // An own folder that does not resolve gives an empty root and so refuses nothing.
  for (const auto& own : own_folders)
    if (inside(real_folder, real(own))) return Err(std::string("refused: inside the window's own folders"));

  Fd dir;
  dir.fd = ::open(real_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return Err(std::string(std::strerror(errno)));
  struct stat st;
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Err(std::string(std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return Err(std::string("refused: a symbolic link"));
  if (!S_ISREG(st.st_mode)) return Err(std::string("refused: not a regular file"));
  if (static_cast<std::size_t>(st.st_size) > kMaxRender)
    return Err(std::string("refused: larger than 512 MiB"));

  std::string bytes;
  std::string read_error;
  {
    Fd file;
    // O_NOFOLLOW makes a link swapped in after fstatat fail with ELOOP. O_NONBLOCK keeps the open
    // from waiting if a FIFO was swapped in.
    file.fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) {
      read_error = errno == ELOOP ? "refused: a symbolic link" : std::strerror(errno);
      if (errno == ELOOP) return Err(read_error);
    } else {
      struct stat fst;
      if (::fstat(file.fd, &fst) != 0) {
        read_error = std::strerror(errno);
      } else if (!S_ISREG(fst.st_mode) || fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) {
        return Err(std::string("refused: the file changed while it was opened"));
      } else if (static_cast<std::size_t>(fst.st_size) > kMaxRender) {
        return Err(std::string("refused: larger than 512 MiB"));
      } else {
        auto read = velmo::files::read_all(file.fd, kMaxRender);
        if (read) {
          bytes = std::move(*read);
        } else {
          // EFBIG from read_all is reported as the size limit.
          read_error = read.error() == EFBIG ? "larger than 512 MiB" : std::strerror(read.error());
        }
      }
    }
  }
  // Delete it whatever the read gave: the plug-in leaves these files to us.
  int unlink_rc = ::unlinkat(dir.fd, name.c_str(), 0);
  // Saved at once, because the calls that follow may overwrite errno.
  int unlink_errno = errno;
  // A read error takes precedence, and an unlink failure is reported only after a good read.
  if (!read_error.empty()) return Err(read_error);
  if (unlink_rc != 0) return Err(std::string(std::strerror(unlink_errno)));
  return bytes;
}

}  // namespace bridge_client::preview
